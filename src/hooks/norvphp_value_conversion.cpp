/*
 * Turns PHP values into protobuf messages, as typed fields where possible and as JSON text for
 * objects. convert() and convert_array() call each other to walk nested arrays and pass along a
 * depth that bounds the recursion. A failure clears only the value it concerns; the false result
 * travels up while the remaining elements are still converted. Encoding an object can run script
 * code, so encode_json() isolates that step and puts the JSON error state back.
 */
#include "hooks/norvphp_value_conversion.h"

#include "engine/php_engine.h"
#include <main/php_output.h>

#include "YLogger.h"
#include "engine/norvphp_sandbox.h"

namespace NorvPHP {

namespace {

using pallix::rpc::php::v1::NorvArray;
using pallix::rpc::php::v1::ZVal;

bool set_json(ZVal& out, zval* value) {
    std::string text;
    if (!encode_json(value, text)) {
        out.Clear();
        return false;
    }
    // An encoder that succeeds without producing text still has to yield valid JSON, hence the
    // empty object.
    out.set_json_value(text.empty() ? "{}" : std::move(text));
    return true;
}

bool convert_array(NorvArray& out, zend_array* array, int depth);

bool convert(ZVal& out, zval* value, int depth) {
    switch (Z_TYPE_P(value)) {
        case IS_NULL:
            out.set_null_value(google::protobuf::NULL_VALUE);
            return true;
        case IS_FALSE:
            out.set_bool_value(false);
            return true;
        case IS_TRUE:
            out.set_bool_value(true);
            return true;
        case IS_LONG:
            out.set_int_value(Z_LVAL_P(value));
            return true;
        case IS_DOUBLE:
            out.set_double_value(Z_DVAL_P(value));
            return true;
        case IS_STRING:
            out.set_string_value(Z_STRVAL_P(value), Z_STRLEN_P(value));
            return true;
        case IS_ARRAY:
            // The outermost array is seen at depth 0 and an array directly inside it at depth 1.
            // So 128 nested levels convert, and the 129th, met at depth 128, is refused.
            if (depth >= kMaxConversionDepth) {
                out.Clear();
                return false;
            }
            // mutable_array_value() selects the array case, so an empty PHP array arrives as an
            // empty array and not as a value without a case.
            out.mutable_array_value()->Clear();
            return convert_array(*out.mutable_array_value(), Z_ARRVAL_P(value), depth + 1);
        case IS_OBJECT:
            return set_json(out, value);
        case IS_RESOURCE:
            // The encoder cannot render a resource; it travels as an empty object.
            out.set_json_value("{}");
            return true;
        default:
            // Undefined values and references end up here. They count as success, so they do not
            // mark the surrounding array as incomplete.
            out.Clear();
            return true;
    }
}

bool convert_array(NorvArray& out, zend_array* array, int depth) {
    bool complete = true;
    zend_ulong index;
    zend_string* key;
    zval* value;
    // A packed array stores bare values and no keys, a layout that the map loop below cannot read.
    if (HT_IS_PACKED(array)) {
        ZEND_HASH_PACKED_FOREACH_KEY_VAL(array, index, value) {
            auto* element = out.add_elements();
            element->set_int_key(static_cast<int64_t>(index));
            // The &= form still calls convert() after an earlier failure; a short-circuiting &&
            // would leave later elements empty.
            complete &= convert(*element->mutable_value(), value, depth);
        }
        ZEND_HASH_FOREACH_END();
        return complete;
    }
    ZEND_HASH_MAP_FOREACH_KEY_VAL(array, index, key, value) {
        auto* element = out.add_elements();
        // The engine holds integer keys unsigned, so the cast is what turns 18446744073709551615
        // back into -1.
        if (key != nullptr)
            element->set_string_key(ZSTR_VAL(key), ZSTR_LEN(key));
        else
            element->set_int_key(static_cast<int64_t>(index));
        complete &= convert(*element->mutable_value(), value, depth);
    }
    ZEND_HASH_FOREACH_END();
    return complete;
}

}  // namespace

bool encode_json(zval* value, std::string& out) {
    smart_str buffer = {};
    const php_json_error_code saved_error = JSON_G(error_code);
    bool encoded = false;
    {
        Sandbox sandbox;
        const bool buffered = php_output_start_default() == SUCCESS;
        // The exception is checked inside the sandbox, which leaves none behind. A throwing
        // jsonSerialize() thus counts as a failure.
        const bool finished = sandbox.run([&] {
            encoded = php_json_encode_ex(&buffer, value, 0, PHP_JSON_PARSER_DEFAULT_DEPTH) == SUCCESS &&
                      EG(exception) == nullptr;
        });
        // Discarding without having started a buffer would throw away one that belongs to the
        // script.
        if (buffered && finished)
            php_output_discard();
    }
    if (encoded && buffer.s != nullptr)
        out.assign(ZSTR_VAL(buffer.s), ZSTR_LEN(buffer.s));
    // The log needs the encoder's own error code, so the saved code is put back only after this.
    if (!encoded)
        YLOG(YLogger::DEBUG, "JSON encoding failed with error {}", static_cast<int>(JSON_G(error_code)));
    smart_str_free(&buffer);
    JSON_G(error_code) = saved_error;
    return encoded;
}


bool to_proto_zval(ZVal& out, zval* value) {
    out.Clear();
    return value != nullptr && convert(out, value, 0);
}

// Starts at 1 because the array itself is the first level, the same depth convert() passes on for
// an outermost array. A null array adds nothing and counts as success.
bool to_proto_norv_array(NorvArray& out, zend_array* array) { return array == nullptr || convert_array(out, array, 1); }

bool to_proto_zval_json(ZVal& out, zend_array* array) {
    zval value;
    // Borrows the array: no reference is added here, so none has to be released.
    ZVAL_ARR(&value, array);
    return set_json(out, &value);
}

}  // namespace NorvPHP
