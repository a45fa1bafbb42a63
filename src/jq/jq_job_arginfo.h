/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 178a46ef184044c846bcac82e12966c82a0e427d */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Job_getQueueName, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Job_getId, 0, 0, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_Job_getJobDefinition, 0, 0, Pallix\\JobQueue\\JobDefinition, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_Job_getSchedule, 0, 0, Pallix\\JobQueue\\Schedule, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_Job_getJobOptions, 0, 0, Pallix\\JobQueue\\JobOptions, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Job_getStatus, 0, 0, IS_LONG, 1)
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_Job_getRetryCount arginfo_class_Pallix_JobQueue_Job_getId

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Job_getOutput, 0, 0, IS_STRING, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_Job_getCreationTime, 0, 0, DateTimeInterface, 1)
ZEND_END_ARG_INFO()

#define arginfo_class_Pallix_JobQueue_Job_getScheduledTime arginfo_class_Pallix_JobQueue_Job_getCreationTime

#define arginfo_class_Pallix_JobQueue_Job_getCompletionTime arginfo_class_Pallix_JobQueue_Job_getCreationTime

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Job_refresh, 0, 0, IS_VOID, 0)
ZEND_END_ARG_INFO()


ZEND_METHOD(Pallix_JobQueue_Job, getQueueName);
/* These declarations let the method table below take the functions' addresses before their bodies,
   which follow the include in jq_job.cpp. */
ZEND_METHOD(Pallix_JobQueue_Job, getId);
/* Declared nullable, which matches the method returning null for a job that has no definition. */
ZEND_METHOD(Pallix_JobQueue_Job, getJobDefinition);
/* Declared without null, so the method has to raise an error when the job has no schedule. */
ZEND_METHOD(Pallix_JobQueue_Job, getSchedule);
ZEND_METHOD(Pallix_JobQueue_Job, getJobOptions);
/* Nullable because STATUS_UNSET is handed to PHP as null. */
ZEND_METHOD(Pallix_JobQueue_Job, getStatus);
/* Uses the argument info of getId through a #define, so changing that signature changes this one
   too. */
ZEND_METHOD(Pallix_JobQueue_Job, getRetryCount);
ZEND_METHOD(Pallix_JobQueue_Job, getOutput);
/* The three date getters share one argument info, a nullable DateTimeInterface; callers can rely
   on the interface but not on a concrete date class. */
ZEND_METHOD(Pallix_JobQueue_Job, getCreationTime);
ZEND_METHOD(Pallix_JobQueue_Job, getScheduledTime);
ZEND_METHOD(Pallix_JobQueue_Job, getCompletionTime);
ZEND_METHOD(Pallix_JobQueue_Job, refresh);


/* Each entry ties a PHP method name to its C function and its argument info. A new method needs a
   declaration above, a body in jq_job.cpp and an entry here, placed before ZEND_FE_END, where the
   engine stops reading. */
static const zend_function_entry class_Pallix_JobQueue_Job_methods[] = {
	ZEND_ME(Pallix_JobQueue_Job, getQueueName, arginfo_class_Pallix_JobQueue_Job_getQueueName, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getId, arginfo_class_Pallix_JobQueue_Job_getId, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getJobDefinition, arginfo_class_Pallix_JobQueue_Job_getJobDefinition, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getSchedule, arginfo_class_Pallix_JobQueue_Job_getSchedule, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getJobOptions, arginfo_class_Pallix_JobQueue_Job_getJobOptions, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getStatus, arginfo_class_Pallix_JobQueue_Job_getStatus, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getRetryCount, arginfo_class_Pallix_JobQueue_Job_getRetryCount, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getOutput, arginfo_class_Pallix_JobQueue_Job_getOutput, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getCreationTime, arginfo_class_Pallix_JobQueue_Job_getCreationTime, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getScheduledTime, arginfo_class_Pallix_JobQueue_Job_getScheduledTime, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, getCompletionTime, arginfo_class_Pallix_JobQueue_Job_getCompletionTime, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_Job, refresh, arginfo_class_Pallix_JobQueue_Job_refresh, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};

/* Called from job_minit(), which passes the returned entry on to JobClass::setup(). It has to run
   at module start-up, since the class and its constants outlive single requests. */
static zend_class_entry *register_class_Pallix_JobQueue_Job(void)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "Job", class_Pallix_JobQueue_Job_methods);
	/* NULL makes Job a root class with no parent. The engine copies ce, so the flags and constants
	   below must go to class_entry; setting them on ce at this point would have no effect. */
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* Final keeps PHP code from extending Job. The flag is or-ed in so that flags set during
	   registration survive. */
	class_entry->ce_flags |= ZEND_ACC_FINAL;

	/* Each constant below follows the same five steps: a value, its number, an interned name, the
	   declaration and the release of the name. */
	zval const_STATUS_CREATED_value;
	/* from_protobuf() stores the daemon's number without mapping it and getStatus() returns it as
	   it is, so these values have to equal the daemon's. Renumbering one here would make PHP
	   comparisons match the wrong state. */
	ZVAL_LONG(&const_STATUS_CREATED_value, 0);
	/* sizeof counts the closing NUL, hence the minus one: 15 bytes give a length of 14. The last
	   argument asks for persistent memory, which a name in an internal class needs to outlast a
	   request. */
	zend_string *const_STATUS_CREATED_name = zend_string_init_interned("STATUS_CREATED", sizeof("STATUS_CREATED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_CREATED_name, &const_STATUS_CREATED_value, ZEND_ACC_PUBLIC, NULL);
	/* Drops this function's hold on the name; for an interned string the release does nothing. */
	zend_string_release(const_STATUS_CREATED_name);

	zval const_STATUS_SCHEDULED_value;
	ZVAL_LONG(&const_STATUS_SCHEDULED_value, 1);
	zend_string *const_STATUS_SCHEDULED_name = zend_string_init_interned("STATUS_SCHEDULED", sizeof("STATUS_SCHEDULED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_SCHEDULED_name, &const_STATUS_SCHEDULED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_SCHEDULED_name);

	zval const_STATUS_WAITING_ON_PARENT_value;
	ZVAL_LONG(&const_STATUS_WAITING_ON_PARENT_value, 2);
	/* The name is spelled twice, in the string and in sizeof, and the two must agree: here 25
	   bytes less one give 24. A mismatch would cut the name short or read past its end. */
	zend_string *const_STATUS_WAITING_ON_PARENT_name = zend_string_init_interned("STATUS_WAITING_ON_PARENT", sizeof("STATUS_WAITING_ON_PARENT") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_WAITING_ON_PARENT_name, &const_STATUS_WAITING_ON_PARENT_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_WAITING_ON_PARENT_name);

	zval const_STATUS_RUNNING_value;
	ZVAL_LONG(&const_STATUS_RUNNING_value, 3);
	zend_string *const_STATUS_RUNNING_name = zend_string_init_interned("STATUS_RUNNING", sizeof("STATUS_RUNNING") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_RUNNING_name, &const_STATUS_RUNNING_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_RUNNING_name);

	zval const_STATUS_SUSPENDED_value;
	/* The numbers are labels, not a scale of progress: a suspended job has a higher number than a
	   running one. Compare with the constants, not with < or >. */
	ZVAL_LONG(&const_STATUS_SUSPENDED_value, 4);
	zend_string *const_STATUS_SUSPENDED_name = zend_string_init_interned("STATUS_SUSPENDED", sizeof("STATUS_SUSPENDED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_SUSPENDED_name, &const_STATUS_SUSPENDED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_SUSPENDED_name);

	/* This is a state of the job, read with getStatus(); the exception class Timeout is a separate
	   thing. */
	zval const_STATUS_TIMEOUT_value;
	ZVAL_LONG(&const_STATUS_TIMEOUT_value, 5);
	zend_string *const_STATUS_TIMEOUT_name = zend_string_init_interned("STATUS_TIMEOUT", sizeof("STATUS_TIMEOUT") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_TIMEOUT_name, &const_STATUS_TIMEOUT_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_TIMEOUT_name);

	zval const_STATUS_FAILED_NO_WORKER_value;
	/* Failure is spread over several numbers: this one, 7 for a worker error and 5 for a time-out.
	   PHP code that looks for failed jobs has to test each one it cares about. */
	ZVAL_LONG(&const_STATUS_FAILED_NO_WORKER_value, 6);
	zend_string *const_STATUS_FAILED_NO_WORKER_name = zend_string_init_interned("STATUS_FAILED_NO_WORKER", sizeof("STATUS_FAILED_NO_WORKER") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_FAILED_NO_WORKER_name, &const_STATUS_FAILED_NO_WORKER_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_FAILED_NO_WORKER_name);

	zval const_STATUS_FAILED_WORKER_ERROR_value;
	ZVAL_LONG(&const_STATUS_FAILED_WORKER_ERROR_value, 7);
	zend_string *const_STATUS_FAILED_WORKER_ERROR_name = zend_string_init_interned("STATUS_FAILED_WORKER_ERROR", sizeof("STATUS_FAILED_WORKER_ERROR") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_FAILED_WORKER_ERROR_name, &const_STATUS_FAILED_WORKER_ERROR_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_FAILED_WORKER_ERROR_name);

	zval const_STATUS_REMOVED_value;
	ZVAL_LONG(&const_STATUS_REMOVED_value, 8);
	zend_string *const_STATUS_REMOVED_name = zend_string_init_interned("STATUS_REMOVED", sizeof("STATUS_REMOVED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_REMOVED_name, &const_STATUS_REMOVED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_REMOVED_name);

	zval const_STATUS_COMPLETED_value;
	/* Completion is 9, above the failure states 6 and 7, so a test such as "at least 5" would mix
	   finished, failed and removed jobs. */
	ZVAL_LONG(&const_STATUS_COMPLETED_value, 9);
	zend_string *const_STATUS_COMPLETED_name = zend_string_init_interned("STATUS_COMPLETED", sizeof("STATUS_COMPLETED") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_COMPLETED_name, &const_STATUS_COMPLETED_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_COMPLETED_name);

	zval const_STATUS_UNKNOWN_value;
	/* The highest status PHP has a name for. A number above 11 from the daemon doesn't end up
	   here: from_protobuf() turns it into STATUS_UNSET, and getStatus() then returns null instead
	   of 10. */
	ZVAL_LONG(&const_STATUS_UNKNOWN_value, 10);
	zend_string *const_STATUS_UNKNOWN_name = zend_string_init_interned("STATUS_UNKNOWN", sizeof("STATUS_UNKNOWN") - 1, 1);
	zend_declare_class_constant_ex(class_entry, const_STATUS_UNKNOWN_name, &const_STATUS_UNKNOWN_value, ZEND_ACC_PUBLIC, NULL);
	zend_string_release(const_STATUS_UNKNOWN_name);

	/* By now all eleven constants are in place, so the caller gets a complete class. */
	return class_entry;
}
