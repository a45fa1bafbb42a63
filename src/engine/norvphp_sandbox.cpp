/*
 * Moves the engine's exception and last-error state into a Sandbox's members for the time of a
 * call into PHP, and moves it back at the end. References change hands without refcounting: the
 * constructor nulls the globals after copying them, so the destructor frees only what the call
 * left there. Guards nest when they end in reverse order, since each restores the state it found.
 */
#include "engine/norvphp_sandbox.h"

#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"

namespace NorvPHP {

namespace {

Request* current_request() {
    Globals* globals = NORVPHP_G(globals);
    return globals ? globals->request() : nullptr;
}

bool is_exit(const zend_object* exception) {
    return exception && (zend_is_unwind_exit(exception) || zend_is_graceful_exit(exception));
}

}  // namespace

Sandbox::Sandbox() : Sandbox(current_request()) {}

Sandbox::Sandbox(Request* request)
    : request_(request),
      exception_(EG(exception)),
      prev_exception_(EG(prev_exception)),
      opline_before_exception_(EG(opline_before_exception)),
      frame_(EG(current_execute_data)),
      last_error_type_(PG(last_error_type)),
      last_error_lineno_(PG(last_error_lineno)),
      last_error_message_(PG(last_error_message)),
      last_error_file_(PG(last_error_file)) {
    if (request_) {
        tracing_enabled_ = request_->tracing_enabled();
        request_->set_tracing_enabled(false);
    }
    // Only a user function's frame has an opline worth keeping. For others frame_opline_ stays
    // null, and the destructor then leaves the frame's opline alone.
    if (frame_ && frame_->func && ZEND_USER_CODE(frame_->func->type))
        frame_opline_ = frame_->opline;
    EG(exception) = nullptr;
    EG(prev_exception) = nullptr;
    PG(last_error_type) = 0;
    PG(last_error_lineno) = 0;
    PG(last_error_message) = nullptr;
    PG(last_error_file) = nullptr;
    zend_replace_error_handling(EH_NORMAL, nullptr, &error_handling_);
}

Sandbox::~Sandbox() {
    zend_restore_error_handling(&error_handling_);

    if (PG(last_error_message))
        zend_string_release(PG(last_error_message));
    if (PG(last_error_file))
        zend_string_release(PG(last_error_file));
    PG(last_error_type) = last_error_type_;
    PG(last_error_lineno) = last_error_lineno_;
    PG(last_error_message) = last_error_message_;
    PG(last_error_file) = last_error_file_;

    if (is_exit(EG(exception))) {
        // exit() inside the call ends the script as it would have without us.
        if (exception_)
            OBJ_RELEASE(exception_);
        if (prev_exception_)
            OBJ_RELEASE(prev_exception_);
    } else {
        // Clearing comes before the saved exceptions go back, because zend_clear_exception()
        // releases what the globals hold. It also rewrites the current frame's opline, so that is
        // restored last.
        if (EG(exception))
            zend_clear_exception();
        EG(exception) = exception_;
        EG(prev_exception) = prev_exception_;
        EG(opline_before_exception) = opline_before_exception_;
        if (frame_opline_)
            frame_->opline = frame_opline_;
    }

    if (request_)
        request_->set_tracing_enabled(tracing_enabled_);
}

void Sandbox::resume_bailout() {
    // Cleared first because zend_bailout() jumps away: a flag still set would make the next entry
    // point bail out again.
    bailout_pending_ = false;
    // Without a bailout target (module start-up and shutdown) the engine does not unwind.
    if (EG(bailout) != nullptr)
        zend_bailout();
}

}  // namespace NorvPHP
