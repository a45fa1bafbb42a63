#pragma once
// What the execution hook knows of one engine function: its names, its call statistics, the
// filter answer, and four places in which features keep their own per-function data.
#include <array>
#include <cstdint>
#include <memory>

#include "NorvString.h"
#include "YTime.h"
#include "engine/php_engine.h"

namespace NorvPHP {

// Four lending slots, numbered 0 to 3 (handed out once per process by
// ExecHandler::get_php_function_resource_id). A stored pointer is never owned: destroying the
// storage frees nothing of the feature's. Plain pointers: a feature may set a slot on every call
// without allocating.
class PhpResourceStorage {
public:
    static constexpr int kSlots = 4;

    PhpResourceStorage() = default;
    virtual ~PhpResourceStorage() = default;
    PhpResourceStorage(const PhpResourceStorage&) = delete;
    PhpResourceStorage& operator=(const PhpResourceStorage&) = delete;

    // slot must be 0 to 3; other numbers are ignored.
    void set_resource(int slot, void* data) {
        if (valid_slot(slot))
            slots_[slot] = data;
    }
    // Null when nothing was stored in slot.
    void* get_resource(int slot) const { return valid_slot(slot) ? slots_[slot] : nullptr; }

private:
    static bool valid_slot(int slot) { return slot >= 0 && slot < kSlots; }

    std::array<void*, kSlots> slots_{};
};

// Per-function call statistics of one request, kept only for a function that a feature marked
// timed (PhpFunction::timed). Every call counts. A recursive call's inclusive time is part of the
// outermost call's, which alone adds to the total; own time is the time the function runs on top
// of the stack, at any depth, never the time of its callees (which pause it).
struct CallStats {
    bool running = false;  // a call is open (at any depth)
    bool paused = false;   // the own-time clock is stopped
    uint64_t depth = 0;
    uint64_t count = 0;
    YTime::Timestamp inclusive_total;
    YTime::Timestamp own_total;
    YTime::Timestamp last_call_duration;
    YTime::Timestamp own_time;  // of the outermost open call, outside callees
    YTime::Timestamp start_time;  // of the outermost open call
    YTime::Timestamp resume_time;

    // Inline: run on every observed call.
    void start(YTime::Timestamp now) {
        ++count;
        if (depth == 0) {
            start_time = now;
            last_call_duration = {};
            own_time = {};
        }
        ++depth;
        running = true;
        resume_time = now;
        paused = false;
    }
    void pause(YTime::Timestamp now) {
        if (paused)
            return;
        paused = true;
        own_time = YTime::sum(own_time, YTime::difference(now, resume_time));
    }
    void resume(YTime::Timestamp now) {
        if (!paused)
            return;
        resume_time = now;
        paused = false;
    }
    void stop(YTime::Timestamp now) {
        if (depth == 0)
            return;
        pause(now);
        if (--depth > 0)
            return;
        running = false;
        last_call_duration = YTime::difference(now, start_time);
        inclusive_total = YTime::sum(inclusive_total, last_call_duration);
        own_total = YTime::sum(own_total, own_time);
    }
    void stop() { stop(YTime::monotonicClock()); }
};

class PhpFunction : public PhpResourceStorage {
public:
    PhpFunction(const zend_function& function, bool filtered);
    PhpFunction(const zend_op_array& op_array, bool filtered);
    ~PhpFunction() override;

    // The text filters and rules match against (class::name, name, a file, or file:line for a
    // closure); computed once.
    const NorvString& ident();
    // The display name (class::name, name, "{main}", "{?}"); computed once.
    const NorvString& full_name();

    static NorvString get_ident(uint8_t type, uint32_t fn_flags, const NorvString& name, const NorvString& class_name,
                                const NorvString& file_name, uint32_t line_start);
    static NorvString get_full_name(uint8_t type, uint32_t fn_flags, const NorvString& name,
                                    const NorvString& class_name, const NorvString& file_name, uint32_t line_start);

    // Zeroes the statistics of the request and clears timed; start and resume times stay.
    void reset();

    bool is_internal() const { return type == ZEND_INTERNAL_FUNCTION; }
    // Internal functions that may be cached live for the process; their names are persistent.
    static bool outlives_request(uint8_t type, uint32_t fn_flags) {
        return type == ZEND_INTERNAL_FUNCTION && !(fn_flags & ZEND_ACC_NEVER_CACHE);
    }

    uint8_t type;
    uint32_t fn_flags;
    NorvString name;
    NorvString class_name;
    NorvString file_name;
    uint32_t line_start = 0;
    uint32_t line_end = 0;
    CallStats stats;
    bool filtered;
    // Set by a feature when it selects the function for this request: its calls read the clock.
    bool timed = false;
    // The execution hook's stamp of the selectors that last wanted none of its calls (0: none).
    uint64_t unselected_stamp = 0;
    // Its parameters marked #[\SensitiveParameter] (SensitiveDataHandler::sensitive_params).
    uint64_t sensitive_params;

private:
    NorvString ident_;
    NorvString full_name_;
};

}  // namespace NorvPHP
