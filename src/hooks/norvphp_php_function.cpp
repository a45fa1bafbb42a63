/*
 * Takes names, flags and line range from an engine function and derives two texts from them, one
 * for matching and one for display. ident and full_name build theirs on first use through
 * get_ident and get_full_name, which share NameBuilder and choose the memory by outlives_request.
 * reset clears the request's statistics and leaves the names and the filter answer alone.
 */
#include "hooks/norvphp_php_function.h"

#include <string>
#include <string_view>

#include "hooks/norvphp_sensitive.h"

namespace NorvPHP {

namespace {

NorvString class_name_of(const zend_function& function) {
    return NorvString(function.common.scope ? function.common.scope->name : nullptr);
}

// Builds a name in the memory that its function object lives in.
struct NameBuilder {
    // Appending and extracting must use the same persistent flag, as it decides between process
    // and request memory; request memory would be gone while a cached internal function still used
    // its name.
    smart_str text = {};
    bool persistent;

    void add(std::string_view part) { smart_str_appendl_ex(&text, part.data(), part.size(), persistent); }
    void add(const NorvString& part) { add(part.view()); }
    NorvString finish() { return NorvString::smartStrExtract(text, persistent); }
};

}  // namespace

PhpFunction::PhpFunction(const zend_function& function, bool filtered)
    : type(function.type),
      fn_flags(function.common.fn_flags),
      name(function.common.function_name),
      class_name(class_name_of(function)),
      filtered(filtered),
      sensitive_params(SensitiveDataHandler::sensitive_params(function)) {
    // zend_function is a union: an internal function has other data where op_array's file and
    // lines would be, so its line fields stay 0.
    if (function.type != ZEND_INTERNAL_FUNCTION) {
        file_name = NorvString(function.op_array.filename);
        line_start = function.op_array.line_start;
        line_end = function.op_array.line_end;
    }
}

PhpFunction::PhpFunction(const zend_op_array& op_array, bool filtered)
    : PhpFunction(reinterpret_cast<const zend_function&>(op_array), filtered) {}

PhpFunction::~PhpFunction() = default;

const NorvString& PhpFunction::ident() {
    if (!ident_)
        ident_ = get_ident(type, fn_flags, name, class_name, file_name, line_start);
    return ident_;
}

const NorvString& PhpFunction::full_name() {
    if (!full_name_)
        full_name_ = get_full_name(type, fn_flags, name, class_name, file_name, line_start);
    return full_name_;
}

NorvString PhpFunction::get_ident(uint8_t type, uint32_t fn_flags, const NorvString& name,
                                  const NorvString& class_name, const NorvString& file_name, uint32_t line_start) {
    NameBuilder text{.persistent = outlives_request(type, fn_flags)};
    if (!name) {
        if (type != ZEND_INTERNAL_FUNCTION)
            text.add(file_name);
    } else if (type != ZEND_INTERNAL_FUNCTION && (fn_flags & ZEND_ACC_CLOSURE)) {
        if (file_name) {
            text.add(file_name);
            text.add(":");
            text.add(std::to_string(line_start));
        }
    } else {
        if (class_name) {
            text.add(class_name);
            text.add("::");
        }
        text.add(name);
    }
    return text.finish();
}

// The file and line go unused, so a closure shows its own name here. Class Job with run gives
// "Job::run"; nameless user code gives "{main}".
NorvString PhpFunction::get_full_name(uint8_t type, uint32_t fn_flags, const NorvString& name,
                                      const NorvString& class_name, const NorvString&, uint32_t) {
    NameBuilder text{.persistent = outlives_request(type, fn_flags)};
    if (class_name) {
        text.add(class_name);
        text.add("::");
    }
    if (name)
        text.add(name);
    else
        text.add(type == ZEND_INTERNAL_FUNCTION ? "{?}" : "{main}");
    return text.finish();
}

void PhpFunction::reset() {
    const YTime::Timestamp start = stats.start_time;
    const YTime::Timestamp resume = stats.resume_time;
    // This sets depth to 0, so when a call still open across the reset stops, CallStats::stop
    // returns at once and adds nothing to the new totals.
    stats = CallStats{};
    stats.start_time = start;
    stats.resume_time = resume;
    timed = false;
}

}  // namespace NorvPHP
