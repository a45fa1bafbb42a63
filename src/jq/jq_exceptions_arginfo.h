/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: dc87ecd065ff69a7ba7fcbbbddb3e3b7e9a0c582 */




static const zend_function_entry class_Pallix_JobQueue_Exception_Other_methods[] = {
	ZEND_FE_END
};


/* An empty table still needs its ZEND_FE_END, because the engine reads entries up to that
   terminator when the class is registered. With no entries of its own, InvalidArgument takes its
   constructor and accessors from its parent. */
static const zend_function_entry class_Pallix_JobQueue_Exception_InvalidArgument_methods[] = {
	ZEND_FE_END
};


static const zend_function_entry class_Pallix_JobQueue_Exception_InvalidMethod_methods[] = {
	ZEND_FE_END
};


static const zend_function_entry class_Pallix_JobQueue_Exception_NotInitialized_methods[] = {
	ZEND_FE_END
};


static const zend_function_entry class_Pallix_JobQueue_Exception_NetworkError_methods[] = {
	ZEND_FE_END
};


static const zend_function_entry class_Pallix_JobQueue_Exception_Timeout_methods[] = {
	ZEND_FE_END
};


static const zend_function_entry class_Pallix_JobQueue_Exception_ServerError_methods[] = {
	ZEND_FE_END
};

/* The parent comes from the caller, so its class entry must exist before this runs at module
   start-up. With RuntimeException passed, Other is a sibling of the classes below and not their
   base: catching Other in PHP doesn't catch Timeout or ServerError. */
static zend_class_entry *register_class_Pallix_JobQueue_Exception_Other(zend_class_entry *class_entry_RuntimeException)
{
	zend_class_entry ce, *class_entry;

	/* The macro joins the two strings with a backslash, which gives
	   Pallix\JobQueue\Exception\Other. */
	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue\\Exception", "Other", class_Pallix_JobQueue_Exception_Other_methods);
	/* ce is a template on the stack; registration copies it into a lasting entry, so the returned
	   pointer is the one to keep. */
	class_entry = zend_register_internal_class_ex(&ce, class_entry_RuntimeException);

	return class_entry;
}

/* SPL's InvalidArgumentException descends from LogicException, so with that parent a PHP catch of
   RuntimeException lets this exception through. */
static zend_class_entry *register_class_Pallix_JobQueue_Exception_InvalidArgument(zend_class_entry *class_entry_InvalidArgumentException)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue\\Exception", "InvalidArgument", class_Pallix_JobQueue_Exception_InvalidArgument_methods);
	class_entry = zend_register_internal_class_ex(&ce, class_entry_InvalidArgumentException);

	return class_entry;
}

static zend_class_entry *register_class_Pallix_JobQueue_Exception_InvalidMethod(zend_class_entry *class_entry_RuntimeException)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue\\Exception", "InvalidMethod", class_Pallix_JobQueue_Exception_InvalidMethod_methods);
	class_entry = zend_register_internal_class_ex(&ce, class_entry_RuntimeException);

	return class_entry;
}

static zend_class_entry *register_class_Pallix_JobQueue_Exception_NotInitialized(zend_class_entry *class_entry_RuntimeException)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue\\Exception", "NotInitialized", class_Pallix_JobQueue_Exception_NotInitialized_methods);
	class_entry = zend_register_internal_class_ex(&ce, class_entry_RuntimeException);

	return class_entry;
}

static zend_class_entry *register_class_Pallix_JobQueue_Exception_NetworkError(zend_class_entry *class_entry_RuntimeException)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue\\Exception", "NetworkError", class_Pallix_JobQueue_Exception_NetworkError_methods);
	class_entry = zend_register_internal_class_ex(&ce, class_entry_RuntimeException);

	return class_entry;
}

/* Registered beside NetworkError, not under it, so PHP code that handles both has to name both or
   catch their shared parent. */
static zend_class_entry *register_class_Pallix_JobQueue_Exception_Timeout(zend_class_entry *class_entry_RuntimeException)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue\\Exception", "Timeout", class_Pallix_JobQueue_Exception_Timeout_methods);
	class_entry = zend_register_internal_class_ex(&ce, class_entry_RuntimeException);

	return class_entry;
}

/* No flags are added to the entry, so PHP code can extend this class, unlike the final class Job. */
static zend_class_entry *register_class_Pallix_JobQueue_Exception_ServerError(zend_class_entry *class_entry_RuntimeException)
{
	zend_class_entry ce, *class_entry;

	INIT_NS_CLASS_ENTRY(ce, "Pallix\\JobQueue\\Exception", "ServerError", class_Pallix_JobQueue_Exception_ServerError_methods);
	class_entry = zend_register_internal_class_ex(&ce, class_entry_RuntimeException);

	return class_entry;
}
