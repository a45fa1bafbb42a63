/*
 * Holds the optional settings of a job for the PHP class JobOptions and converts them to and from
 * numbered attributes. Every setting can be unset: the three enum-like ones use a reserved number
 * for that, the others an empty optional. The constructor and the setters check numbers against
 * the same Check ranges and store them in narrow fields, the getters turn unset into null, and
 * write() leaves unset settings out. read() and write() take their attribute numbers from the
 * caller, so their slot order has to agree.
 */
#include "jq/jq_values.h"

extern "C" {
#include "jq_job_options_arginfo.h"
}

namespace NorvPHP::JQ {

namespace {

using Class = ObjectClass<JobOptions>;
// One above the highest valid algorithm, 4, so it cannot clash with a real choice.
constexpr uint8_t kUnsetAlgorithm = 5;
// Likewise one above the highest valid persist value, 2.
constexpr uint8_t kUnsetPersist = 3;
// Largest accepted number of seconds. The messages below spell out the limit as "less than
// 2147484", so they have to change with it.
constexpr zend_long kMaxSeconds = 2147483;

// An inclusive range with two messages, because the same setting has different parameter names in
// the constructor and in its setter, such as $timeout and $seconds.
struct Check {
    zend_long low;
    zend_long high;
    const char* setter_text;
    const char* constructor_text;
};

constexpr Check kPriority{0, 3, "Invalid $priority value", "Invalid $priority value"};
constexpr Check kTimeout{1, kMaxSeconds,
                         "$seconds must be a positive integer value greater than zero and less than 2147484",
                         "$timeout must be a positive integer value greater than zero and less than 2147484"};
// Retries travel in a signed 32-bit field: larger counts are refused, never truncated.
constexpr Check kRetries{0, INT32_MAX, "$retries must be a positive or zero integer value",
                         "$allowedRetries must be a positive or zero integer value"};
// Zero is allowed for this wait, while the timeout and the maximum wait start at 1.
constexpr Check kRetryWait{0, kMaxSeconds, "$seconds must be a positive or zero integer value less than 2147484",
                           "$retryWaitTime must be a positive or zero integer value less than 2147484"};
constexpr Check kMaxRetryWait{
    1, kMaxSeconds, "$seconds must be a positive integer value less than 2147484",
    "$maxRetryWaitTime must be a positive integer value greater than zero and less than 2147484"};
// The upper bound has to stay below kUnsetAlgorithm, or a stored choice would read back as unset.
// The same holds for kPersist and kUnsetPersist.
constexpr Check kAlgorithm{0, 4, "Invalid $algorithm value", "Invalid $retryAlgorithm value"};
constexpr Check kPersist{0, 2, "Invalid $persist value", "Invalid $persistOutput value"};

// Returns the value in full width so that callers narrow it only after the check. Cast to uint8_t
// first, a priority of 256 would become 0 and pass.
zend_long checked(zend_long value, const Check& check, bool constructor) {
    if (value < check.low || value > check.high)
        fail(::JQ::Error::InvalidArgument, constructor ? check.constructor_text : check.setter_text);
    return value;
}

// Tests for presence and not for the number, so a stored 0 comes back as 0 and not as null.
void return_option(zval* return_value, const std::optional<int32_t>& value) {
    if (value)
        RETURN_LONG(*value);
    RETURN_NULL();
}

// The caller passes the reserved number of its own field, as this differs between priority,
// algorithm and persist output.
void return_enum(zval* return_value, uint8_t value, uint8_t unset) {
    if (value == unset)
        RETURN_NULL();
    RETURN_LONG(value);
}

}  // namespace

// Slots in keys are fixed: 0 priority, 1 to 4 the numbers, 5 algorithm, 6 persist output, 7 SSL
// validation.
void JobOptions::write(AttrList& list, const Keys& keys) const {
    if (priority != ::JQ::Queue::PRIORITY_UNSET)
        write_int(list, keys.key[0], priority);
    // The order gives the slot: index 2 is retry_wait_time and goes out under keys.key[3]. read()
    // has the same array, and both must change together.
    const std::optional<int32_t>* numbers[] = {&timeout, &allowed_retries, &retry_wait_time, &max_retry_wait_time};
    for (size_t i = 0; i < 4; ++i)
        if (*numbers[i])
            write_int(list, keys.key[i + 1], **numbers[i]);
    if (retry_algorithm != kUnsetAlgorithm)
        write_int(list, keys.key[5], retry_algorithm);
    if (persist_output != kUnsetPersist)
        write_int(list, keys.key[6], persist_output);
    // The condition asks whether a choice was made, so an explicit false is written too.
    if (validate_ssl)
        write_bool(list, keys.key[7], *validate_ssl);
}

// Changes only the settings found in the list; the others keep their current value. Attributes
// with foreign keys or the wrong kind of value are ignored.
void JobOptions::read(const AttrList& list, const Keys& keys) {
    std::optional<int32_t>* numbers[] = {&timeout, &allowed_retries, &retry_wait_time, &max_retry_wait_time};
    for (const auto& [key, value] : list.attrs()) {
        // Handled before the integer test below, which would skip this attribute because it
        // carries a bool.
        if (key == keys.key[7]) {
            if (value.has_bool_value())
                validate_ssl = value.bool_value();
            continue;
        }
        if (!value.has_int_value())
            continue;
        const int64_t v = value.int_value();
        // Enum-like values out of range become unset instead of failing: algorithm 4 is kept, 9
        // turns into kUnsetAlgorithm.
        if (key == keys.key[0])
            priority = v >= 0 && v <= 3 ? static_cast<uint8_t>(v) : uint8_t{::JQ::Queue::PRIORITY_UNSET};
        else if (key == keys.key[5])
            retry_algorithm = v >= 0 && v <= 4 ? static_cast<uint8_t>(v) : kUnsetAlgorithm;
        else if (key == keys.key[6])
            persist_output = v >= 0 && v <= 2 ? static_cast<uint8_t>(v) : kUnsetPersist;
        else
            for (size_t i = 0; i < 4; ++i)
                if (key == keys.key[i + 1])
                    *numbers[i] = static_cast<int32_t>(v);
    }
}

// Takes an rvalue, so the caller gives up its options and should not rely on them afterwards.
bool create_php_obj(zval& out, JobOptions&& value) { return Class::create_php_obj(out, std::move(value)); }

bool job_options_minit() {
    Class::setup(register_class_Pallix_JobQueue_JobOptions());
    return true;
}

}  // namespace NorvPHP::JQ

using NorvPHP::JQ::guarded;
using OptionsClass = NorvPHP::JQ::ObjectClass<NorvPHP::JQ::JobOptions>;

// Slots in values follow the parameter order, not the key order of write(): 4 is persist output, 5
// the algorithm and 6 the maximum wait. SSL validation sits between 4 and 5 with variables of its
// own.
ZEND_METHOD(Pallix_JobQueue_JobOptions, __construct) {
    zend_long values[7];
    // Starts as all true because parsing does not touch omitted arguments. Entries of values are
    // uninitialized until then and may be read only where the flag is false.
    bool nulls[7] = {true, true, true, true, true, true, true};
    bool ssl = false;
    bool ssl_null = true;
    ZEND_PARSE_PARAMETERS_START(0, 8)
        Z_PARAM_OPTIONAL
        Z_PARAM_LONG_OR_NULL(values[0], nulls[0])
        Z_PARAM_LONG_OR_NULL(values[1], nulls[1])
        Z_PARAM_LONG_OR_NULL(values[2], nulls[2])
        Z_PARAM_LONG_OR_NULL(values[3], nulls[3])
        Z_PARAM_LONG_OR_NULL(values[4], nulls[4])
        Z_PARAM_BOOL_OR_NULL(ssl, ssl_null)
        Z_PARAM_LONG_OR_NULL(values[5], nulls[5])
        Z_PARAM_LONG_OR_NULL(values[6], nulls[6])
    ZEND_PARSE_PARAMETERS_END();
    guarded(JQ_WHERE(JobOptions, __construct), [&] {
        using namespace NorvPHP::JQ;
        JobOptions& o = OptionsClass::get(ZEND_THIS);
        // Stored one by one: options before a failing one stay stored.
        if (!nulls[0])
            o.priority = static_cast<uint8_t>(checked(values[0], kPriority, true));
        if (!nulls[1])
            o.timeout = static_cast<int32_t>(checked(values[1], kTimeout, true));
        if (!nulls[2])
            o.allowed_retries = static_cast<int32_t>(checked(values[2], kRetries, true));
        if (!nulls[3])
            o.retry_wait_time = static_cast<int32_t>(checked(values[3], kRetryWait, true));
        // Checked ahead of slots 5 and 4, so if several arguments are bad, the maximum wait is
        // reported before the algorithm and persist output.
        if (!nulls[6])
            o.max_retry_wait_time = static_cast<int32_t>(checked(values[6], kMaxRetryWait, true));
        if (!nulls[5])
            o.retry_algorithm = static_cast<uint8_t>(checked(values[5], kAlgorithm, true));
        if (!nulls[4])
            o.persist_output = static_cast<uint8_t>(checked(values[4], kPersist, true));
        if (!ssl_null)
            o.validate_ssl = ssl;
    });
}

ZEND_METHOD(Pallix_JobQueue_JobOptions, getPriority) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_enum(return_value, OptionsClass::get(ZEND_THIS).priority, JQ::Queue::PRIORITY_UNSET);
}
ZEND_METHOD(Pallix_JobQueue_JobOptions, getTimeout) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_option(return_value, OptionsClass::get(ZEND_THIS).timeout);
}
ZEND_METHOD(Pallix_JobQueue_JobOptions, getAllowedRetries) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_option(return_value, OptionsClass::get(ZEND_THIS).allowed_retries);
}
ZEND_METHOD(Pallix_JobQueue_JobOptions, getRetryWaitTime) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_option(return_value, OptionsClass::get(ZEND_THIS).retry_wait_time);
}
ZEND_METHOD(Pallix_JobQueue_JobOptions, getMaxRetryWaitTime) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_option(return_value, OptionsClass::get(ZEND_THIS).max_retry_wait_time);
}
ZEND_METHOD(Pallix_JobQueue_JobOptions, getRetryAlgorithm) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_enum(return_value, OptionsClass::get(ZEND_THIS).retry_algorithm, NorvPHP::JQ::kUnsetAlgorithm);
}
ZEND_METHOD(Pallix_JobQueue_JobOptions, getPersistOutput) {
    ZEND_PARSE_PARAMETERS_NONE();
    NorvPHP::JQ::return_enum(return_value, OptionsClass::get(ZEND_THIS).persist_output, NorvPHP::JQ::kUnsetPersist);
}
ZEND_METHOD(Pallix_JobQueue_JobOptions, willValidateSsl) {
    ZEND_PARSE_PARAMETERS_NONE();
    // Three answers are possible: true, false, or null when no choice was made.
    const auto& ssl = OptionsClass::get(ZEND_THIS).validate_ssl;
    if (ssl)
        RETURN_BOOL(*ssl);
    RETURN_NULL();
}

// One setter: check, store, return the object.
#define JQ_OPTION_SETTER(method, check, store)                                     \
    ZEND_METHOD(Pallix_JobQueue_JobOptions, method) {                              \
        zend_long value;                                                           \
        ZEND_PARSE_PARAMETERS_START(1, 1)                                          \
            Z_PARAM_LONG(value)                                                    \
        ZEND_PARSE_PARAMETERS_END();                                               \
        guarded(JQ_WHERE(JobOptions, method), [&] {                                \
            using namespace NorvPHP::JQ;                                           \
            JobOptions& o = OptionsClass::get(ZEND_THIS);                          \
            const zend_long v = checked(value, check, false);                      \
            store;                                                                 \
            RETVAL_OBJ_COPY(Z_OBJ_P(ZEND_THIS));                                   \
        });                                                                        \
    }

// Each use names its range and the store into the matching field. The check comes first, so a
// refused value leaves the old one in place, and false selects the setter wording of the message.
JQ_OPTION_SETTER(setPriority, kPriority, o.priority = static_cast<uint8_t>(v))
JQ_OPTION_SETTER(setTimeout, kTimeout, o.timeout = static_cast<int32_t>(v))
JQ_OPTION_SETTER(setAllowedRetries, kRetries, o.allowed_retries = static_cast<int32_t>(v))
JQ_OPTION_SETTER(setRetryWaitTime, kRetryWait, o.retry_wait_time = static_cast<int32_t>(v))
JQ_OPTION_SETTER(setMaxRetryWaitTime, kMaxRetryWait, o.max_retry_wait_time = static_cast<int32_t>(v))
JQ_OPTION_SETTER(setRetryAlgorithm, kAlgorithm, o.retry_algorithm = static_cast<uint8_t>(v))
JQ_OPTION_SETTER(setPersistOutput, kPersist, o.persist_output = static_cast<uint8_t>(v))

ZEND_METHOD(Pallix_JobQueue_JobOptions, validateSsl) {
    bool validate;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_BOOL(validate)
    ZEND_PARSE_PARAMETERS_END();
    // A bool has no range to check, so this setter runs without guarded(). Both true and false
    // count as a choice from now on.
    OptionsClass::get(ZEND_THIS).validate_ssl = validate;
    RETURN_OBJ_COPY(Z_OBJ_P(ZEND_THIS));
}
