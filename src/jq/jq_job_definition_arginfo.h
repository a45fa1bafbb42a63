/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 4ced0db4b8faa5d425013f7db7a890e6461a165d */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_JobDefinition_getName, 0, 0, IS_STRING, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobDefinition_setName, 0, 0, Pallix\\JobQueue\\JobDefinition, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, name, IS_STRING, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob___construct, 0, 0, 1)
	ZEND_ARG_TYPE_INFO(0, url, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, method, IS_STRING, 0, "Pallix\\JobQueue\\HTTPJob::HTTP_METHOD_POST")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, contentType, IS_LONG, 0, "Pallix\\JobQueue\\HTTPJob::CONTENT_TYPE_JSON")
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_HTTPJob_getName arginfo_class_Pallix_JobQueue_JobDefinition_getName

#define arginfo_class_Pallix_JobQueue_HTTPJob_setName arginfo_class_Pallix_JobQueue_JobDefinition_setName

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_setUrl, 0, 1, Pallix\\JobQueue\\HTTPJob, 0)
	ZEND_ARG_TYPE_INFO(0, url, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_setMethod, 0, 1, Pallix\\JobQueue\\HTTPJob, 0)
	ZEND_ARG_TYPE_INFO(0, method, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_setContentType, 0, 1, Pallix\\JobQueue\\HTTPJob, 0)
	ZEND_ARG_TYPE_INFO(0, contentType, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_addHeader, 0, 2, Pallix\\JobQueue\\HTTPJob, 0)
	ZEND_ARG_TYPE_INFO(0, headerName, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_addQueryStringArgument, 0, 2, Pallix\\JobQueue\\HTTPJob, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_addBodyParam, 0, 2, Pallix\\JobQueue\\HTTPJob, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_setRawBody, 0, 1, Pallix\\JobQueue\\HTTPJob, 0)
	ZEND_ARG_TYPE_INFO(0, content, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_HTTPJob_getUrl arginfo_class_Pallix_JobQueue_JobDefinition_getName

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_getMethod, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_getContentType, 0, 0, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_HTTPJob_getHeaders, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_HTTPJob_getQueryStringArguments arginfo_class_Pallix_JobQueue_HTTPJob_getHeaders

#define arginfo_class_Pallix_JobQueue_HTTPJob_getBody arginfo_class_Pallix_JobQueue_JobDefinition_getName

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Pallix_JobQueue_CLIJob___construct, 0, 0, 1)
	ZEND_ARG_TYPE_INFO(0, command, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_CLIJob_getName arginfo_class_Pallix_JobQueue_JobDefinition_getName

#define arginfo_class_Pallix_JobQueue_CLIJob_setName arginfo_class_Pallix_JobQueue_JobDefinition_setName

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_CLIJob_setEnv, 0, 2, Pallix\\JobQueue\\CLIJob, 0)
	ZEND_ARG_TYPE_INFO(0, name, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, value, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_CLIJob_getCommand arginfo_class_Pallix_JobQueue_JobDefinition_getName

#define arginfo_class_Pallix_JobQueue_CLIJob_getEnv arginfo_class_Pallix_JobQueue_HTTPJob_getHeaders


ZEND_METHOD(Pallix_JobQueue_HTTPJob, __construct);
/* These prototypes have to precede the method tables, which take the addresses of the handlers. As
   the header is included inside extern "C", the definitions that follow in the including file get
   C linkage from here. */
ZEND_METHOD(Pallix_JobQueue_HTTPJob, getName);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, setName);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, setUrl);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, setMethod);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, setContentType);
/* The handlers for addHeader, addQueryStringArgument, addBodyParam and setEnv are generated by the
   JQ_TABLE_SETTER macro, so searching for ZEND_METHOD with these names finds no written-out body. */
ZEND_METHOD(Pallix_JobQueue_HTTPJob, addHeader);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, addQueryStringArgument);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, addBodyParam);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, setRawBody);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, getUrl);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, getMethod);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, getContentType);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, getHeaders);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, getQueryStringArguments);
ZEND_METHOD(Pallix_JobQueue_HTTPJob, getBody);
ZEND_METHOD(Pallix_JobQueue_CLIJob, __construct);
/* Same behaviour as the HTTPJob pair: the handlers of both classes forward to one static function. */
ZEND_METHOD(Pallix_JobQueue_CLIJob, getName);
ZEND_METHOD(Pallix_JobQueue_CLIJob, setName);
ZEND_METHOD(Pallix_JobQueue_CLIJob, setEnv);
ZEND_METHOD(Pallix_JobQueue_CLIJob, getCommand);
ZEND_METHOD(Pallix_JobQueue_CLIJob, getEnv);


/* Abstract entries carry a signature but no handler. The closing ZEND_FE_END is the marker at
   which the engine stops reading, so it must stay last in each of these tables. */
static const zend_function_entry class_Pallix_JobQueue_JobDefinition_methods[] = {
	ZEND_ABSTRACT_ME_WITH_FLAGS(Pallix_JobQueue_JobDefinition, getName, arginfo_class_Pallix_JobQueue_JobDefinition_getName, ZEND_ACC_PUBLIC|ZEND_ACC_ABSTRACT)
	ZEND_ABSTRACT_ME_WITH_FLAGS(Pallix_JobQueue_JobDefinition, setName, arginfo_class_Pallix_JobQueue_JobDefinition_setName, ZEND_ACC_PUBLIC|ZEND_ACC_ABSTRACT)
	ZEND_FE_END
};


/* Ties each PHP method name to its handler and its argument description. getName and setName reuse
   the descriptions of the interface through defines, so the signatures cannot drift apart from it.
   The constructor is not part of the interface, which lets the two job classes take different
   arguments. */
static const zend_function_entry class_Pallix_JobQueue_HTTPJob_methods[] = {
	ZEND_ME(Pallix_JobQueue_HTTPJob, __construct, arginfo_class_Pallix_JobQueue_HTTPJob___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, getName, arginfo_class_Pallix_JobQueue_HTTPJob_getName, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, setName, arginfo_class_Pallix_JobQueue_HTTPJob_setName, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, setUrl, arginfo_class_Pallix_JobQueue_HTTPJob_setUrl, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, setMethod, arginfo_class_Pallix_JobQueue_HTTPJob_setMethod, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, setContentType, arginfo_class_Pallix_JobQueue_HTTPJob_setContentType, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, addHeader, arginfo_class_Pallix_JobQueue_HTTPJob_addHeader, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, addQueryStringArgument, arginfo_class_Pallix_JobQueue_HTTPJob_addQueryStringArgument, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, addBodyParam, arginfo_class_Pallix_JobQueue_HTTPJob_addBodyParam, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, setRawBody, arginfo_class_Pallix_JobQueue_HTTPJob_setRawBody, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, getUrl, arginfo_class_Pallix_JobQueue_HTTPJob_getUrl, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, getMethod, arginfo_class_Pallix_JobQueue_HTTPJob_getMethod, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, getContentType, arginfo_class_Pallix_JobQueue_HTTPJob_getContentType, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, getHeaders, arginfo_class_Pallix_JobQueue_HTTPJob_getHeaders, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, getQueryStringArguments, arginfo_class_Pallix_JobQueue_HTTPJob_getQueryStringArguments, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_HTTPJob, getBody, arginfo_class_Pallix_JobQueue_HTTPJob_getBody, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};


/* Covers the interface methods plus the command and its environment. A new method needs an entry
   here as well as a handler and a prototype, or scripts cannot call it. */
static const zend_function_entry class_Pallix_JobQueue_CLIJob_methods[] = {
	ZEND_ME(Pallix_JobQueue_CLIJob, __construct, arginfo_class_Pallix_JobQueue_CLIJob___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_CLIJob, getName, arginfo_class_Pallix_JobQueue_CLIJob_getName, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_CLIJob, setName, arginfo_class_Pallix_JobQueue_CLIJob_setName, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_CLIJob, setEnv, arginfo_class_Pallix_JobQueue_CLIJob_setEnv, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_CLIJob, getCommand, arginfo_class_Pallix_JobQueue_CLIJob_getCommand, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_CLIJob, getEnv, arginfo_class_Pallix_JobQueue_CLIJob_getEnv, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};

/* Has to be called before the two class functions below, as its result is their argument.
   job_definition_minit also puts its hook on the returned entry before any class implements the
   interface. */
static zend_class_entry *register_class_Pallix_JobQueue_JobDefinition(void)
{
	/* ce is only a template on the stack. Registration copies it into a permanent entry, and
	   class_entry points to that one, so later changes must go through class_entry. */
	zend_class_entry ce, *class_entry;

	/* Joins namespace and name with a backslash. The doubled backslash in the literal is a single
	   one in the PHP name. */
	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "JobDefinition", class_Pallix_JobQueue_JobDefinition_methods);
	/* Registers an interface rather than a class, so it cannot be instantiated from a script. */
	class_entry = zend_register_internal_interface(&ce);

	return class_entry;
}

/* Expects the entry returned by the interface function and uses it without a null test. The result
   goes to HttpClass::setup, after which the class can be reached through HttpClass::ce. */
static zend_class_entry *register_class_Pallix_JobQueue_HTTPJob(zend_class_entry *class_entry_Pallix_JobQueue_JobDefinition)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "HTTPJob", class_Pallix_JobQueue_HTTPJob_methods);
	/* NULL means that there is no parent class; the link to JobDefinition is made separately
	   below. */
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* Scripts cannot extend the class. The flag is added with an or so that flags set during
	   registration survive. */
	class_entry->ce_flags |= ZEND_ACC_FINAL;
	/* The 1 is the number of interface entries that follow and must match them, as this is a
	   variable argument list. This call also triggers the interface_gets_implemented hook that
	   job_definition_minit installed. */
	zend_class_implements(class_entry, 1, class_entry_Pallix_JobQueue_JobDefinition);

	zval const_HTTP_METHOD_GET_value;
	/* The last argument asks for persistent memory. The constant belongs to a class that lives
	   across requests, so a string from request memory would be gone after the first one. */
	zend_string *const_HTTP_METHOD_GET_value_str = zend_string_init("GET", strlen("GET"), 1);
	ZVAL_STR(&const_HTTP_METHOD_GET_value, const_HTTP_METHOD_GET_value_str);
	/* sizeof counts the terminating zero, hence the minus one: "HTTP_METHOD_GET" takes 16 bytes
	   and the name has 15 characters. */
	zend_string *const_HTTP_METHOD_GET_name = zend_string_init_interned("HTTP_METHOD_GET", sizeof("HTTP_METHOD_GET") - 1, 1);
	/* The trailing NULL says that there is no doc comment. The value string is now owned by the
	   constant, which is why only the name is released afterwards. */
	zend_declare_class_constant_ex(class_entry, const_HTTP_METHOD_GET_name, &const_HTTP_METHOD_GET_value, ZEND_ACC_PUBLIC, NULL);
	/* Gives up the local reference to the name. The class keeps the constant under it. */
	zend_string_release(const_HTTP_METHOD_GET_name);

	/* This is the documented default for the constructor's method argument. The handler does not
	   read the constant but falls back to ::JQ::Job::POST by itself, so the two have to be kept in
	   step. */
	zval const_HTTP_METHOD_POST_value;
	zend_string *const_HTTP_METHOD_POST_value_str = zend_string_init("POST", strlen("POST"), 1);
	ZVAL_STR(&const_HTTP_METHOD_POST_value, const_HTTP_METHOD_POST_value_str);
	zend_string *const_HTTP_METHOD_POST_name = zend_string_init_interned("HTTP_METHOD_POST", sizeof("HTTP_METHOD_POST") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_HTTP_METHOD_POST_name, &const_HTTP_METHOD_POST_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_HTTP_METHOD_POST_name);

	/* The third method a script can choose by constant. The text is resolved by checked_method, so
	   a value changed here must still be known to that lookup. */
	zval const_HTTP_METHOD_PUT_value;
	zend_string *const_HTTP_METHOD_PUT_value_str = zend_string_init("PUT", strlen("PUT"), 1);
	ZVAL_STR(&const_HTTP_METHOD_PUT_value, const_HTTP_METHOD_PUT_value_str);
	zend_string *const_HTTP_METHOD_PUT_name = zend_string_init_interned("HTTP_METHOD_PUT", sizeof("HTTP_METHOD_PUT") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_HTTP_METHOD_PUT_name, &const_HTTP_METHOD_PUT_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_HTTP_METHOD_PUT_name);

	zval const_CONTENT_TYPE_JSON_value;
	/* A number lives inside the zval itself, so unlike the method strings it needs no persistent
	   allocation. Zero is also the value the constructor handler starts with when contentType is
	   omitted. */
	ZVAL_LONG(&const_CONTENT_TYPE_JSON_value, 0);
	zend_string *const_CONTENT_TYPE_JSON_name = zend_string_init_interned("CONTENT_TYPE_JSON", sizeof("CONTENT_TYPE_JSON") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_CONTENT_TYPE_JSON_name, &const_CONTENT_TYPE_JSON_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_CONTENT_TYPE_JSON_name);

	zval const_CONTENT_TYPE_URL_ENCODED_value;
	/* The number is cast directly to the C++ enum by checked_content_type, so it has to equal the
	   enum's value for this type. */
	ZVAL_LONG(&const_CONTENT_TYPE_URL_ENCODED_value, 1);
	zend_string *const_CONTENT_TYPE_URL_ENCODED_name = zend_string_init_interned("CONTENT_TYPE_URL_ENCODED", sizeof("CONTENT_TYPE_URL_ENCODED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_CONTENT_TYPE_URL_ENCODED_name, &const_CONTENT_TYPE_URL_ENCODED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_CONTENT_TYPE_URL_ENCODED_name);

	zval const_CONTENT_TYPE_NORV_SERVER_value;
	/* The highest accepted number. A fourth type with the value 3 would be refused by
	   checked_content_type, and from_protobuf already uses 3 for values out of range, so both
	   limits would have to change with it. */
	ZVAL_LONG(&const_CONTENT_TYPE_NORV_SERVER_value, 2);
	zend_string *const_CONTENT_TYPE_NORV_SERVER_name = zend_string_init_interned("CONTENT_TYPE_NORV_SERVER", sizeof("CONTENT_TYPE_NORV_SERVER") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_CONTENT_TYPE_NORV_SERVER_name, &const_CONTENT_TYPE_NORV_SERVER_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_CONTENT_TYPE_NORV_SERVER_name);

	/* The caller gets the entry with its interface and constants complete, so nothing has to be
	   declared on it afterwards for these. */
	return class_entry;
}

/* Follows the same steps as the HTTPJob function, without constants, because a command has neither
   method nor content type. It needs the registered interface entry too. */
static zend_class_entry *register_class_Pallix_JobQueue_CLIJob(zend_class_entry *class_entry_Pallix_JobQueue_JobDefinition)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "CLIJob", class_Pallix_JobQueue_CLIJob_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* Keeps scripts from deriving from CLIJob, so a job object is exactly one of the two known
	   classes. */
	class_entry->ce_flags |= ZEND_ACC_FINAL;
	/* Without this link a CLIJob would fail a type check against JobDefinition, although it has
	   both methods. */
	zend_class_implements(class_entry, 1, class_entry_Pallix_JobQueue_JobDefinition);

	return class_entry;
}
