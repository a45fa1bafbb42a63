#pragma once
// A server may end its worker from a signal handler that runs the engine's module shutdown there
// (Apache's children at a restart or stop). Had the signal interrupted our code inside malloc (or
// the time-zone lock of a log line's time stamp), that shutdown would wait on the lock forever:
// the process has threads of ours, so the C library's locks are real, and the server kills the
// worker seconds later. Our entry points hold such signals back until their body is done: inside
// a request through the engine's own deferral (a counter, as the engine does around its own
// critical sections), before it is active (the extension's activation runs first) and outside
// requests by masking them. A signal held back arrives as the entry point returns.
#include <csignal>

#include "engine/php_engine.h"

namespace NorvPHP {

class HeldSignals {
public:
    void hold() noexcept {
#ifdef ZEND_SIGNALS
        if (SIGG(active)) {
            ++SIGG(depth);
            deferred_ = true;
            return;
        }
#endif
        mask();
    }
    void release() noexcept {
#ifdef ZEND_SIGNALS
        // As the engine's own unblock: what arrived meanwhile is delivered at the outermost end.
        if (deferred_) {
            if (SIGG(depth)-- == SIGG(blocked))
                deliver_deferred();
            return;
        }
#endif
        unmask();
    }

private:
    static void deliver_deferred() noexcept;
    void mask() noexcept;
    void unmask() noexcept;

    bool deferred_ = false;
    sigset_t previous_;
};

}  // namespace NorvPHP
