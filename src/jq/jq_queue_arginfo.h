/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 10a1973af384b1b45f3c306f3eea970c46e6c564 */

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Pallix_JobQueue_QueueDefinition___construct, 0, 0, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, priority, IS_LONG, 1, "null")
	ZEND_ARG_OBJ_INFO_WITH_DEFAULT_VALUE(0, defaultJobOptions, Pallix\\JobQueue\\JobOptions, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_QueueDefinition_getPriority, 0, 0, IS_LONG, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_QueueDefinition_getDefaultJobOptions, 0, 0, Pallix\\JobQueue\\JobOptions, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_QueueDefinition_setPriority, 0, 1, Pallix\\JobQueue\\QueueDefinition, 0)
	ZEND_ARG_TYPE_INFO(0, priority, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_QueueDefinition_setDefaultJobOptions, 0, 1, Pallix\\JobQueue\\QueueDefinition, 0)
	ZEND_ARG_OBJ_INFO(0, defaultJobOptions, Pallix\\JobQueue\\JobOptions, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_getName, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_getId, 0, 0, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_getDefinition, 0, 0, Pallix\\JobQueue\\QueueDefinition, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_Queue_getStatus arginfo_class_Pallix_JobQueue_Queue_getId

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_refresh, 0, 0, IS_VOID, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_suspend, 0, 0, IS_VOID, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, timeout, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_Queue_resume arginfo_class_Pallix_JobQueue_Queue_suspend

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_getJobs, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_getJobsByName, 0, 1, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, name, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_getJob, 0, 1, Pallix\\JobQueue\\Job, 0)
	ZEND_ARG_TYPE_INFO(0, id, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_scheduleJob, 0, 1, Pallix\\JobQueue\\Job, 0)
	ZEND_ARG_OBJ_INFO(0, job, Pallix\\JobQueue\\JobDefinition, 0)
	ZEND_ARG_OBJ_INFO_WITH_DEFAULT_VALUE(0, schedule, Pallix\\JobQueue\\Schedule, 1, "null")
	ZEND_ARG_OBJ_INFO_WITH_DEFAULT_VALUE(0, jobOptions, Pallix\\JobQueue\\JobOptions, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Queue_cancelJob, 0, 1, IS_VOID, 0)
	ZEND_ARG_OBJ_TYPE_MASK(0, job, Pallix\\JobQueue\\Job, MAY_BE_LONG, NULL)
ZEND_END_ARG_INFO()


ZEND_METHOD(Pallix_JobQueue_QueueDefinition, __construct);
/* Declared nullable, matching the constructor, whose priority argument defaults to null: null is a
   legal result and differs from 0, which is PRIORITY_LOW. Code that tests the priority must keep
   those two apart. */
ZEND_METHOD(Pallix_JobQueue_QueueDefinition, getPriority);
ZEND_METHOD(Pallix_JobQueue_QueueDefinition, getDefaultJobOptions);
/* The argument is a plain int, not a nullable one, so by the declared signatures a priority can
   start as null through the constructor but cannot be set back to null here. The declared
   QueueDefinition result lets calls be chained. */
ZEND_METHOD(Pallix_JobQueue_QueueDefinition, setPriority);
/* Follows the same pattern as setPriority: the constructor accepts null for the options, while
   this setter's signature requires a JobOptions object. */
ZEND_METHOD(Pallix_JobQueue_QueueDefinition, setDefaultJobOptions);
ZEND_METHOD(Pallix_JobQueue_Queue, getName);
ZEND_METHOD(Pallix_JobQueue_Queue, getId);
ZEND_METHOD(Pallix_JobQueue_Queue, getDefinition);
/* Shares the arg info of getId through a #define, because both take no argument and return a
   non-null int. A change to that one block changes the reflected signature of both methods. */
ZEND_METHOD(Pallix_JobQueue_Queue, getStatus);
ZEND_METHOD(Pallix_JobQueue_Queue, refresh);
/* The timeout is optional, with "0" as its declared default. That text serves reflection and
   skipped named arguments; when the argument is simply left off, the handler's own C variable must
   already hold the same default, so the two have to be changed together. */
ZEND_METHOD(Pallix_JobQueue_Queue, suspend);
/* An alias of suspend's arg info, so it also takes an optional int timeout with default 0 and
   returns void. Giving either method a different parameter means splitting the alias. */
ZEND_METHOD(Pallix_JobQueue_Queue, resume);
ZEND_METHOD(Pallix_JobQueue_Queue, getJobs);
/* Unlike getJobs, this one has a required argument, the name. Both are declared to return an array
   and not null, so an empty result has to be an empty array. */
ZEND_METHOD(Pallix_JobQueue_Queue, getJobsByName);
/* The declared result is a non-null Job, so a lookup that finds nothing cannot be reported by
   returning null. */
ZEND_METHOD(Pallix_JobQueue_Queue, getJob);
/* One argument is required, the job definition. The schedule and the job options are nullable and
   default to null, so a handler has to accept both an omitted argument and an explicit null. */
ZEND_METHOD(Pallix_JobQueue_Queue, scheduleJob);
/* Takes the union Job|int, written as a class name plus the MAY_BE_LONG mask. Arg info describes
   the parameter but does not parse it, so the handler has to tell the object and the number apart
   itself. */
ZEND_METHOD(Pallix_JobQueue_Queue, cancelJob);


/* Ties each script-visible method name to its handler and arg info. ZEND_FE_END is the empty entry
   at which registration stops reading; without it the engine would run past the end of the array. */
static const zend_function_entry class_Pallix_JobQueue_QueueDefinition_methods[] = {
	ZEND_ME(Pallix_JobQueue_QueueDefinition, __construct, arginfo_class_Pallix_JobQueue_QueueDefinition___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_QueueDefinition, getPriority, arginfo_class_Pallix_JobQueue_QueueDefinition_getPriority, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_QueueDefinition, getDefaultJobOptions, arginfo_class_Pallix_JobQueue_QueueDefinition_getDefaultJobOptions, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_QueueDefinition, setPriority, arginfo_class_Pallix_JobQueue_QueueDefinition_setPriority, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_QueueDefinition, setDefaultJobOptions, arginfo_class_Pallix_JobQueue_QueueDefinition_setDefaultJobOptions, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};


/* The handlers and arg info of Queue. There is no __construct entry, so the class declares no
   constructor of its own. getStatus and resume name arg info symbols that are macros for those of
   getId and suspend. */
static const zend_function_entry class_Pallix_JobQueue_Queue_methods[] = {
	ZEND_ME(Pallix_JobQueue_Queue, getName, arginfo_class_Pallix_JobQueue_Queue_getName, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, getId, arginfo_class_Pallix_JobQueue_Queue_getId, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, getDefinition, arginfo_class_Pallix_JobQueue_Queue_getDefinition, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, getStatus, arginfo_class_Pallix_JobQueue_Queue_getStatus, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, refresh, arginfo_class_Pallix_JobQueue_Queue_refresh, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, suspend, arginfo_class_Pallix_JobQueue_Queue_suspend, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, resume, arginfo_class_Pallix_JobQueue_Queue_resume, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, getJobs, arginfo_class_Pallix_JobQueue_Queue_getJobs, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, getJobsByName, arginfo_class_Pallix_JobQueue_Queue_getJobsByName, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, getJob, arginfo_class_Pallix_JobQueue_Queue_getJob, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, scheduleJob, arginfo_class_Pallix_JobQueue_Queue_scheduleJob, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Queue, cancelJob, arginfo_class_Pallix_JobQueue_Queue_cancelJob, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};

/* Registers the final class QueueDefinition with its four priority constants and returns the
   engine's entry for it. It belongs in module startup, since internal classes and the interned
   names made here live as long as the process. */
static zend_class_entry *register_class_Pallix_JobQueue_QueueDefinition(void)
{
	/* ce is a template on the stack. Registration copies it into a permanent entry and returns
	   that one, so later changes must go through class_entry; writing to ce after that point has
	   no effect. */
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "QueueDefinition", class_Pallix_JobQueue_QueueDefinition_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* The flag is added with |= because registration has already set other flags on the entry.
	   Being final, the class cannot be extended by scripts. */
	class_entry->ce_flags |= ZEND_ACC_FINAL;

	/* The priorities are plain ints that rise with urgency: 0 low, 1 normal, 2 high, 3 urgent.
	   They fit the int type that getPriority and setPriority declare. */
	zval const_PRIORITY_LOW_value;
	ZVAL_LONG(&const_PRIORITY_LOW_value, 0);
	/* sizeof counts the closing NUL, hence the minus 1: "PRIORITY_LOW" takes 13 bytes and the name
	   is 12 long. The last argument, 1, asks for persistent memory, as the constant must outlast a
	   single request. */
	zend_string *const_PRIORITY_LOW_name = zend_string_init_interned("PRIORITY_LOW", sizeof("PRIORITY_LOW") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PRIORITY_LOW_name, &const_PRIORITY_LOW_value, ZEND_ACC_PUBLIC, NULL);
	/* Gives up the local reference to the name. For an interned string this does nothing, but the
	   pairing stays correct if the engine hands back an ordinary counted string. */
	zend_string_release(const_PRIORITY_LOW_name);

	zval const_PRIORITY_NORMAL_value;
	ZVAL_LONG(&const_PRIORITY_NORMAL_value, 1);
	zend_string *const_PRIORITY_NORMAL_name = zend_string_init_interned("PRIORITY_NORMAL", sizeof("PRIORITY_NORMAL") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PRIORITY_NORMAL_name, &const_PRIORITY_NORMAL_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_PRIORITY_NORMAL_name);

	zval const_PRIORITY_HIGH_value;
	ZVAL_LONG(&const_PRIORITY_HIGH_value, 2);
	zend_string *const_PRIORITY_HIGH_name = zend_string_init_interned("PRIORITY_HIGH", sizeof("PRIORITY_HIGH") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PRIORITY_HIGH_name, &const_PRIORITY_HIGH_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_PRIORITY_HIGH_name);

	zval const_PRIORITY_URGENT_value;
	ZVAL_LONG(&const_PRIORITY_URGENT_value, 3);
	zend_string *const_PRIORITY_URGENT_name = zend_string_init_interned("PRIORITY_URGENT", sizeof("PRIORITY_URGENT") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_PRIORITY_URGENT_name, &const_PRIORITY_URGENT_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_PRIORITY_URGENT_name);

	return class_entry;
}

/* Registers the final class Queue with its three status constants. It follows the same steps as
   the QueueDefinition registration and does not depend on that class being registered first, as
   arg info refers to classes by name. */
static zend_class_entry *register_class_Pallix_JobQueue_Queue(void)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "Queue", class_Pallix_JobQueue_Queue_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	class_entry->ce_flags |= ZEND_ACC_FINAL;

	/* The states are ints, the type getStatus is declared to return: 0 running, 1 suspended, 2
	   deleted. Running is 0 and so false in a boolean test; scripts should compare with the
	   constant. */
	zval const_STATUS_RUNNING_value;
	ZVAL_LONG(&const_STATUS_RUNNING_value, 0);
	zend_string *const_STATUS_RUNNING_name = zend_string_init_interned("STATUS_RUNNING", sizeof("STATUS_RUNNING") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_RUNNING_name, &const_STATUS_RUNNING_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_RUNNING_name);

	zval const_STATUS_SUSPENDED_value;
	ZVAL_LONG(&const_STATUS_SUSPENDED_value, 1);
	zend_string *const_STATUS_SUSPENDED_name = zend_string_init_interned("STATUS_SUSPENDED", sizeof("STATUS_SUSPENDED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_SUSPENDED_name, &const_STATUS_SUSPENDED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_SUSPENDED_name);

	zval const_STATUS_DELETED_value;
	ZVAL_LONG(&const_STATUS_DELETED_value, 2);
	zend_string *const_STATUS_DELETED_name = zend_string_init_interned("STATUS_DELETED", sizeof("STATUS_DELETED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_DELETED_name, &const_STATUS_DELETED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_DELETED_name);

	/* Nothing here stores the entry, so the caller has to keep it if it wants to create objects of
	   this class or attach handlers later. */
	return class_entry;
}
