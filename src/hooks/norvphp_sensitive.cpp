#include "hooks/norvphp_sensitive.h"

#include <zend_attributes.h>

#include "core/norvphp_ini.h"
#include "core/norvphp_globals.h"
#include "norvphp_sensitive_arginfo.h"

namespace NorvPHP {

namespace {

zend_class_entry* g_class_entry = nullptr;

zend_string* value_property_name() { return ZSTR_KNOWN(ZEND_STR_VALUE); }

}  // namespace

SensitiveDataHandler::SensitiveDataHandler(Globals& globals) : globals_(globals) {}

SensitiveDataHandler::~SensitiveDataHandler() = default;

bool SensitiveDataHandler::minit(int, int) {
    g_class_entry = register_class_PallixSensitiveValue();
    return g_class_entry != nullptr;
}

zend_class_entry* SensitiveDataHandler::class_entry() { return g_class_entry; }

bool SensitiveDataHandler::is_sensitive_param(const zend_execute_data& call, unsigned int index) const {
    const zend_function* function = call.func;
    if (function == nullptr || index >= ZEND_CALL_NUM_ARGS(&call))
        return false;
    const uint32_t declared = function->common.num_args;
    const bool variadic = (function->common.fn_flags & ZEND_ACC_VARIADIC) != 0;
    if (index >= declared && !variadic)
        return false;
    if (function->common.attributes == nullptr)
        return false;
    const uint32_t offset = index < declared ? index : declared;
    return zend_get_parameter_attribute_str(function->common.attributes, "sensitiveparameter",
                                            sizeof("sensitiveparameter") - 1, offset) != nullptr;
}

void SensitiveDataHandler::wrap(zval* out, zval* value) {
    if (g_class_entry == nullptr || object_init_ex(out, g_class_entry) != SUCCESS) {
        ZVAL_NULL(out);
        return;
    }
    zend_update_property_ex(g_class_entry, Z_OBJ_P(out), value_property_name(), value);
}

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
    RETURN_COPY_DEREF(value);
}

ZEND_METHOD(PallixSensitiveValue, __debugInfo) {
    ZEND_PARSE_PARAMETERS_NONE();
    RETURN_EMPTY_ARRAY();
}
