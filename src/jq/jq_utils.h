#pragma once
// What every job-queue class shares: the error values and the native exception, the
// engine-object pattern (a native value in front of each PHP object), the PHP method guard,
// attribute-list writing and reading, owned engine arrays, and the date helpers.
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "NorvString.h"
#include "YException.h"
#include "YTime.h"
#include "pallix/rpc/jobqueue/v1/jobqueue.pb.h"
#include "engine/norvphp_firewall.h"
#include "engine/php_engine.h"

namespace JQ {

enum class Error : uint8_t {
    Other = 0,
    InvalidArgument = 1,
    InvalidMethod = 2,
    NotInitialized = 3,
    ServerError = 4,
    NetworkError = 6,
    Timeout = 7,
};

class Exception : public YException {
public:
    Exception(const std::string& message, Error error) : YException(message), message_(message), error_(error) {}
    Error error() const { return error_; }
    // The whole message; what() ends at a NUL byte that a PHP argument may have carried in.
    const std::string& message() const { return message_; }

private:
    std::string message_;
    Error error_;
};

struct Queue {
    enum Priority : uint8_t { PRIORITY_LOW = 0, PRIORITY_NORMAL, PRIORITY_HIGH, PRIORITY_URGENT, PRIORITY_UNSET };
    enum Status : uint8_t { RUNNING = 0, SUSPENDED, DELETED, UNKNOWN };
};

struct Job {
    enum Type : uint8_t { TYPE_HTTP = 0, TYPE_CLI = 1, TYPE_UNKNOWN = 4 };
    enum HttpMethod : uint8_t { GET = 0, POST, PUT, METHOD_UNDEFINED };
    enum HttpContentType : uint8_t { JSON = 0, URL_ENCODED, NORV_SERVER, CONTENT_TYPE_UNDEFINED };
    static constexpr uint8_t STATUS_REMOVED = 8;
    static constexpr uint8_t STATUS_UNSET = 11;
    static HttpMethod http_method_attr(std::string_view name);
};

}  // namespace JQ

namespace NorvPHP::JQ {

using AttrList = pallix::rpc::jobqueue::v1::AttrList;
using ProtoZVal = pallix::rpc::php::v1::ZVal;

// The PHP exception classes of Pallix\JobQueue\Exception.
struct Exception {
    static bool minit();
    static void register_classes();
    static zend_class_entry* get_ce(::JQ::Error error);
    static void throw_php_exception(::JQ::Error error, std::string_view message, std::string_view where);
    static void throw_php_exception(const ::JQ::Exception& e, std::string_view where);
};

// Two owning pointers to equal values, or both empty.
template <typename Pointer>
bool same_pointee(const Pointer& a, const Pointer& b) {
    return a && b ? *a == *b : a == b;
}

[[noreturn]] inline void fail(::JQ::Error error, const std::string& message) { throw ::JQ::Exception(message, error); }

// Runs a PHP method's native part behind the firewall: the job queue's own exceptions become
// their PHP exception; any other C++ exception (out of memory, the transport, protobuf, fmt) is
// logged by the firewall and becomes Pallix\JobQueue\Exception\Other. A bailout that a sandbox
// caught inside resumes in the firewall, once the native frames are gone.
template <typename Body>
void guarded(const char* where, Body&& body) noexcept {
    firewall(
        where,
        [&] {
            try {
                body();
            } catch (const ::JQ::Exception& e) {
                Exception::throw_php_exception(e, where);
            }
        },
        [&] { Exception::throw_php_exception(::JQ::Error::Other, "Unexpected internal error", where); });
}

#define JQ_WHERE(cls, method) "Pallix\\JobQueue\\" #cls "::" #method "()"

// The engine object of every job-queue class: an owning pointer to the native value, then the
// engine's object.
template <typename T>
struct PhpObj {
    T* value;
    zend_object std;
    static PhpObj* of(zend_object* obj) {
        return reinterpret_cast<PhpObj*>(reinterpret_cast<char*>(obj) - XtOffsetOf(PhpObj, std));
    }
};

// Class entry, handlers and object handlers of one PHP class whose native value is `Concrete`,
// kept behind a pointer to `Stored` (its base for job definitions and schedules).
template <typename Concrete, typename Stored = Concrete>
struct ObjectClass {
    static inline zend_class_entry* ce = nullptr;
    static inline zend_object_handlers handlers;

    static zend_object* create_object(zend_class_entry* entry) {
        auto* obj = static_cast<PhpObj<Stored>*>(zend_object_alloc(sizeof(PhpObj<Stored>), entry));
        obj->value = new (std::nothrow) Concrete();
        if (obj->value == nullptr)
            zend_error_noreturn(E_ERROR, "Pallix: out of memory");
        zend_object_std_init(&obj->std, entry);
        object_properties_init(&obj->std, entry);
        obj->std.handlers = &handlers;
        return &obj->std;
    }
    static void free_object(zend_object* object) {
        PhpObj<Stored>* obj = PhpObj<Stored>::of(object);
        delete obj->value;
        obj->value = nullptr;
        zend_object_std_dtor(object);
    }
    static zend_object* clone_object(zend_object* source) {
        zend_object* copy = create_object(source->ce);
        zend_objects_clone_members(copy, source);
        try {
            get(copy) = get(source);
        } catch (const std::exception&) {
            zend_throw_error(nullptr, "Pallix: failed to clone the object");
        }
        return copy;
    }
    // The PHP values the native value holds, so that a cycle through them is collected.
    static HashTable* get_gc(zend_object* object, zval** table, int* n) {
        zend_get_gc_buffer* buffer = zend_get_gc_buffer_create();
        PhpObj<Stored>::of(object)->value->add_to_gc(buffer);
        zend_get_gc_buffer_use(buffer, table, n);
        return object->properties;
    }
    // == holds for two objects of one class that hold the same; they are never ordered.
    static int compare(zval* a, zval* b) {
        ZEND_COMPARE_OBJECTS_FALLBACK(a, b);
        if (Z_OBJ_P(a)->ce != Z_OBJ_P(b)->ce)
            return ZEND_UNCOMPARABLE;
        return *PhpObj<Stored>::of(Z_OBJ_P(a))->value == *PhpObj<Stored>::of(Z_OBJ_P(b))->value ? 0
                                                                                               : ZEND_UNCOMPARABLE;
    }
    // cloneable false: the engine refuses clone with its usual error.
    static void setup(zend_class_entry* entry, bool cloneable = true) {
        ce = entry;
        ce->create_object = create_object;
        std::memcpy(&handlers, &std_object_handlers, sizeof(handlers));
        handlers.offset = XtOffsetOf(PhpObj<Stored>, std);
        handlers.free_obj = free_object;
        handlers.clone_obj = cloneable ? clone_object : nullptr;
        handlers.compare = compare;
        if constexpr (requires(const Stored& value, zend_get_gc_buffer* buffer) { value.add_to_gc(buffer); })
            handlers.get_gc = get_gc;
    }
    static Concrete& get(zend_object* object) { return static_cast<Concrete&>(*PhpObj<Stored>::of(object)->value); }
    static Concrete& get(zval* object) { return get(Z_OBJ_P(object)); }
    // A new PHP object that takes over `value`; false (nothing moved) when none can be made.
    static bool create_php_obj(zval& out, Concrete&& value, zend_class_entry* entry = nullptr) {
        if (object_init_ex(&out, entry != nullptr ? entry : ce) != SUCCESS)
            return false;
        get(Z_OBJ(out)).swap(value);
        return true;
    }
};

// An owned engine array; copies duplicate it. Writers separate it first, so an array shared
// with a running encoder is never changed under it.
class OwnedArray {
public:
    OwnedArray() : array_(zend_new_array(0)) {}
    OwnedArray(const OwnedArray& other) : array_(zend_array_dup(other.array_)) {}
    OwnedArray& operator=(const OwnedArray& other);
    ~OwnedArray() { release(array_); }
    void swap(OwnedArray& other) noexcept { std::swap(array_, other.array_); }
    void reset();
    // Takes over the array in `value` when it is one; false leaves the table unchanged.
    bool replace(zval& value);

    zend_array* get() const { return array_; }
    bool empty() const { return zend_hash_num_elements(array_) == 0; }
    // Sets `name` to `value` (one more reference), replacing an entry of the same name. A name
    // that reads as an integer becomes an integer key, as in any PHP array.
    void set(std::string_view name, zval* value);
    void set(std::string_view name, std::string_view value);
    // A new PHP array with the same content.
    void copy_to(zval* out) const { ZVAL_ARR(out, zend_array_dup(array_)); }
    // Hands the table to the engine's cycle collector, for an object's get_gc handler.
    void add_to(zend_get_gc_buffer* buffer) const;
    // Loosely equal content, as PHP's == compares two arrays.
    bool operator==(const OwnedArray& other) const { return zend_compare_symbol_tables(array_, other.array_) == 0; }

private:
    // Through the engine's value destructor: the cycle collector may already have emptied the
    // table (it then reads as null), and must not see it destroyed twice.
    static void release(zend_array* array);
    void separate();
    zend_array* array_;
};

// Attribute-list writers: a key written twice keeps the last value.
void write_int(AttrList& list, uint32_t key, int64_t value);
void write_bool(AttrList& list, uint32_t key, bool value);
void write_string(AttrList& list, uint32_t key, std::string_view value);
void write_timestamp(AttrList& list, uint32_t key, const YTime::Timestamp& value);
// A table as the text of a JSON object when it has elements (integer keys as names). Encoding
// failures (invalid UTF-8, recursion, a throwing jsonSerialize, a bailout inside it) throw
// InvalidArgument naming `what`; nothing partial is written.
void write_table(AttrList& list, uint32_t key, const OwnedArray& table, const char* what);
// Decodes a JSON table; true when it decoded to an array, which then replaces `table`.
bool read_table(const ProtoZVal& value, OwnedArray& table);
NorvString to_norv_string(const std::string& bytes);

// Date helpers.
bool is_php_date_time_initialized(zend_object* date_time);
YTime::Timestamp get_timestamp_from_php_date_time(zend_object& date_time);
bool create_php_date_time_immutable(zval& out, const YTime::Timestamp& time);
// A DateTimeImmutable of `time` into return_value, or null when none can be made.
void return_date(zval* return_value, const std::optional<YTime::Timestamp>& time);

}  // namespace NorvPHP::JQ
