/* What a test scripts into a stand-in database extension for one request: the answer of each SQL text,
 * calls made to fail, and calls made to raise a fatal error. Both stand-ins keep one of these in their
 * module globals; it lives from RINIT to RSHUTDOWN. */
#ifndef STANDIN_SCRIPT_H
#define STANDIN_SCRIPT_H

#include <php.h>

typedef struct {
	HashTable answers;  /* SQL text => answer array ("rows", "affected", "error", "out") */
	HashTable failures; /* function name => [error, calls left] */
	HashTable fatals;   /* function name => message */
} standin_script;

void standin_script_init(standin_script *script);
void standin_script_destroy(standin_script *script);

/* The answer scripted for sql, or NULL: the statement succeeds without rows. */
zval *standin_answer(standin_script *script, zend_string *sql);
void standin_set_answer(standin_script *script, zend_string *sql, zval *answer);

/* Makes the next `times` calls of function fail with error. */
void standin_set_failure(standin_script *script, zend_string *function, zval *error, zend_long times);
/* Whether this call of function is scripted to fail (one call used up); error then receives a copy of
 * the error that it fails with. */
bool standin_take_failure(standin_script *script, const char *function, zval *error);

/* Makes the next call of function raise a fatal error with message. */
void standin_set_fatal(standin_script *script, zend_string *function, zend_string *message);
/* Raises the fatal error scripted for this call of function, if any: never returns then. Called first
 * thing in a function, before it holds anything that a bailout would leak. */
void standin_raise_scripted_fatal(standin_script *script, const char *function);

/* The rows of an answer as a new array (empty without "rows"), its "affected" count (-1 when absent)
 * and its "error" (NULL when absent). */
void standin_answer_rows(zval *answer, zval *rows);
zend_long standin_answer_affected(zval *answer);
zval *standin_answer_error(zval *answer);

/* Writes the answer's "out" value for key into the PHP reference var (nothing when var is no
 * reference or no value is scripted under key). */
void standin_write_out(zval *answer, zend_string *key, zend_long index, zval *var);

/* One row of rows shaped for a fetch: string keys (assoc), positions (num) or both; without
 * with_nulls the null columns are left out. */
void standin_shape_row(zval *row, zval *shaped, bool assoc, bool num, bool with_nulls);

/* The data of the resource that is a call's one argument, of type or other_type (the same twice for one
 * type), resource receiving the argument when not NULL; NULL when the call passes no such resource, the
 * engine's error then thrown (the function returns with RETURN_THROWS()). */
void *standin_resource_arg(zend_execute_data *execute_data, const char *type_name, int type, int other_type,
	zval **resource);

/* The bodies of the three scripting functions that each stand-in registers under its own prefix:
 * PREFIX_answer(string $sql, array $answer), PREFIX_fail(string $function, array $error, int $times = 1)
 * and PREFIX_fatal(string $function, string $message). */
void standin_php_answer(standin_script *script, INTERNAL_FUNCTION_PARAMETERS);
void standin_php_fail(standin_script *script, INTERNAL_FUNCTION_PARAMETERS);
void standin_php_fatal(standin_script *script, INTERNAL_FUNCTION_PARAMETERS);

#define STANDIN_SCRIPTING_FUNCTIONS(prefix, script) \
	PHP_FUNCTION(prefix##_answer) { standin_php_answer(script, INTERNAL_FUNCTION_PARAM_PASSTHRU); } \
	PHP_FUNCTION(prefix##_fail) { standin_php_fail(script, INTERNAL_FUNCTION_PARAM_PASSTHRU); } \
	PHP_FUNCTION(prefix##_fatal) { standin_php_fatal(script, INTERNAL_FUNCTION_PARAM_PASSTHRU); }

#endif
