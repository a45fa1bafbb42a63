#pragma once
// What code tracing reads from the engine: PHP values written into records, the engine's
// classes and functions read back at upload, and engine strings held until the upload.
#include "codetrace/lib/code_trace_checkpoint.h"
#include "codetrace/lib/code_trace_dump.h"
#include "codetrace/lib/code_trace_text_keeper.h"
#include "engine/php_engine.h"

namespace CT {

struct ZendStringTraits {
    static const char* chars(zend_string* s) { return ZSTR_VAL(s); }
    static void retain(zend_string* s) { zend_string_addref(s); }
    static void release(zend_string* s) { zend_string_release(s); }
};

// Holds request strings; interned strings live as long as the request anyway and are not held.
class EngineTextKeeper {
public:
    const char* keep(zend_string* s) noexcept {
        if (s == nullptr || ZSTR_IS_INTERNED(s))
            return s != nullptr ? ZSTR_VAL(s) : nullptr;
        // Most records of a run name the file of the record before.
        if (s == last_)
            return ZSTR_VAL(s);
        const char* chars = keeper_.keep(s);
        if (chars != nullptr)
            last_ = s;
        return chars;
    }
    size_t size() const { return keeper_.size(); }
    void clear() {
        last_ = nullptr;
        keeper_.clear();
    }

private:
    TextKeeper<zend_string, ZendStringTraits> keeper_;
    zend_string* last_ = nullptr;
};

// Writes one PHP value (its own type, never dereferenced); the helper carries the element budget
// and the depth of the top-level value that it belongs to. Scalars are written inline: most
// arguments and return values are.
bool put_compound_zval(Checkpoint::Base& cp, const zval* value, Checkpoint::ArrayHelper& helper,
                       const RecordOptions& options);
inline bool put_zval(Checkpoint::Base& cp, const zval* value, Checkpoint::ArrayHelper& helper,
                     const RecordOptions& options) {
    if (value == nullptr)
        return Checkpoint::put_value_type(cp, ValueType::UNDEF);
    switch (Z_TYPE_P(value)) {
    case IS_LONG:
        return Checkpoint::put_long(cp, Z_LVAL_P(value));
    case IS_DOUBLE:
        return Checkpoint::put_double(cp, Z_DVAL_P(value));
    case IS_STRING:
        return Checkpoint::put_string(cp, Z_STRVAL_P(value), Z_STRLEN_P(value), options);
    case IS_ARRAY:
    case IS_OBJECT:
    case IS_RESOURCE:
        return put_compound_zval(cp, value, helper, options);
    default:
        // Undefined, null, booleans: the type alone; references and the engine's inner types
        // carry nothing more.
        return Checkpoint::put_value_type(cp, static_cast<uint8_t>(Z_TYPE_P(value)));
    }
}

// The engine's classes and functions behind the addresses recorded during the request.
class EngineObjects final : public Dump::ObjectSource {
public:
    Dump::ClassInfo class_info(const void* class_entry) const override;
    Dump::FunctionInfo function_info(const void* function) const override;
};

// The engine's memory usage, as records store it.
uint64_t engine_memory_usage();

}  // namespace CT
