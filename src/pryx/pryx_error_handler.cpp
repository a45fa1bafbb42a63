/*
 * Turns PHP errors and uncollected-by-PHP details of exceptions into notify messages for the
 * daemon. rinit hooks the two report methods into the core's error handler as the settings ask;
 * from then on each callback builds a message, fills in what is known and sends it under the
 * request's id. An error's stack trace is taken from the running stack at that moment, whereas an
 * exception brings its own. No report is stored here between callbacks.
 */
#include "pryx/pryx_error_handler.h"

#include "YTime.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "hooks/norvphp_error_handler.h"
#include "hooks/norvphp_exec_handler.h"
#include "hooks/norvphp_php_exception.h"
#include "hooks/norvphp_stack_trace.h"
#include "pallix/rpc/php/v1/php.pb.h"
#include "pallix/rpc/php/v1/php.rpc.h"
#include "pryx/pryx_request.h"
#include "queue/lib/norvphp_rpc_send.h"

namespace Pryx {

namespace {

namespace php_v1 = pallix::rpc::php::v1;

constexpr NorvPHP::rpc::SendTexts kErrorTexts{"Failed to send PRYX_ERROR: no norv-rpc queue",
                                              "Failed to send PRYX_ERROR: {}"};

void send(const PryxRequest& request, const php_v1::NotifyRequest& message) {
    NorvPHP::rpc::send<php_v1::AsyncPhpServiceStub<NorvPHP::rpc::Queue>>(
        kErrorTexts, [&](auto& stub) { return stub.Notify(request.request_id(), message); });
}

// Both report methods call this first, so the timestamp is taken before the work of collecting a
// stack trace.
php_v1::NotifyRequest new_message() {
    php_v1::NotifyRequest message;
    const YTime::Timestamp now = YTime::now();
    message.mutable_timestamp()->set_seconds(now.sec);
    message.mutable_timestamp()->set_nanos(now.nsec);
    return message;
}

}  // namespace

bool ErrorHandler::rinit(int, int) {
    NorvPHP::ErrorHandler* errors = NorvPHP::ErrorHandler::instance();
    if (NORVPHP_G(globals) == nullptr || errors == nullptr)
        return false;
    // A request the toolbar does not serve is no failure: nothing is registered and the result is
    // still true.
    if (!request_.enabled_for_request())
        return true;
    // Both callbacks capture this, so the object must stay alive and in place for as long as the
    // core may call them.
    if (NORVPHP_G(pryx.collect_errors))
        errors->onError([this](int type, const char* file, unsigned int line, const char* message) {
            reportPhpError(type, file, line, message);
        });
    if (NORVPHP_G(pryx.collect_exceptions))
        errors->onException(
            [this](const NorvPHP::PhpException& exception) { reportPhpException(exception); });
    return true;
}

int ErrorHandler::severity(int type) {
    switch (type) {
        case E_NOTICE:
        case E_USER_NOTICE:
        case E_STRICT:
            return 1;
        case E_WARNING:
        case E_CORE_WARNING:
        case E_COMPILE_WARNING:
        case E_USER_WARNING:
        case E_DEPRECATED:
        case E_USER_DEPRECATED:
            return 2;
        // Takes in E_ERROR, E_PARSE and E_RECOVERABLE_ERROR, and also any type not listed above,
        // so an unknown one ranks as the most severe.
        default:
            return 3;
    }
}

void ErrorHandler::reportPhpError(int type, const char* file, unsigned int line, const char* message) const {
    php_v1::NotifyRequest notify = new_message();
    php_v1::Error& error = *notify.mutable_error_data()->mutable_error();
    error.set_severity(severity(type));
    // The raw type goes along with the severity, which alone could not tell E_WARNING from
    // E_DEPRECATED: both are 2.
    error.mutable_type()->set_code(type);
    error.mutable_type()->set_name(NorvPHP::ErrorHandler::php_error_type_str(type));
    if (file != nullptr) {
        error.mutable_location()->set_file(file);
        error.mutable_location()->set_line(line);
    }
    if (message != nullptr)
        error.set_message(message);
    NorvPHP::ExecHandler* exec = NorvPHP::ExecHandler::instance();
    // An error can arise while no PHP call is executing, and then there is no stack to walk. The
    // trace may also come back null; in either case the error is sent without one.
    if (EG(current_execute_data) != nullptr && NORVPHP_G(pryx.collect_backtrace_errors_warnings) && exec)
        if (std::unique_ptr<NorvPHP::StackTrace> trace = exec->stack_trace(false))
            trace->to_protobuf(*error.mutable_stack_trace(), NORVPHP_G(pryx.max_backtrace_frames));
    send(request_, notify);
}

void ErrorHandler::reportPhpException(const NorvPHP::PhpException& exception) const {
    php_v1::NotifyRequest notify = new_message();
    php_v1::Exception& out = *notify.mutable_error_data()->mutable_exception();
    // Empty fields stay unset in the message. Passing the size with the pointer keeps text after
    // an embedded null byte, which a plain C string would lose.
    if (!exception.class_name().view().empty())
        out.set_class_name(exception.class_name().c_str(), exception.class_name().size());
    if (!exception.code().view().empty())
        out.set_code(exception.code().c_str(), exception.code().size());
    if (!exception.message().view().empty())
        out.set_message(exception.message().c_str(), exception.message().size());
    if (!exception.file_name().view().empty()) {
        out.mutable_location()->set_file(exception.file_name().c_str(), exception.file_name().size());
        out.mutable_location()->set_line(exception.line());
    }
    if (const NorvPHP::StackTrace* trace = exception.stack_trace())
        trace->to_protobuf(*out.mutable_stack_trace());
    send(request_, notify);
}

}  // namespace Pryx
