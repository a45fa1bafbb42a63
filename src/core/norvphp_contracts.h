#pragma once
// What a feature offers the request and the other features, and all they know of it. Code
// tracing provides the Tracer (a trace is wanted for a reason, a user event is written into the
// trace), the developer toolbar the Toolbar (the token that granted it the request); each sets
// itself on the request (Request::tracer(), Request::toolbar()) for its lifetime.
#include <cstdint>
#include <string>
#include <string_view>

namespace NorvPHP {

// Why a trace is taken; a larger value is more specific. NONE: no trace is asked for.
enum class TraceReason : uint8_t { USER = 0, EVENT = 1, REQUEST = 2, NONE = 3 };

class Tracer {
public:
    // A trace of this request is wanted for reason: heeded while a trace is being taken, or
    // always with force. False only when the request failed (its data or the trace's
    // announcement could not be sent); a request ignored or suppressed answers true.
    virtual bool request_trace(TraceReason reason, bool force = false) = 0;
    // Writes a user event into the trace: its sequence number from 1, or 0 when nothing was
    // written (no trace is being taken, user events are off, the buffer is full).
    virtual uint32_t user_event(std::string_view text) = 0;

protected:
    ~Tracer() = default;
};

class Toolbar {
public:
    // The token that granted the toolbar this request; null where none did. Named in the
    // request's data.
    virtual const std::string* granted_token() const = 0;

protected:
    ~Toolbar() = default;
};

}  // namespace NorvPHP
