/*
 * Provides the object that hides an argument's value and the tests that decide which arguments
 * need it. minit() registers the class and prepares one handler table that its instances share.
 * For a call, sensitive_params() turns the function's attributes into a bit mask, is_sensitive()
 * checks one argument against that mask, and wrap() puts the value into a new object. Scripts read
 * the value back through getValue().
 */
#include "hooks/norvphp_sensitive.h"

#include <zend_attributes.h>

#include <algorithm>

#include "core/norvphp_ini.h"
#include "core/norvphp_globals.h"
#include "norvphp_sensitive_arginfo.h"

namespace NorvPHP {

namespace {

zend_class_entry* g_class_entry = nullptr;
zend_object_handlers g_handlers;

zend_string* value_property_name() { return ZSTR_KNOWN(ZEND_STR_VALUE); }

// The dumps go through __debugInfo, which is empty; an array cast and var_export() read the
// properties themselves, private ones included, so they get none.
HashTable* properties_for(zend_object* object, zend_prop_purpose purpose) {
    if (purpose == ZEND_PROP_PURPOSE_ARRAY_CAST || purpose == ZEND_PROP_PURPOSE_VAR_EXPORT)
        return nullptr;
    return zend_std_get_properties_for(object, purpose);
}

zend_object* create_object(zend_class_entry* class_entry) {
    zend_object* object = zend_objects_new(class_entry);
    object_properties_init(object, class_entry);
    // Without this the object would keep the handlers it got from zend_objects_new(), and an array
    // cast would show the private property.
    object->handlers = &g_handlers;
    return object;
}

}  // namespace

SensitiveDataHandler::SensitiveDataHandler(Globals& globals) : globals_(globals) {}

SensitiveDataHandler::~SensitiveDataHandler() = default;

bool SensitiveDataHandler::minit(int, int) {
    g_class_entry = register_class_PallixSensitiveValue();
    if (g_class_entry == nullptr)
        return false;
    // Starts from a full copy of the standard table, so apart from the one entry changed below the
    // object behaves like a plain PHP object.
    g_handlers = std_object_handlers;
    g_handlers.get_properties_for = properties_for;
    g_class_entry->create_object = create_object;
    return true;
}

zend_class_entry* SensitiveDataHandler::class_entry() { return g_class_entry; }

namespace {

constexpr uint32_t kLastBit = 63;

}  // namespace

uint64_t SensitiveDataHandler::sensitive_params(const zend_function& function) {
    if (instance() == nullptr || function.common.attributes == nullptr)
        return 0;
    uint64_t params = 0;
    void* entry;
    ZEND_HASH_FOREACH_PTR(function.common.attributes, entry) {
        const auto* attribute = static_cast<const zend_attribute*>(entry);
        // Parameter offsets start at 1; 0 is the function's own.
        if (attribute->offset == 0 || !zend_string_equals_literal(attribute->lcname, "sensitiveparameter"))
            continue;
        // Offset 1 sets bit 0; offset 70 gives min(69, 63) and sets bit 63. Without the bound the
        // shift would exceed the width of the mask.
        params |= uint64_t{1} << std::min(attribute->offset - 1, kLastBit);
    }
    ZEND_HASH_FOREACH_END();
    return params;
}

bool SensitiveDataHandler::is_sensitive(uint64_t params, const zend_function& function, uint32_t index) {
    if (params == 0)
        return false;
    const uint32_t declared = function.common.num_args;
    // Extra arguments of a function that is not variadic belong to no declared parameter, so no
    // mark can cover them.
    if (index >= declared && !(function.common.fn_flags & ZEND_ACC_VARIADIC))
        return false;
    // The engine does not count the variadic parameter in num_args, so num_args is that
    // parameter's index. For f($a, ...$rest) it is 1, and arguments 1, 2 and 3 all test bit 1.
    const uint32_t param = std::min(index < declared ? index : declared, kLastBit);
    return (params >> param) & 1;
}

void SensitiveDataHandler::wrap(zval* out, zval* value) {
    // When no object can be made the result is null, not the bare value.
    if (g_class_entry == nullptr || object_init_ex(out, g_class_entry) != SUCCESS) {
        ZVAL_NULL(out);
        return;
    }
    // object_init_ex() does not run the constructor, so the property is written here directly.
    zend_update_property_ex(g_class_entry, Z_OBJ_P(out), value_property_name(), value);
}

// The leading :: selects the global function; without it this function would call itself.
zend_class_entry* register_class_PallixSensitiveValue() { return ::register_class_PallixSensitiveValue(); }

}  // namespace NorvPHP

ZEND_METHOD(PallixSensitiveValue, __construct) {
    zval* value = nullptr;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_ZVAL(value)
    ZEND_PARSE_PARAMETERS_END();
    zend_update_property_ex(NorvPHP::g_class_entry, Z_OBJ_P(ZEND_THIS), NorvPHP::value_property_name(), value);
}

ZEND_METHOD(PallixSensitiveValue, getValue) {
    ZEND_PARSE_PARAMETERS_NONE();
    zval unused;
    zval* value = zend_read_property_ex(NorvPHP::g_class_entry, Z_OBJ_P(ZEND_THIS), NorvPHP::value_property_name(),
                                        false, &unused);
    // A reference is unwrapped first, so the script gets the value itself.
    RETURN_COPY_DEREF(value);
}

ZEND_METHOD(PallixSensitiveValue, __debugInfo) {
    ZEND_PARSE_PARAMETERS_NONE();
    RETURN_EMPTY_ARRAY();
}
