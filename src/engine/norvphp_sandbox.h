#pragma once
// The one guard for calls from the extension into PHP code (toolbar plugins, database driver
// methods, jsonSerialize() during value conversion) and for engine calls that may end the
// request (an E_ERROR raised from a log line).
//
// A Sandbox saves, for its lifetime, what such a call may change and restores it at its end:
//   - a pending exception (moved aside, so that the call can run; an exception the call leaves
//     behind is discarded, except exit(), which stays pending so that the script still ends);
//   - the last error (error_get_last()): the call's errors do not replace the script's;
//   - the error-handling mode (EH_NORMAL inside, so warnings stay warnings);
//   - the request's tracing-enabled flag (cleared inside, so the hooks ignore the call);
//   - the opline of the calling user frame.
// run() catches the engine's bailout (a fatal error, a time-out, an exhausted memory limit). The
// request is over after one: the bailout stays pending and the firewall at the engine entry
// point (norvphp_firewall.h) resumes it, once the C++ objects between the two are destroyed.
//
// WARNING, not caught or undone: output the code writes; changes it makes to globals, statics,
// ini settings, super globals, error and exception handlers; objects it keeps alive; the fatal
// error's own report (it reaches the error log and the output before the bailout is caught); a
// crash (a signal). The callable given to run() must not hold a C++ object with a destructor
// across its call into PHP: a bailout skips that destructor.
#include "engine/php_engine.h"

namespace NorvPHP {

class Request;

class Sandbox {
public:
    // Guards on behalf of the current request (if any).
    Sandbox();
    // Guards on behalf of request (null: none).
    explicit Sandbox(Request* request);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Runs call(); false when it bailed out (or when an earlier bailout is still pending, in
    // which case call does not run): return to the engine promptly then.
    template <typename Call>
    bool run(Call&& call) {
        return !bailout_pending() && catch_bailout(call);
    }

    // Runs call() inside the engine's bailout target: a bailout is caught and left pending, and
    // the engine's current frame is put back. False when call bailed out.
    template <typename Call>
    static bool catch_bailout(Call&& call) {
        zend_execute_data* const frame = EG(current_execute_data);
        volatile bool bailed_out = false;
        zend_try { call(); }
        zend_catch { bailed_out = true; }
        zend_end_try();
        if (bailed_out) {
            EG(current_execute_data) = frame;
            bailout_pending_ = true;
        }
        return !bailed_out;
    }

    // Forgets a caught bailout instead of resuming it: only for a caller that has put back what
    // the bailout left behind (the toolbar's plugin loader, whose failing script must not end
    // the application's request).
    static void forget_bailout() { bailout_pending_ = false; }

    // True from a caught bailout until it is resumed.
    static bool bailout_pending() { return bailout_pending_; }
    // Resumes a pending bailout (does not return then). Call it only where nothing is left to
    // unwind: the firewall does, at every engine entry point.
    static void resume_pending_bailout() {
        if (bailout_pending_) [[unlikely]]
            resume_bailout();
    }

private:
    Request* request_;
    bool tracing_enabled_ = false;
    zend_object* exception_;
    zend_object* prev_exception_;
    const zend_op* opline_before_exception_;
    zend_execute_data* frame_;
    const zend_op* frame_opline_ = nullptr;
    int last_error_type_;
    int last_error_lineno_;
    zend_string* last_error_message_;
    zend_string* last_error_file_;
    zend_error_handling error_handling_;

    [[gnu::cold, gnu::noinline]] static void resume_bailout();

    static inline bool bailout_pending_ = false;
};

}  // namespace NorvPHP
