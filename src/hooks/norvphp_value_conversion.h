#pragma once
// PHP values as the php.v1 messages ZVal, NorvArray and NorvArrayElement.
#include "pallix/rpc/php/v1/php.pb.h"
#include "engine/php_engine.h"

#include <string>

namespace NorvPHP {

// Arrays nested deeper than this are not followed: such a value is left without a case.
constexpr int kMaxConversionDepth = 128;

// Fills out from value (replacing what it held): null, bool, integer, double, string, array;
// objects as their JSON text, resources as "{}"; undefined values and references give no case.
// False when part of the value could not be converted (an object that does not encode, nesting
// past the bound): that part is left without a case, never as partial text.
bool to_proto_zval(pallix::rpc::php::v1::ZVal& out, zval* value);
// The engine's JSON text of value into out; false when the encoder failed. jsonSerialize() is
// user code: it runs in the sandbox (no exception left behind, error_get_last() kept, the hooks
// quiet), with its output discarded and json_last_error() as the script last saw it.
bool encode_json(zval* value, std::string& out);
// Appends one element per element of array, in order.
bool to_proto_norv_array(pallix::rpc::php::v1::NorvArray& out, zend_array* array);
// out = the array's JSON text; cleared when the array does not encode.
bool to_proto_zval_json(pallix::rpc::php::v1::ZVal& out, zend_array* array);

}  // namespace NorvPHP
