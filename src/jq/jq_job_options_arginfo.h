/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 1038dbc2a0f5358839b0e9cdc2d335aff9a7bf3c */

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Pallix_JobQueue_JobOptions___construct, 0, 0, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, priority, IS_LONG, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, timeout, IS_LONG, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, allowedRetries, IS_LONG, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, retryWaitTime, IS_LONG, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, persistOutput, IS_LONG, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, validateSsl, _IS_BOOL, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, retryAlgorithm, IS_LONG, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, maxRetryWaitTime, IS_LONG, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_JobOptions_getPriority, 0, 0, IS_LONG, 1)
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_JobOptions_getTimeout arginfo_class_Pallix_JobQueue_JobOptions_getPriority

#define arginfo_class_Pallix_JobQueue_JobOptions_getAllowedRetries arginfo_class_Pallix_JobQueue_JobOptions_getPriority

#define arginfo_class_Pallix_JobQueue_JobOptions_getRetryWaitTime arginfo_class_Pallix_JobQueue_JobOptions_getPriority

#define arginfo_class_Pallix_JobQueue_JobOptions_getMaxRetryWaitTime arginfo_class_Pallix_JobQueue_JobOptions_getPriority

#define arginfo_class_Pallix_JobQueue_JobOptions_getRetryAlgorithm arginfo_class_Pallix_JobQueue_JobOptions_getPriority

#define arginfo_class_Pallix_JobQueue_JobOptions_getPersistOutput arginfo_class_Pallix_JobQueue_JobOptions_getPriority

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_JobOptions_willValidateSsl, 0, 0, _IS_BOOL, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobOptions_setPriority, 0, 1, Pallix\\JobQueue\\JobOptions, 0)
	ZEND_ARG_TYPE_INFO(0, priority, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobOptions_setTimeout, 0, 1, Pallix\\JobQueue\\JobOptions, 0)
	ZEND_ARG_TYPE_INFO(0, seconds, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobOptions_setAllowedRetries, 0, 1, Pallix\\JobQueue\\JobOptions, 0)
	ZEND_ARG_TYPE_INFO(0, retries, IS_LONG, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_JobOptions_setRetryWaitTime arginfo_class_Pallix_JobQueue_JobOptions_setTimeout

#define arginfo_class_Pallix_JobQueue_JobOptions_setMaxRetryWaitTime arginfo_class_Pallix_JobQueue_JobOptions_setTimeout

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobOptions_setRetryAlgorithm, 0, 1, Pallix\\JobQueue\\JobOptions, 0)
	ZEND_ARG_TYPE_INFO(0, algorithm, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobOptions_setPersistOutput, 0, 1, Pallix\\JobQueue\\JobOptions, 0)
	ZEND_ARG_TYPE_INFO(0, persist, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobOptions_validateSsl, 0, 1, Pallix\\JobQueue\\JobOptions, 0)
	ZEND_ARG_TYPE_INFO(0, validate, _IS_BOOL, 0)
ZEND_END_ARG_INFO()


ZEND_METHOD(Pallix_JobQueue_JobOptions, __construct);
/* The getters for integer options all use the getPriority arginfo block, six of them through a
   macro alias: no parameters and a nullable int return. Editing that one block changes the
   signature that reflection reports for each of them, so a getter that needs another type must
   first get a block of its own. */
ZEND_METHOD(Pallix_JobQueue_JobOptions, getPriority);
ZEND_METHOD(Pallix_JobQueue_JobOptions, getTimeout);
ZEND_METHOD(Pallix_JobQueue_JobOptions, getAllowedRetries);
ZEND_METHOD(Pallix_JobQueue_JobOptions, getRetryWaitTime);
ZEND_METHOD(Pallix_JobQueue_JobOptions, getMaxRetryWaitTime);
ZEND_METHOD(Pallix_JobQueue_JobOptions, getRetryAlgorithm);
ZEND_METHOD(Pallix_JobQueue_JobOptions, getPersistOutput);
/* Has its own arginfo block because its return type is a nullable bool; null is a permitted third
   answer beside true and false. */
ZEND_METHOD(Pallix_JobQueue_JobOptions, willValidateSsl);
/* Each setter declares one required, non-null argument and a non-null JobOptions return, so the
   implementation must hand back an object for call chaining. Null is accepted by the constructor's
   parameters but not by the setters, so an option cannot be set back to null through them. */
ZEND_METHOD(Pallix_JobQueue_JobOptions, setPriority);
ZEND_METHOD(Pallix_JobQueue_JobOptions, setTimeout);
ZEND_METHOD(Pallix_JobQueue_JobOptions, setAllowedRetries);
/* This setter and setMaxRetryWaitTime borrow the arginfo of setTimeout, so their parameter is also
   called $seconds. PHP callers that use named arguments depend on that name. */
ZEND_METHOD(Pallix_JobQueue_JobOptions, setRetryWaitTime);
ZEND_METHOD(Pallix_JobQueue_JobOptions, setMaxRetryWaitTime);
ZEND_METHOD(Pallix_JobQueue_JobOptions, setRetryAlgorithm);
ZEND_METHOD(Pallix_JobQueue_JobOptions, setPersistOutput);
/* Despite its name this is a setter: it takes a required bool and returns JobOptions. The matching
   reader is willValidateSsl. */
ZEND_METHOD(Pallix_JobQueue_JobOptions, validateSsl);


/* Binds each PHP method name to its C handler and its arginfo. The handlers have to be declared
   above, since the table takes their addresses. The engine walks the entries until it meets the
   ZEND_FE_END sentinel, so new methods go before it. A method needs its prototype, its arginfo and
   its row here to be callable from PHP. */
static const zend_function_entry class_Pallix_JobQueue_JobOptions_methods[] = {
	ZEND_ME(Pallix_JobQueue_JobOptions, __construct, arginfo_class_Pallix_JobQueue_JobOptions___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, getPriority, arginfo_class_Pallix_JobQueue_JobOptions_getPriority, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, getTimeout, arginfo_class_Pallix_JobQueue_JobOptions_getTimeout, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, getAllowedRetries, arginfo_class_Pallix_JobQueue_JobOptions_getAllowedRetries, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, getRetryWaitTime, arginfo_class_Pallix_JobQueue_JobOptions_getRetryWaitTime, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, getMaxRetryWaitTime, arginfo_class_Pallix_JobQueue_JobOptions_getMaxRetryWaitTime, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, getRetryAlgorithm, arginfo_class_Pallix_JobQueue_JobOptions_getRetryAlgorithm, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, getPersistOutput, arginfo_class_Pallix_JobQueue_JobOptions_getPersistOutput, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, willValidateSsl, arginfo_class_Pallix_JobQueue_JobOptions_willValidateSsl, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, setPriority, arginfo_class_Pallix_JobQueue_JobOptions_setPriority, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, setTimeout, arginfo_class_Pallix_JobQueue_JobOptions_setTimeout, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, setAllowedRetries, arginfo_class_Pallix_JobQueue_JobOptions_setAllowedRetries, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, setRetryWaitTime, arginfo_class_Pallix_JobQueue_JobOptions_setRetryWaitTime, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, setMaxRetryWaitTime, arginfo_class_Pallix_JobQueue_JobOptions_setMaxRetryWaitTime, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, setRetryAlgorithm, arginfo_class_Pallix_JobQueue_JobOptions_setRetryAlgorithm, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, setPersistOutput, arginfo_class_Pallix_JobQueue_JobOptions_setPersistOutput, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobOptions, validateSsl, arginfo_class_Pallix_JobQueue_JobOptions_validateSsl, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};

/* Creates the PHP class and its integer constants, then hands the class entry to the caller. It is
   meant to run once at module startup, because internal classes and their constants live as long
   as the process and not just for one request. The method table must be complete by then, as
   registration reads it. */
static zend_class_entry *register_class_Pallix_JobQueue_JobOptions(void)
{
	/* The local ce is only a template on the stack. Registration copies it into permanent storage
	   and returns that copy, so later changes must go through class_entry; writing to ce after the
	   call would have no effect. */
	zend_class_entry ce, *class_entry;

	/* The macro joins namespace and class name with a backslash, and the doubled backslash is C
	   escaping, so PHP sees Pallix\JobQueue\JobOptions. */
	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "JobOptions", class_Pallix_JobQueue_JobOptions_methods);
	/* The NULL argument means that the class has no parent. */
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* The flag is ORed in so that flags already set during registration survive. Being final, the
	   class cannot be extended by PHP code. */
	class_entry->ce_flags |= ZEND_ACC_FINAL;

	/* Every constant below follows the same four steps: fill a zval, create the name, declare the
	   constant, release the name. The zval may sit on the stack because a plain integer owns no
	   memory. */
	zval const_PRIORITY_LOW_value;
	/* The priorities run from 0 to 3 without gaps. The check for queue priorities in jq_queue.cpp
	   accepts just this range, so adding a level here means widening that check too. */
	ZVAL_LONG(&const_PRIORITY_LOW_value, 0);
	/* Subtracting 1 from sizeof drops the terminating NUL: "PRIORITY_LOW" occupies 13 bytes but
	   has length 12. The last argument asks for persistent memory, which the name needs because
	   the class outlives single requests. */
	zend_string *const_PRIORITY_LOW_name = zend_string_init_interned("PRIORITY_LOW", sizeof("PRIORITY_LOW") - 1, 1);
	/* The trailing NULL stands for the doc comment, which is absent. */
	zend_declare_class_constant_ex(class_entry, const_PRIORITY_LOW_name, &const_PRIORITY_LOW_value, ZEND_ACC_PUBLIC, NULL);
	/* Gives up the local reference to the name. The class keeps what it needs, so the name must
	   not be used after this point. */
	zend_string_release(const_PRIORITY_LOW_name);

	zval const_PRIORITY_NORMAL_value;
	ZVAL_LONG(&const_PRIORITY_NORMAL_value, 1);
	zend_string *const_PRIORITY_NORMAL_name = zend_string_init_interned("PRIORITY_NORMAL", sizeof("PRIORITY_NORMAL") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PRIORITY_NORMAL_name, &const_PRIORITY_NORMAL_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_PRIORITY_NORMAL_name);

	zval const_PRIORITY_HIGH_value;
	/* Larger numbers mean higher priority, so the order of the values carries meaning and not just
	   their distinctness. */
	ZVAL_LONG(&const_PRIORITY_HIGH_value, 2);
	zend_string *const_PRIORITY_HIGH_name = zend_string_init_interned("PRIORITY_HIGH", sizeof("PRIORITY_HIGH") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PRIORITY_HIGH_name, &const_PRIORITY_HIGH_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_PRIORITY_HIGH_name);

	zval const_PRIORITY_URGENT_value;
	/* This is the top of the range: 3 passes the queue priority check and 4 is refused there. */
	ZVAL_LONG(&const_PRIORITY_URGENT_value, 3);
	zend_string *const_PRIORITY_URGENT_name = zend_string_init_interned("PRIORITY_URGENT", sizeof("PRIORITY_URGENT") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PRIORITY_URGENT_name, &const_PRIORITY_URGENT_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_PRIORITY_URGENT_name);

	zval const_RETRY_DELAY_FIXED_value;
	/* A second family starts again at 0, so RETRY_DELAY_FIXED and PRIORITY_LOW are the same
	   integer. The declared parameter types are plain int and cannot tell the families apart;
	   mixing them up raises no type error. */
	ZVAL_LONG(&const_RETRY_DELAY_FIXED_value, 0);
	zend_string *const_RETRY_DELAY_FIXED_name = zend_string_init_interned("RETRY_DELAY_FIXED", sizeof("RETRY_DELAY_FIXED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_RETRY_DELAY_FIXED_name, &const_RETRY_DELAY_FIXED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_RETRY_DELAY_FIXED_name);

	zval const_RETRY_DELAY_LINEAR_BACKOFF_value;
	ZVAL_LONG(&const_RETRY_DELAY_LINEAR_BACKOFF_value, 1);
	zend_string *const_RETRY_DELAY_LINEAR_BACKOFF_name = zend_string_init_interned("RETRY_DELAY_LINEAR_BACKOFF", sizeof("RETRY_DELAY_LINEAR_BACKOFF") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_RETRY_DELAY_LINEAR_BACKOFF_name, &const_RETRY_DELAY_LINEAR_BACKOFF_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_RETRY_DELAY_LINEAR_BACKOFF_name);

	zval const_RETRY_DELAY_EXPONENTIAL_BACKOFF_value;
	/* PHP code may have stored the number instead of the constant's name, so renumbering this
	   family would change the meaning of such values. */
	ZVAL_LONG(&const_RETRY_DELAY_EXPONENTIAL_BACKOFF_value, 2);
	zend_string *const_RETRY_DELAY_EXPONENTIAL_BACKOFF_name = zend_string_init_interned("RETRY_DELAY_EXPONENTIAL_BACKOFF", sizeof("RETRY_DELAY_EXPONENTIAL_BACKOFF") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_RETRY_DELAY_EXPONENTIAL_BACKOFF_name, &const_RETRY_DELAY_EXPONENTIAL_BACKOFF_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_RETRY_DELAY_EXPONENTIAL_BACKOFF_name);

	zval const_RETRY_DELAY_EXPONENTIAL_JITTER_value;
	ZVAL_LONG(&const_RETRY_DELAY_EXPONENTIAL_JITTER_value, 3);
	zend_string *const_RETRY_DELAY_EXPONENTIAL_JITTER_name = zend_string_init_interned("RETRY_DELAY_EXPONENTIAL_JITTER", sizeof("RETRY_DELAY_EXPONENTIAL_JITTER") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_RETRY_DELAY_EXPONENTIAL_JITTER_name, &const_RETRY_DELAY_EXPONENTIAL_JITTER_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_RETRY_DELAY_EXPONENTIAL_JITTER_name);

	zval const_RETRY_DELAY_DECORRELATED_JITTER_value;
	/* The retry family reaches 4, one more than the priorities, so a range check written for one
	   family does not fit the other. */
	ZVAL_LONG(&const_RETRY_DELAY_DECORRELATED_JITTER_value, 4);
	zend_string *const_RETRY_DELAY_DECORRELATED_JITTER_name = zend_string_init_interned("RETRY_DELAY_DECORRELATED_JITTER", sizeof("RETRY_DELAY_DECORRELATED_JITTER") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_RETRY_DELAY_DECORRELATED_JITTER_name, &const_RETRY_DELAY_DECORRELATED_JITTER_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_RETRY_DELAY_DECORRELATED_JITTER_name);

	zval const_PERSIST_OUTPUT_NO_value;
	/* The third family also begins at 0. The option is declared as int and not bool because it has
	   three settings. */
	ZVAL_LONG(&const_PERSIST_OUTPUT_NO_value, 0);
	zend_string *const_PERSIST_OUTPUT_NO_name = zend_string_init_interned("PERSIST_OUTPUT_NO", sizeof("PERSIST_OUTPUT_NO") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PERSIST_OUTPUT_NO_name, &const_PERSIST_OUTPUT_NO_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_PERSIST_OUTPUT_NO_name);

	zval const_PERSIST_OUTPUT_YES_value;
	ZVAL_LONG(&const_PERSIST_OUTPUT_YES_value, 1);
	zend_string *const_PERSIST_OUTPUT_YES_name = zend_string_init_interned("PERSIST_OUTPUT_YES", sizeof("PERSIST_OUTPUT_YES") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PERSIST_OUTPUT_YES_name, &const_PERSIST_OUTPUT_YES_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_PERSIST_OUTPUT_YES_name);

	zval const_PERSIST_OUTPUT_ERROR_value;
	/* This is the setting that a bool could not express beside NO as 0 and YES as 1. Code that
	   tests the option only for being non-zero would treat it like YES. */
	ZVAL_LONG(&const_PERSIST_OUTPUT_ERROR_value, 2);
	zend_string *const_PERSIST_OUTPUT_ERROR_name = zend_string_init_interned("PERSIST_OUTPUT_ERROR", sizeof("PERSIST_OUTPUT_ERROR") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PERSIST_OUTPUT_ERROR_name, &const_PERSIST_OUTPUT_ERROR_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_PERSIST_OUTPUT_ERROR_name);

	/* The caller needs this pointer to attach object handlers or to check argument types against
	   the class. */
	return class_entry;
}
