#pragma once
// The open calls at one moment, innermost first, read from the engine's own frames (as
// debug_backtrace() reads them): the execution hook keeps frames only of the calls it observes.
// A frame that was cut short has no engine frame left; its trace is built from the hook's frames.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "NorvString.h"
#include "ZVal.h"
#include "engine/php_engine.h"

namespace pallix::rpc::php::v1 {
class StackTrace;
}

namespace NorvPHP {

class PhpFrame;

class StackTrace {
public:
    struct Frame {
        NorvString function;  // full name, "???" for a frame that was cut short
        NorvString file;      // user code only
        uint32_t line = 0;    // user code only
        ZVal args;            // the call's arguments when asked for; undefined otherwise

        Frame() = default;
        Frame(Frame&& other) noexcept;
        Frame& operator=(Frame&& other) noexcept;
    };

    // From the call of frame outwards.
    StackTrace(const PhpFrame* frame, bool with_args);
    // From the live engine call outwards.
    StackTrace(zend_execute_data* call, bool with_args);
    StackTrace(StackTrace&& other) noexcept = default;
    StackTrace& operator=(StackTrace&& other) noexcept = default;

    void init(const PhpFrame* frame, bool with_args);
    void init(zend_execute_data* call, bool with_args);
    const std::vector<Frame>& frames() const { return frames_; }

    // One line per frame, each starting with "\n\t#i"; arguments are never printed.
    void dump(fmt::basic_memory_buffer<char, 500>& out) const;
    std::string dump() const;
    // The frames as the daemon's messages carry them, numbered from 0, with their arguments when
    // they were taken; at most max_frames of them when it is above 0.
    void to_protobuf(pallix::rpc::php::v1::StackTrace& out, long max_frames = 0) const;

private:
    std::vector<Frame> frames_;
};

}  // namespace NorvPHP
