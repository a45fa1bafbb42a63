/*
 * Holds the shared plumbing between PHP values and the job queue's C++ side: exceptions, owned
 * arrays, attribute values and dates. Errors are mapped to PHP exception classes that are
 * registered at startup and looked up by error code when one is thrown. The write functions store
 * values in an attribute list under a numeric key, and tables pass through JSON on the way out and
 * back in. Timestamps carry nanoseconds while PHP dates carry microseconds, so the date functions
 * convert and round between them.
 */
#include "jq/jq_utils.h"

#include <cctype>

#include <fmt/format.h>

extern "C" {
#include <ext/date/php_date.h>
#include <ext/json/php_json.h>
#include <ext/spl/spl_exceptions.h>
#include <zend_smart_str.h>
}

#include "jq_exceptions_arginfo.h"
#include "hooks/norvphp_value_conversion.h"

namespace JQ {

// Ignores case by lowering the input, so the words compared with must be lower case. "GeT" gives
// GET, while "delete" gives METHOD_UNDEFINED.
Job::HttpMethod Job::http_method_attr(std::string_view name) {
    auto same = [name](std::string_view word) {
        // Equal lengths are checked first, so the loop can index both strings and a mere prefix
        // such as "pos" does not match.
        if (name.size() != word.size())
            return false;
        // The cast matters: std::tolower is undefined for negative values, which a plain char
        // above 127 can become.
        for (size_t i = 0; i < name.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[i])) != word[i])
                return false;
        return true;
    };
    if (same("get"))
        return GET;
    if (same("post"))
        return POST;
    if (same("put"))
        return PUT;
    return METHOD_UNDEFINED;
}

}  // namespace JQ

namespace NorvPHP::JQ {

namespace {

// Indexed by the numeric value of JQ::Error. Slots that register_classes does not fill stay null,
// and get_ce covers those.
zend_class_entry* g_exception_ce[8];

// The map's operator[] creates a missing entry, so a caller that then fails has to erase it.
ProtoZVal& entry(AttrList& list, uint32_t key) { return (*list.mutable_attrs())[key]; }

}  // namespace

bool Exception::minit() {
    register_classes();
    return true;
}

// The SPL classes must already be registered, as they serve as parents. InvalidArgument extends
// SPL's InvalidArgumentException and the others its RuntimeException, so scripts can catch either
// level.
void Exception::register_classes() {
    using ::JQ::Error;
    g_exception_ce[static_cast<int>(Error::Other)] = register_class_Pallix_JobQueue_Exception_Other(spl_ce_RuntimeException);
    g_exception_ce[static_cast<int>(Error::InvalidArgument)] =
        register_class_Pallix_JobQueue_Exception_InvalidArgument(spl_ce_InvalidArgumentException);
    g_exception_ce[static_cast<int>(Error::InvalidMethod)] =
        register_class_Pallix_JobQueue_Exception_InvalidMethod(spl_ce_RuntimeException);
    g_exception_ce[static_cast<int>(Error::NotInitialized)] =
        register_class_Pallix_JobQueue_Exception_NotInitialized(spl_ce_RuntimeException);
    g_exception_ce[static_cast<int>(Error::NetworkError)] =
        register_class_Pallix_JobQueue_Exception_NetworkError(spl_ce_RuntimeException);
    g_exception_ce[static_cast<int>(Error::Timeout)] = register_class_Pallix_JobQueue_Exception_Timeout(spl_ce_RuntimeException);
    g_exception_ce[static_cast<int>(Error::ServerError)] =
        register_class_Pallix_JobQueue_Exception_ServerError(spl_ce_RuntimeException);
}

zend_class_entry* Exception::get_ce(::JQ::Error error) {
    // The unsigned cast turns a negative code into a huge index, so one comparison covers both
    // ends. Unknown codes and empty slots fall back to slot 0.
    const auto index = static_cast<size_t>(error);
    zend_class_entry* ce = index < std::size(g_exception_ce) ? g_exception_ce[index] : nullptr;
    return ce != nullptr ? ce : g_exception_ce[0];
}

void Exception::throw_php_exception(::JQ::Error error, std::string_view message, std::string_view where) {
    // After a bailout or exit() the script ends: nothing is thrown over it.
    if (Sandbox::bailout_pending() ||
        (EG(exception) != nullptr && (zend_is_unwind_exit(EG(exception)) || zend_is_graceful_exit(EG(exception)))))
        return;
    std::string text;
    // Formatting allocates and may throw; a C++ exception must not unwind through the engine's C
    // frames.
    try {
        text = fmt::format("{}: {}", where, message);
    } catch (...) {
        text = "Pallix: out of memory";
    }
    // The message as a counted string: a NUL byte in it does not cut it short.
    zval exception;
    if (object_init_ex(&exception, get_ce(error)) != SUCCESS)
        return;
    zend_update_property_stringl(zend_ce_exception, Z_OBJ(exception), "message", sizeof("message") - 1, text.data(),
                                 text.size());
    // The engine takes over the reference, so there is no release here. An ordinary exception
    // already pending becomes the previous one of this exception.
    zend_throw_exception_object(&exception);
}

void Exception::throw_php_exception(const ::JQ::Exception& e, std::string_view where) {
    throw_php_exception(e.error(), e.message(), where);
}

// Copy and swap: the copy is finished before this object changes, and the old array leaves with
// the temporary.
OwnedArray& OwnedArray::operator=(const OwnedArray& other) {
    if (this != &other) {
        OwnedArray copy(other);
        swap(copy);
    }
    return *this;
}

void OwnedArray::reset() {
    OwnedArray empty;
    swap(empty);
}

void OwnedArray::release(zend_array* array) {
    zval value;
    ZVAL_ARR(&value, array);
    zval_ptr_dtor(&value);
}

// Reports the array to the cycle collector without adding a reference. Like the other methods, it
// relies on array_ not being null.
void OwnedArray::add_to(zend_get_gc_buffer* buffer) const {
    zval value;
    ZVAL_ARR(&value, array_);
    zend_get_gc_buffer_add_zval(buffer, &value);
}

// Takes over the caller's array on success and marks the value undefined, so that a later release
// of it does nothing. On false the value is untouched and still belongs to the caller.
bool OwnedArray::replace(zval& value) {
    if (Z_TYPE(value) != IS_ARRAY)
        return false;
    release(array_);
    array_ = Z_ARR(value);
    ZVAL_UNDEF(&value);
    separate();
    return true;
}

void OwnedArray::separate() {
    if (GC_REFCOUNT(array_) > 1 || (GC_FLAGS(array_) & IS_ARRAY_IMMUTABLE)) {
        zend_array* copy = zend_array_dup(array_);
        release(array_);
        array_ = copy;
    }
}

// Separating first keeps the write from showing in other holders of the same array. The table gets
// its own reference to the value, and the caller keeps its own. The symtable call stores a numeric
// name such as "12" under the integer key 12.
void OwnedArray::set(std::string_view name, zval* value) {
    separate();
    Z_TRY_ADDREF_P(value);
    zend_symtable_str_update(array_, name.data(), name.size(), value);
}

void OwnedArray::set(std::string_view name, std::string_view value) {
    zval text;
    ZVAL_STRINGL(&text, value.data(), value.size());
    set(name, &text);
    // The set above added the table's reference, so this drops the local one and leaves the table
    // as owner.
    zval_ptr_dtor(&text);
}

void write_int(AttrList& list, uint32_t key, int64_t value) { entry(list, key).set_int_value(value); }
void write_bool(AttrList& list, uint32_t key, bool value) { entry(list, key).set_bool_value(value); }
void write_string(AttrList& list, uint32_t key, std::string_view value) {
    entry(list, key).set_string_value(std::string(value));
}
void write_timestamp(AttrList& list, uint32_t key, const YTime::Timestamp& value) {
    google::protobuf::Timestamp* t = entry(list, key).mutable_timestamp_value();
    t->set_seconds(value.sec);
    t->set_nanos(value.nsec);
}

void write_table(AttrList& list, uint32_t key, const OwnedArray& table, const char* what) {
    // An empty table writes no entry at all, so a reader sees the key as absent.
    if (table.empty())
        return;
    // A table whose keys run 0, 1, 2... is encoded as the properties of a plain object, so that
    // it is a JSON object too; nested arrays are encoded as arrays are. The value holds its own
    // reference: jsonSerialize() may drop the table's last other one.
    zend_array* array = table.get();
    GC_ADDREF(array);
    zval value;
    bool encoded;
    // For example, the list ["a", "b"] is sent as {"0":"a","1":"b"}. The temporary object takes
    // over the reference added above, and releasing value gives it back in both branches.
    if (zend_array_is_list(array)) {
        object_and_properties_init(&value, zend_standard_class_def, array);
        encoded = to_proto_zval(entry(list, key), &value);
    } else {
        ZVAL_ARR(&value, array);
        encoded = to_proto_zval_json(entry(list, key), array);
    }
    zval_ptr_dtor(&value);
    if (!encoded) {
        // Asking for the entry already created it, so a failed encoding must remove it before the
        // error is raised.
        list.mutable_attrs()->erase(key);
        fail(::JQ::Error::InvalidArgument, fmt::format("Failed to encode the {} as JSON", what));
    }
}

bool read_table(const ProtoZVal& value, OwnedArray& table) {
    zval decoded;
    ZVAL_UNDEF(&decoded);
    const std::string& text = value.json_value();
    // Objects are decoded as arrays, nested at most 512 deep. Valid JSON that is not a table, such
    // as 5, is refused by replace, and the existing table stays as it was.
    if (php_json_decode_ex(&decoded, text.data(), text.size(), PHP_JSON_OBJECT_AS_ARRAY, 512) == SUCCESS &&
        table.replace(decoded))
        return true;
    zval_ptr_dtor(&decoded);
    return false;
}

NorvString to_norv_string(const std::string& bytes) { return NorvString(std::string_view(bytes)); }

bool is_php_date_time_initialized(zend_object* date_time) {
    return date_time != nullptr && php_date_obj_from_obj(date_time)->time != nullptr;
}

YTime::Timestamp get_timestamp_from_php_date_time(zend_object& date_time) {
    const timelib_time* time = php_date_obj_from_obj(&date_time)->time;
    if (time == nullptr)
        return {};
    // Microseconds become nanoseconds: 250000 gives 250000000. The largest, 999999, gives
    // 999999000, which fits in 32 bits.
    return {static_cast<int64_t>(time->sse), static_cast<int32_t>(time->us * 1000)};
}

bool create_php_date_time_immutable(zval& out, const YTime::Timestamp& time) {
    // A zero timestamp stands for no date, so the exact Unix epoch is also reported as false.
    if (time.sec == 0 && time.nsec == 0)
        return false;
    int64_t seconds = time.sec;
    // Rounds to the nearest microsecond, halves upward: 1499 ns gives 1 and 1500 ns gives 2. With
    // 999999500 ns the result is 1000000, which the next step carries into the seconds.
    int64_t micros = time.nsec / 1000 + (time.nsec % 1000 > 499 ? 1 : 0);
    if (micros >= 1000000) {
        // Rounded up into the next second, except at the last one there is.
        if (seconds == INT64_MAX) {
            micros = 999999;
        } else {
            micros = 0;
            ++seconds;
        }
    }
    char text[48];
    // The six-digit padding is essential: 5000 microseconds must read ".005000", as ".5000" would
    // be parsed as half a second. The longest text is 27 characters, well within the buffer.
    const auto written = fmt::format_to_n(text, sizeof(text) - 1, "{}.{:06d}", seconds, micros);
    *written.out = '\0';
    php_date_instantiate(php_date_get_immutable_ce(), &out);
    // Date errors become warnings or exceptions of the date extension: none may stay pending.
    zend_object* pending = EG(exception);
    if (!php_date_initialize(Z_PHPDATE_P(&out), text, written.size, "U.u", nullptr, PHP_DATE_INIT_CTOR)) {
        zval_ptr_dtor(&out);
        ZVAL_UNDEF(&out);
        // Clears an exception raised by the failed parse; one that was pending before the call and
        // is still current stays.
        if (EG(exception) != nullptr && EG(exception) != pending)
            zend_clear_exception();
        return false;
    }
    return true;
}

void return_date(zval* return_value, const std::optional<YTime::Timestamp>& time) {
    zval date;
    // No time, a zero time and a failed conversion all end as null for the script. On success the
    // new object's reference moves to return_value.
    if (time && create_php_date_time_immutable(date, *time))
        RETURN_COPY_VALUE(&date);
    RETURN_NULL();
}

}  // namespace NorvPHP::JQ
