/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: ba5199ee0a86bff1d30bb9f10eb65fe067ef8b2b */

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Pallix_JobQueue_JobQueue___construct, 0, 0, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, endpoint, IS_STRING, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_JobQueue_getQueues, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobQueue_getDefaultQueue, 0, 0, Pallix\\JobQueue\\Queue, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobQueue_getQueue, 0, 1, Pallix\\JobQueue\\Queue, 0)
	ZEND_ARG_TYPE_INFO(0, queueName, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_JobQueue_hasQueue, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, queueName, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobQueue_addQueue, 0, 1, Pallix\\JobQueue\\Queue, 0)
	ZEND_ARG_TYPE_INFO(0, queueName, IS_STRING, 0)
	ZEND_ARG_OBJ_INFO_WITH_DEFAULT_VALUE(0, queueDefinition, Pallix\\JobQueue\\QueueDefinition, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_JobQueue_modifyQueue, 0, 2, Pallix\\JobQueue\\Queue, 0)
	ZEND_ARG_OBJ_TYPE_MASK(0, queue, Pallix\\JobQueue\\Queue, MAY_BE_STRING, NULL)
	ZEND_ARG_OBJ_INFO(0, queueDefinition, Pallix\\JobQueue\\QueueDefinition, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_JobQueue_deleteQueue, 0, 1, IS_VOID, 0)
	ZEND_ARG_OBJ_TYPE_MASK(0, queue, Pallix\\JobQueue\\Queue, MAY_BE_STRING, NULL)
ZEND_END_ARG_INFO()


ZEND_METHOD(Pallix_JobQueue_JobQueue, __construct);
/* Declared to return a non-null array, so having no queues is shown as an empty array and not as
   null. */
ZEND_METHOD(Pallix_JobQueue_JobQueue, getQueues);
ZEND_METHOD(Pallix_JobQueue_JobQueue, getDefaultQueue);
ZEND_METHOD(Pallix_JobQueue_JobQueue, getQueue);
ZEND_METHOD(Pallix_JobQueue_JobQueue, hasQueue);
/* The definition is optional and nullable here, so leaving it out and passing null mean the same
   to the implementation. */
ZEND_METHOD(Pallix_JobQueue_JobQueue, addQueue);
/* Unlike addQueue, the definition is required and may not be null. The queue itself may be a Queue
   object or a string, and the implementation's parser has to accept the same two kinds as this
   union type. */
ZEND_METHOD(Pallix_JobQueue_JobQueue, modifyQueue);
/* Declared void, so the implementation must not set a return value; failures have to surface as
   exceptions. */
ZEND_METHOD(Pallix_JobQueue_JobQueue, deleteQueue);


/* Pairs each handler with the arginfo block of the same name. The arginfo only describes the
   signature, so the parameter parsing in each handler must be kept in step with it. ZEND_FE_END
   has to remain last. */
static const zend_function_entry class_Pallix_JobQueue_JobQueue_methods[] = {
	ZEND_ME(Pallix_JobQueue_JobQueue, __construct, arginfo_class_Pallix_JobQueue_JobQueue___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobQueue, getQueues, arginfo_class_Pallix_JobQueue_JobQueue_getQueues, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobQueue, getDefaultQueue, arginfo_class_Pallix_JobQueue_JobQueue_getDefaultQueue, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobQueue, getQueue, arginfo_class_Pallix_JobQueue_JobQueue_getQueue, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobQueue, hasQueue, arginfo_class_Pallix_JobQueue_JobQueue_hasQueue, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobQueue, addQueue, arginfo_class_Pallix_JobQueue_JobQueue_addQueue, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobQueue, modifyQueue, arginfo_class_Pallix_JobQueue_JobQueue_modifyQueue, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_JobQueue, deleteQueue, arginfo_class_Pallix_JobQueue_JobQueue_deleteQueue, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};

/* Registers the class without constants or a parent. job_queue_minit passes the result straight to
   JobQueueClass::setup, which needs the class to exist. */
static zend_class_entry *register_class_Pallix_JobQueue_JobQueue(void)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "JobQueue", class_Pallix_JobQueue_JobQueue_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* Besides being final, the class refuses serialize and unserialize: its native state is a live
	   connection, which a string could not carry. */
	class_entry->ce_flags |= ZEND_ACC_FINAL|ZEND_ACC_NOT_SERIALIZABLE;

	return class_entry;
}
