#pragma once
// Runs one of a hook's callback lists in registration order. Hooks run inside engine entry
// points: a C++ exception of a callback is logged and goes no further.
#include <exception>

#include "YLogger.h"

namespace NorvPHP {

// Inlined into the hooks: run on every observed call.
template <typename List, typename... Args>
[[gnu::always_inline]] inline void run_callbacks(const char* hook, const List& callbacks, Args&&... args) {
    for (const auto& callback : callbacks) {
        try {
            callback(args...);
        } catch (const std::exception& e) {
            YLOG(YLogger::ERROR, "{} callback failed: {}", hook, e.what());
        } catch (...) {
            YLOG(YLogger::ERROR, "{} callback failed", hook);
        }
    }
}

}  // namespace NorvPHP
