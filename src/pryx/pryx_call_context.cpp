/*
 * Builds the PHP array that describes one running call and brings it up to date when the call
 * ends. prepare gathers the arguments, then sets every key, with placeholders for what is not
 * known yet; update later overwrites those with the result, the durations and the locals.
 * collectLocals has to run before update for the locals to appear, because update takes them from
 * the member. An array that PHP code still holds is left as it is: update refuses it and prepare
 * starts a new one.
 */
#include "pryx/pryx_call_context.h"

#include <string_view>
#include <unordered_set>

#include "YLogger.h"
#include "hooks/norvphp_php_frame.h"
#include "hooks/norvphp_php_function.h"
#include "hooks/norvphp_sensitive.h"
#include "pryx/pryx_function.h"

namespace {

void add_string(zend_array* array, std::string_view key, std::string_view value) {
    zval entry;
    ZVAL_STRINGL(&entry, value.data(), value.size());
    zend_hash_str_update(array, key.data(), key.size(), &entry);
}

void add_long(zend_array* array, std::string_view key, zend_long value) {
    zval entry;
    ZVAL_LONG(&entry, value);
    zend_hash_str_update(array, key.data(), key.size(), &entry);
}

// Stores null for a missing or undefined value. Otherwise the array gets its own counted reference
// to the value behind any PHP reference, so a later write through that reference does not change
// the entry.
void add_value(zend_array* array, std::string_view key, zval* value) {
    zval entry;
    if (value == nullptr || Z_TYPE_P(value) == IS_UNDEF)
        ZVAL_NULL(&entry);
    else
        ZVAL_COPY_DEREF(&entry, value);
    zend_hash_str_update(array, key.data(), key.size(), &entry);
}

void add_bool(zend_array* array, std::string_view key, bool value) {
    zval entry;
    ZVAL_BOOL(&entry, value);
    zend_hash_str_update(array, key.data(), key.size(), &entry);
}

// Fractions of a microsecond are cut off: 2 s and 500999 ns give 2000500.
zend_long microseconds(YTime::Timestamp duration) {
    return static_cast<zend_long>(static_cast<double>(duration.sec) * 1000000.0 + duration.nsec / 1000.0);
}

// The names of the call's parameters that are marked sensitive.
std::unordered_set<std::string_view> sensitive_names(const zend_execute_data& call) {
    std::unordered_set<std::string_view> names;
    if (call.func == nullptr || !ZEND_USER_CODE(call.func->type))
        return names;
    // Bit mask of the marked parameters; zero spares the walk over the names.
    const uint64_t marked = NorvPHP::SensitiveDataHandler::sensitive_params(*call.func);
    if (marked == 0)
        return names;
    const zend_op_array& op_array = call.func->op_array;
    uint32_t params = op_array.num_args;
    // num_args leaves out the variadic parameter, which has the next variable slot: for f($a,
    // ...$rest) it is 1, and two names are checked.
    if (op_array.fn_flags & ZEND_ACC_VARIADIC)
        ++params;
    // Parameters come first among the compiled variables, so index i is both the parameter's
    // position and its name's slot. The views point into the op array's strings and hold no
    // reference to them.
    for (uint32_t i = 0; i < params && i < static_cast<uint32_t>(op_array.last_var); ++i)
        if (NorvPHP::SensitiveDataHandler::is_sensitive(marked, *call.func, i))
            names.emplace(ZSTR_VAL(op_array.vars[i]), ZSTR_LEN(op_array.vars[i]));
    return names;
}

}  // namespace

PryxCallContext::PryxCallContext(const PryxUserFunction& function, const NorvPHP::PhpFrame& frame)
    : function_(function),
      frame_(frame),
      valid_(frame.has(NorvPHP::PhpFrame::VALID) && frame.execute_data() != nullptr &&
             !frame.has(NorvPHP::PhpFrame::CALL_CODE)) {
    // A zval member starts with no defined type. Undefined makes zval_ptr_dtor a no-op, so the
    // destructor and the replacing code can release a member that was never filled.
    ZVAL_UNDEF(&context_);
    ZVAL_UNDEF(&arguments_);
    ZVAL_UNDEF(&locals_);
}

PryxCallContext::~PryxCallContext() {
    YLOG(YLogger::FINEST, "Destroing call context for {}", function_.full_name());
    zval_ptr_dtor(&locals_);
    zval_ptr_dtor(&arguments_);
    zval_ptr_dtor(&context_);
}

bool PryxCallContext::isPrepared() const {
    return valid_ && prepared_ && Z_TYPE(context_) == IS_ARRAY && Z_REFCOUNT(context_) == 1;
}

bool PryxCallContext::collectArguments() {
    // valid_ was settled at construction, but a forced end can clear the frame's flag afterwards,
    // so the frame is asked again.
    if (!frame_.has(NorvPHP::PhpFrame::VALID) || frame_.execute_data() == nullptr)
        return false;
    ZVal arguments = frame_.get_function_call_args(true);
    if (arguments.undefined())
        return false;
    zval_ptr_dtor(&arguments_);
    // The member takes its own reference, so the arguments outlast the local wrapper.
    ZVAL_COPY(&arguments_, arguments.get());
    return true;
}

bool PryxCallContext::prepare() {
    YLOG(YLogger::FINEST, "Preparing call context for {}", function_.full_name());
    if (!valid_)
        return false;
    if (prepared_ && Z_TYPE(context_) == IS_ARRAY && Z_REFCOUNT(context_) == 1)
        return true;
    if (!collectArguments())
        return false;
    // Reached when PHP code kept the earlier array, for instance by storing it in a property
    // (reference count 2). Only this object's reference is dropped; the kept array lives on
    // unchanged.
    if (Z_TYPE(context_) != IS_UNDEF) {
        YLOG(YLogger::WARNING, "Replacing existing PHP call context");
        zval_ptr_dtor(&context_);
    }
    // Room for the twelve keys set below, so the table does not grow while it is filled.
    array_init_size(&context_, 13);
    zend_array* array = Z_ARRVAL(context_);
    add_string(array, "functionName", function_.full_name().view());
    add_value(array, "functionArgs", &arguments_);
    add_value(array, "this", frame_.this_value());
    add_value(array, "returnValue", nullptr);
    add_value(array, "locals", nullptr);
    add_bool(array, "exceptionThrown", false);
    add_value(array, "exception", nullptr);
    add_long(array, "timesCalled", static_cast<zend_long>(function_.function().stats.count));
    add_long(array, "durationInclusive", 0);
    add_long(array, "durationExclusive", 0);
    const NorvPHP::PhpFrame* caller = frame_.parent();
    // The caller's line is where it stands now, at the call. Without a caller, or with one that
    // has no file name, such as an internal function, the entries are "" and -1.
    if (caller != nullptr && !caller->function().file_name.view().empty()) {
        add_string(array, "calledFromFile", caller->function().file_name.view());
        add_long(array, "calledFromLine", caller->line());
    } else {
        add_string(array, "calledFromFile", "");
        add_long(array, "calledFromLine", -1);
    }
    prepared_ = true;
    return true;
}

bool PryxCallContext::update(zend_object* exception) {
    YLOG(YLogger::FINEST, "Updating call context for {}", function_.full_name());
    if (!isPrepared())
        return false;
    zend_array* array = Z_ARRVAL(context_);
    if (exception == nullptr) {
        zval* value = frame_.return_value();
        if (value != nullptr && Z_TYPE_P(value) != IS_UNDEF)
            add_value(array, "returnValue", value);
    } else {
        add_bool(array, "exceptionThrown", true);
        zval object;
        // The array takes a reference of its own; the caller keeps the one it has on the
        // exception.
        ZVAL_OBJ_COPY(&object, exception);
        zend_hash_str_update(array, "exception", sizeof("exception") - 1, &object);
    }
    if (Z_TYPE(locals_) == IS_ARRAY)
        add_value(array, "locals", &locals_);
    const NorvPHP::CallStats& stats = function_.function().stats;
    const YTime::Timestamp now = YTime::monotonicClock();
    // Started at 10.0 s and still running at 10.5 s, the call reports 500000 microseconds; once
    // the clock has stopped, the stored duration is used.
    const YTime::Timestamp inclusive =
        stats.running ? YTime::difference(now, stats.start_time) : stats.last_call_duration;
    YTime::Timestamp exclusive = stats.own_time;
    // own_time covers the stretches up to the last pause, so the open one is added: 0.2 s plus a
    // resume at 10.4 s, read at 10.5 s, makes 0.3 s. While paused there is no open stretch.
    if (stats.running && !stats.paused)
        exclusive = YTime::sum(exclusive, YTime::difference(now, stats.resume_time));
    add_long(array, "durationInclusive", microseconds(inclusive));
    add_long(array, "durationExclusive", microseconds(exclusive));
    return true;
}

bool PryxCallContext::collectLocals(zend_array* symbol_table) {
    YLOG(YLogger::FINEST, "Collecting local variables for {}", function_.full_name());
    zval_ptr_dtor(&locals_);
    ZVAL_UNDEF(&locals_);
    if (symbol_table == nullptr)
        return true;
    const auto sensitive = frame_.execute_data() ? sensitive_names(*frame_.execute_data())
                                                 : std::unordered_set<std::string_view>{};
    array_init_size(&locals_, zend_hash_num_elements(symbol_table));
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_STR_KEY_VAL(symbol_table, key, value) {
        if (key == nullptr)
            continue;
        // A function's symbol table may point to its variable slots instead of holding values. The
        // slot of a variable that was unset or not yet assigned is undefined, which is why that
        // test comes after this step.
        if (Z_TYPE_P(value) == IS_INDIRECT)
            value = Z_INDIRECT_P(value);
        if (Z_TYPE_P(value) == IS_UNDEF)
            continue;
        ZVAL_DEREF(value);
        zval entry;
        if (sensitive.contains(std::string_view(ZSTR_VAL(key), ZSTR_LEN(key))))
            NorvPHP::SensitiveDataHandler::wrap(&entry, value);
        else
            ZVAL_COPY(&entry, value);
        zend_hash_update(Z_ARRVAL(locals_), key, &entry);
    }
    ZEND_HASH_FOREACH_END();
    return true;
}
