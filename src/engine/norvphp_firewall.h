#pragma once
// The firewall at the C boundary: every engine entry point (phase handlers, PHP functions and
// methods, hooks, op-array callbacks) runs its body through firewall(), so that no C++ exception
// unwinds into the engine. An exception is logged at error level and on_failure() takes the
// entry point's failure path; its result is the entry point's result. A bailout that a sandbox
// caught during the body resumes here, after the body's C++ objects are destroyed.
// errno is given back as the entry point found it: PHP builds messages from strerror(errno) after
// calls that set none, so a failed system call of ours (a cache file, a socket) must not show.
// A server's signal that would end the process waits until the body is done (norvphp_signals.h).
#include <cerrno>
#include <cstddef>
#include <exception>
#include <type_traits>

#include "engine/norvphp_sandbox.h"
#include "engine/norvphp_signals.h"

namespace NorvPHP {

namespace firewall_detail {
// Logs "Unexpected exception in {where}: {what}".
void log_exception(const char* where, const char* what) noexcept;
}  // namespace firewall_detail

namespace firewall_detail {

// Runs body; false when it threw, with the exception's text in what.
template <typename Body>
bool contained(Body&& body, char (&what)[256]) noexcept {
    const auto keep = [&](const char* text) {
        size_t i = 0;
        for (; text[i] != '\0' && i + 1 < sizeof(what); ++i)
            what[i] = text[i];
        what[i] = '\0';
    };
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        keep(e.what());
    } catch (...) {
        keep("unknown exception");
    }
    return false;
}

}  // namespace firewall_detail

template <typename Body, typename Failure>
auto firewall(const char* where, Body&& body, Failure&& on_failure) noexcept -> decltype(body()) {
    using Result = decltype(body());
    // Only trivially destructible state lives here: the log line below may end the request.
    const int engine_errno = errno;
    char what[256];  // written only on failure: entry points on the call path run this often
    what[0] = '\0';
    HeldSignals held;
    held.hold();
    if constexpr (std::is_void_v<Result>) {
        const bool done = firewall_detail::contained(body, what);
        held.release();
        if (!done) {
            firewall_detail::log_exception(where, what);
            on_failure();
        }
        errno = engine_errno;
        Sandbox::resume_pending_bailout();
    } else {
        static_assert(std::is_trivially_destructible_v<Result>, "entry points return plain values");
        Result result{};
        const bool done = firewall_detail::contained([&] { result = body(); }, what);
        held.release();
        if (!done) {
            firewall_detail::log_exception(where, what);
            result = on_failure();
        }
        errno = engine_errno;
        Sandbox::resume_pending_bailout();
        return result;
    }
}

// An entry point whose only failure path is the log line.
template <typename Body>
auto firewall(const char* where, Body&& body) noexcept -> decltype(body()) {
    return firewall(where, static_cast<Body&&>(body), [] { return decltype(body())(); });
}

}  // namespace NorvPHP
