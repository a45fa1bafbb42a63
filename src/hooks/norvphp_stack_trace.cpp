/*
 * Collects the open calls into a list of frames and renders that list as text or as a protobuf
 * message. The frames come from one of two chains: the engine's execute_data when the starting
 * frame still has one, otherwise the parents of the hook's PhpFrame. Both outputs work from the
 * stored list alone and do not walk the calls again. init() appends without clearing, so calling
 * it on a filled trace adds frames after those already there.
 */
#include "hooks/norvphp_stack_trace.h"

#include <iterator>
#include <utility>

#include "hooks/norvphp_php_frame.h"
#include "hooks/norvphp_value_conversion.h"
#include "pallix/rpc/php/v1/php.pb.h"

namespace NorvPHP {

// Moving an integer only copies it, so line is reset by hand and a moved-from frame does not keep
// an old number. Declaring this constructor also rules out copying a Frame.
StackTrace::Frame::Frame(Frame&& other) noexcept
    : function(std::move(other.function)),
      file(std::move(other.file)),
      line(std::exchange(other.line, 0)),
      args(std::move(other.args)) {}

StackTrace::Frame& StackTrace::Frame::operator=(Frame&& other) noexcept {
    if (this != &other) {
        function = std::move(other.function);
        file = std::move(other.file);
        line = std::exchange(other.line, 0);
        args = std::move(other.args);
    }
    return *this;
}

StackTrace::StackTrace(const PhpFrame* frame, bool with_args) { init(frame, with_args); }

StackTrace::StackTrace(zend_execute_data* call, bool with_args) { init(call, with_args); }

void StackTrace::init(const PhpFrame* frame, bool with_args) {
    // The starting frame alone decides which chain is used. The loop below is reached only when
    // that frame has no engine call, though its parents may still have theirs.
    if (frame != nullptr && frame->has(PhpFrame::VALID) && frame->execute_data() != nullptr) {
        init(frame->execute_data(), with_args);
        return;
    }
    for (; frame != nullptr; frame = frame->parent()) {
        // The entry is added before the test, so a frame that was cut short keeps its place and
        // number in the trace, with an empty name.
        Frame& entry = frames_.emplace_back();
        if (!frame->has(PhpFrame::VALID) || frame->execute_data() == nullptr)
            continue;
        PhpFunction& function = frame->function();
        entry.function = function.full_name();
        if (frame->has(PhpFrame::USER_CODE)) {
            entry.file = function.file_name;
            entry.line = frame->line();
        }
        if (with_args)
            entry.args = frame->get_function_call_args(true);
    }
}

// The calls that the execution hook can observe: no trampoline, fake closure or frame without a
// function (the engine's own stand-ins for a call).
void StackTrace::init(zend_execute_data* call, bool with_args) {
    constexpr uint32_t kStandIns = ZEND_ACC_CALL_VIA_TRAMPOLINE | ZEND_ACC_FAKE_CLOSURE;
    for (; call != nullptr; call = call->prev_execute_data) {
        const zend_function* function = call->func;
        if (function == nullptr || (function->common.fn_flags & kStandIns))
            continue;
        const bool user = ZEND_USER_CODE(function->type);
        // A user function without a name is kept, because the engine runs the main script and
        // included files that way. Only nameless internal frames are dropped.
        if (!user && function->common.function_name == nullptr)
            continue;
        Frame& entry = frames_.emplace_back();
        entry.function = PhpFunction::get_full_name(
            function->type, function->common.fn_flags, NorvString(function->common.function_name),
            NorvString(function->common.scope ? function->common.scope->name : nullptr), NorvString(), 0);
        // The file name lives in op_array, a part of the union that is valid for user code only.
        if (user) {
            entry.file = NorvString(function->op_array.filename);
            line_of(*call, entry.line);
        }
        if (with_args)
            entry.args = call_arguments(call, true);
    }
}

void StackTrace::dump(fmt::basic_memory_buffer<char, 500>& out) const {
    for (size_t i = 0; i < frames_.size(); ++i) {
        const Frame& frame = frames_[i];
        fmt::format_to(std::back_inserter(out), "\n\t#{}", i);
        if (!frame.file.empty())
            fmt::format_to(std::back_inserter(out), " {}({}):", frame.file, frame.line);
        fmt::format_to(std::back_inserter(out), " {}", frame.function ? frame.function.view() : "???");
    }
}

std::string StackTrace::dump() const {
    fmt::basic_memory_buffer<char, 500> out;
    dump(out);
    return fmt::to_string(out);
}

void StackTrace::to_protobuf(pallix::rpc::php::v1::StackTrace& out, long max_frames) const {
    uint32_t index = 0;
    for (const Frame& frame : frames_) {
        // A limit of 3 sends frames 0, 1 and 2. The first test is needed because a limit of 0
        // would otherwise stop the loop before the first frame.
        if (max_frames > 0 && index >= static_cast<unsigned long>(max_frames))
            break;
        pallix::rpc::php::v1::StackTraceFrame& entry = *out.add_frames();
        entry.set_index(index++);
        pallix::rpc::php::v1::Function& function = *entry.mutable_function();
        function.set_name(frame.function.c_str(), frame.function.size());
        // mutable_location() creates the sub-message when touched, so it is called only for frames
        // with a file; the others carry no location.
        if (!frame.file.empty()) {
            function.mutable_location()->set_file(frame.file.c_str(), frame.file.size());
            function.mutable_location()->set_line(frame.line);
        }
        // Arguments that were not asked for are undefined rather than an array, and leave the
        // field unset.
        if (Z_TYPE_P(frame.args.get()) == IS_ARRAY)
            to_proto_norv_array(*function.mutable_arguments(), Z_ARRVAL_P(frame.args.get()));
    }
}

}  // namespace NorvPHP
