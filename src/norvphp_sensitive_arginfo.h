/* Arginfo of norvphp_sensitive.stub.php. */

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_PallixSensitiveValue___construct, 0, 0, 1)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_PallixSensitiveValue_getValue, 0, 0, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_PallixSensitiveValue___debugInfo, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_METHOD(PallixSensitiveValue, __construct);
ZEND_METHOD(PallixSensitiveValue, getValue);
ZEND_METHOD(PallixSensitiveValue, __debugInfo);

static const zend_function_entry class_PallixSensitiveValue_methods[] = {
	ZEND_ME(PallixSensitiveValue, __construct, arginfo_class_PallixSensitiveValue___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(PallixSensitiveValue, getValue, arginfo_class_PallixSensitiveValue_getValue, ZEND_ACC_PUBLIC)
	ZEND_ME(PallixSensitiveValue, __debugInfo, arginfo_class_PallixSensitiveValue___debugInfo, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};

static zend_class_entry *register_class_PallixSensitiveValue(void)
{
	zend_class_entry ce, *class_entry;

	INIT_CLASS_ENTRY(ce, "PallixSensitiveValue", class_PallixSensitiveValue_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* No class can extend this one, no undeclared property can be added to its objects, and
	   serialize() and unserialize() refuse them. */
	class_entry->ce_flags |= ZEND_ACC_FINAL|ZEND_ACC_NO_DYNAMIC_PROPERTIES|ZEND_ACC_NOT_SERIALIZABLE;

	zval property_value_default_value;
	/* A readonly property may not have a default value; undefined leaves it uninitialized, so
	   reading it before the first write throws an Error. */
	ZVAL_UNDEF(&property_value_default_value);
	/* The last argument, 1, asks for persistent memory: the class is internal and its property
	   names must outlast the request. */
	zend_string *property_value_name = zend_string_init("value", sizeof("value") - 1, 1);
	zend_declare_typed_property(class_entry, property_value_name, &property_value_default_value, ZEND_ACC_PRIVATE|ZEND_ACC_READONLY, NULL, (zend_type) ZEND_TYPE_INIT_MASK(MAY_BE_ANY));
	/* Gives back the reference that zend_string_init created; the declared property does not
	   depend on it. */
	zend_string_release(property_value_name);

	return class_entry;
}
