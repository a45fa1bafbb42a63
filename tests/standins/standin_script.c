#include "standin_script.h"

#include <Zend/zend_exceptions.h>

void standin_script_init(standin_script *script)
{
	/* With ZVAL_PTR_DTOR the table drops its reference when an entry is replaced, deleted or
	   destroyed. That is why the setters add a reference to what they store. */
	zend_hash_init(&script->answers, 8, NULL, ZVAL_PTR_DTOR, 0);
	zend_hash_init(&script->failures, 8, NULL, ZVAL_PTR_DTOR, 0);
	zend_hash_init(&script->fatals, 8, NULL, ZVAL_PTR_DTOR, 0);
}

void standin_script_destroy(standin_script *script)
{
	zend_hash_destroy(&script->answers);
	zend_hash_destroy(&script->failures);
	zend_hash_destroy(&script->fatals);
}

zval *standin_answer(standin_script *script, zend_string *sql)
{
	return zend_hash_find(&script->answers, sql);
}

void standin_set_answer(standin_script *script, zend_string *sql, zval *answer)
{
	Z_TRY_ADDREF_P(answer);
	zend_hash_update(&script->answers, sql, answer);
}

void standin_set_failure(standin_script *script, zend_string *function, zval *error, zend_long times)
{
	/* A count of zero or less cancels a scripted failure, so a stored entry starts with at least
	   one call left. */
	if (times <= 0) {
		zend_hash_del(&script->failures, function);
		return;
	}
	zval entry;
	array_init_size(&entry, 2);
	Z_TRY_ADDREF_P(error);
	add_next_index_zval(&entry, error);
	add_next_index_long(&entry, times);
	zend_hash_update(&script->failures, function, &entry);
}

bool standin_take_failure(standin_script *script, const char *function, zval *error)
{
	zval *entry = zend_hash_str_find(&script->failures, function, strlen(function));
	if (!entry) {
		return false;
	}
	/* The copy holds its own reference, because the entry may be deleted below. The caller has to
	   release error. */
	ZVAL_COPY(error, zend_hash_index_find(Z_ARRVAL_P(entry), 0));
	zval *left = zend_hash_index_find(Z_ARRVAL_P(entry), 1);
	/* The count is lowered inside the stored array. With times 2, the first call leaves 1 and
	   keeps the entry; the second reaches 0 and deletes it. */
	if (--Z_LVAL_P(left) <= 0) {
		zend_hash_str_del(&script->failures, function, strlen(function));
	}
	return true;
}

void standin_set_fatal(standin_script *script, zend_string *function, zend_string *message)
{
	zval text;
	ZVAL_STR_COPY(&text, message);
	zend_hash_update(&script->fatals, function, &text);
}

void standin_raise_scripted_fatal(standin_script *script, const char *function)
{
	zval *message = zend_hash_str_find(&script->fatals, function, strlen(function));
	if (!message) {
		return;
	}
	/* The message goes onto the stack first: the entry is gone before the error unwinds. */
	char text[256];
	/* A message longer than 255 bytes is cut to fit. */
	snprintf(text, sizeof(text), "%s", Z_STRVAL_P(message));
	zend_hash_str_del(&script->fatals, function, strlen(function));
	/* Passing the text as an argument of "%s" keeps percent signs in it from being read as format
	   directives. */
	php_error_docref(NULL, E_ERROR, "%s", text);
}

void standin_answer_rows(zval *answer, zval *rows)
{
	zval *given = answer && Z_TYPE_P(answer) == IS_ARRAY ? zend_hash_str_find(Z_ARRVAL_P(answer), ZEND_STRL("rows")) : NULL;
	if (given && Z_TYPE_P(given) == IS_ARRAY) {
		/* Duplicated so that the caller can consume or change rows while the scripted answer stays
		   intact for the next run of the same SQL. */
		ZVAL_ARR(rows, zend_array_dup(Z_ARRVAL_P(given)));
	} else {
		array_init(rows);
	}
}

zend_long standin_answer_affected(zval *answer)
{
	zval *given = answer && Z_TYPE_P(answer) == IS_ARRAY ? zend_hash_str_find(Z_ARRVAL_P(answer), ZEND_STRL("affected")) : NULL;
	/* A count that is not an integer also gives -1, which keeps a scripted 0 distinct from no
	   count. */
	return given && Z_TYPE_P(given) == IS_LONG ? Z_LVAL_P(given) : -1;
}

zval *standin_answer_error(zval *answer)
{
	zval *given = answer && Z_TYPE_P(answer) == IS_ARRAY ? zend_hash_str_find(Z_ARRVAL_P(answer), ZEND_STRL("error")) : NULL;
	return given && Z_TYPE_P(given) == IS_ARRAY ? given : NULL;
}

void standin_write_out(zval *answer, zend_string *key, zend_long index, zval *var)
{
	zval *outs = answer && Z_TYPE_P(answer) == IS_ARRAY ? zend_hash_str_find(Z_ARRVAL_P(answer), ZEND_STRL("out")) : NULL;
	if (!outs || Z_TYPE_P(outs) != IS_ARRAY || !Z_ISREF_P(var)) {
		return;
	}
	zval *value;
	if (key) {
		/* A bind name matches with or without its leading ':'. */
		const char *name = ZSTR_VAL(key);
		size_t length = ZSTR_LEN(key);
		if (length && name[0] == ':') {
			/* Only the key loses its colon, so the "out" array must name its entries without one:
			   ":id" and "id" both look up "id". */
			name++;
			length--;
		}
		value = zend_hash_str_find(Z_ARRVAL_P(outs), name, length);
	} else {
		value = zend_hash_index_find(Z_ARRVAL_P(outs), index);
	}
	if (value) {
		/* A scripted value that is itself a reference is followed first, so var receives the plain
		   value. */
		ZVAL_DEREF(value);
		ZEND_TRY_ASSIGN_REF_COPY(var, value);
	}
}

void standin_shape_row(zval *row, zval *shaped, bool assoc, bool num, bool with_nulls)
{
	array_init(shaped);
	if (Z_TYPE_P(row) != IS_ARRAY) {
		return;
	}
	zend_long position = 0;
	zend_string *name;
	zval *value;
	ZEND_HASH_FOREACH_STR_KEY_VAL(Z_ARRVAL_P(row), name, value) {
		/* The position advances for skipped nulls too, so later columns keep their numbers: 1,
		   null, 3 without nulls gives positions 0 and 2. */
		zend_long at = position++;
		if (Z_TYPE_P(value) == IS_NULL && !with_nulls) {
			continue;
		}
		if (num) {
			Z_TRY_ADDREF_P(value);
			add_index_zval(shaped, at, value);
		}
		/* A column with an integer key has no name and appears only by position. With both flags
		   the value is stored twice, each time with its own reference. */
		if (assoc && name) {
			Z_TRY_ADDREF_P(value);
			add_assoc_zval_ex(shaped, ZSTR_VAL(name), ZSTR_LEN(name), value);
		}
	} ZEND_HASH_FOREACH_END();
}

void *standin_resource_arg(zend_execute_data *execute_data, const char *type_name, int type, int other_type,
	zval **resource)
{
	zval *given;
	ZEND_PARSE_PARAMETERS_START(1, 1)
		Z_PARAM_RESOURCE(given)
	ZEND_PARSE_PARAMETERS_END_EX(return NULL);
	/* Handed out before the type check, so *resource may be set even though the function returns
	   NULL. */
	if (resource) {
		*resource = given;
	}
	return zend_fetch_resource2(Z_RES_P(given), type_name, type, other_type);
}

void standin_php_answer(standin_script *script, INTERNAL_FUNCTION_PARAMETERS)
{
	zend_string *sql;
	zval *answer;
	/* On wrong arguments the macros throw and return from here, so nothing is stored. */
	ZEND_PARSE_PARAMETERS_START(2, 2)
		Z_PARAM_STR(sql)
		Z_PARAM_ARRAY(answer)
	ZEND_PARSE_PARAMETERS_END();
	standin_set_answer(script, sql, answer);
}

void standin_php_fail(standin_script *script, INTERNAL_FUNCTION_PARAMETERS)
{
	zend_string *function;
	zval *error;
	zend_long times = 1;
	ZEND_PARSE_PARAMETERS_START(2, 3)
		Z_PARAM_STR(function)
		Z_PARAM_ARRAY(error)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG(times)
	ZEND_PARSE_PARAMETERS_END();
	standin_set_failure(script, function, error, times);
}

void standin_php_fatal(standin_script *script, INTERNAL_FUNCTION_PARAMETERS)
{
	zend_string *function, *message;
	ZEND_PARSE_PARAMETERS_START(2, 2)
		Z_PARAM_STR(function)
		Z_PARAM_STR(message)
	ZEND_PARSE_PARAMETERS_END();
	standin_set_fatal(script, function, message);
}
