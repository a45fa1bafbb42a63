/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 493dde71412fc8c1e9d0c4dd8ba673b6291f4141 */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_Schedule_getSchedule, 0, 0, IS_MIXED, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Pallix_JobQueue_ScheduledTime___construct, 0, 0, 1)
	ZEND_ARG_OBJ_INFO(0, dateTime, DateTimeInterface, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Pallix_JobQueue_ScheduledTime_getSchedule, 0, 0, DateTimeImmutable, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Pallix_JobQueue_RecurringSchedule___construct, 0, 0, 1)
	ZEND_ARG_TYPE_INFO(0, crontab, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Pallix_JobQueue_RecurringSchedule_getSchedule, 0, 0, IS_STRING, 1)
ZEND_END_ARG_INFO()


ZEND_METHOD(Pallix_JobQueue_ScheduledTime, __construct);
/* Returns a nullable DateTimeImmutable, while the cron variant returns a nullable string. Both
   narrow the mixed result that the interface declares. */
ZEND_METHOD(Pallix_JobQueue_ScheduledTime, getSchedule);
ZEND_METHOD(Pallix_JobQueue_RecurringSchedule, __construct);
ZEND_METHOD(Pallix_JobQueue_RecurringSchedule, getSchedule);


/* The abstract entry carries arg info but no handler, which is why no ZEND_METHOD is declared for
   the interface's own getSchedule. */
static const zend_function_entry class_Pallix_JobQueue_Schedule_methods[] = {
	ZEND_ABSTRACT_ME_WITH_FLAGS(Pallix_JobQueue_Schedule, getSchedule, arginfo_class_Pallix_JobQueue_Schedule_getSchedule, ZEND_ACC_PUBLIC|ZEND_ACC_ABSTRACT)
	ZEND_FE_END
};


static const zend_function_entry class_Pallix_JobQueue_ScheduledTime_methods[] = {
	ZEND_ME(Pallix_JobQueue_ScheduledTime, __construct, arginfo_class_Pallix_JobQueue_ScheduledTime___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_ScheduledTime, getSchedule, arginfo_class_Pallix_JobQueue_ScheduledTime_getSchedule, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};


static const zend_function_entry class_Pallix_JobQueue_RecurringSchedule_methods[] = {
	ZEND_ME(Pallix_JobQueue_RecurringSchedule, __construct, arginfo_class_Pallix_JobQueue_RecurringSchedule___construct, ZEND_ACC_PUBLIC)
	ZEND_ME(Pallix_JobQueue_RecurringSchedule, getSchedule, arginfo_class_Pallix_JobQueue_RecurringSchedule_getSchedule, ZEND_ACC_PUBLIC)
	ZEND_FE_END
};

/* Has to run before the two class registrations below, since they take the returned entry as the
   interface to implement. */
static zend_class_entry *register_class_Pallix_JobQueue_Schedule(void)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "Schedule", class_Pallix_JobQueue_Schedule_methods);
	class_entry = zend_register_internal_interface(&ce);

	return class_entry;
}

/* Expects the entry returned by the Schedule registration, not null. */
static zend_class_entry *register_class_Pallix_JobQueue_ScheduledTime(zend_class_entry *class_entry_Pallix_JobQueue_Schedule)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "ScheduledTime", class_Pallix_JobQueue_ScheduledTime_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	class_entry->ce_flags |= ZEND_ACC_FINAL;
	/* The 1 is the number of interface entries that follow in the variable argument list. The call
	   also triggers the interface's interface_gets_implemented hook, which schedule_minit has set
	   by then. */
	zend_class_implements(class_entry, 1, class_entry_Pallix_JobQueue_Schedule);

	return class_entry;
}

/* Mirrors the ScheduledTime registration. The two classes are independent of each other and could
   be registered in either order, provided the interface exists. */
static zend_class_entry *register_class_Pallix_JobQueue_RecurringSchedule(zend_class_entry *class_entry_Pallix_JobQueue_Schedule)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue", "RecurringSchedule", class_Pallix_JobQueue_RecurringSchedule_methods);
	class_entry = zend_register_internal_class_ex(&ce, NULL);
	/* As the class is final, script code cannot derive from it, and the exact-class lookup in the
	   registry is enough for its objects. */
	class_entry->ce_flags |= ZEND_ACC_FINAL;
	zend_class_implements(class_entry, 1, class_entry_Pallix_JobQueue_Schedule);

	return class_entry;
}
