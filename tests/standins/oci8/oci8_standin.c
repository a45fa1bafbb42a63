/* A stand-in of the oci8 extension for the tests: the functions of its PHP API that the SQL capture
 * observes or calls back, with the same signatures, resource types and return values, over answers
 * that the test scripts (oci8_standin_answer) instead of a database. oci8_standin_fail and
 * oci8_standin_fatal make a call fail or raise a fatal error. Built for the tests only.
 *
 * What it models: oci_connect() and oci_pconnect() hand back the resource already open for the same
 * arguments in this request, oci_new_connect() always a new one; a statement's rows are fetched one at a
 * time and oci_num_rows() counts the rows fetched so far (or the rows an answer says a DML changed);
 * errors are kept on the statement, on the connection or, for a failed connect, for oci_error()
 * without argument, and each failure warns as the driver does. Persistent connections end with the
 * request. */
#include <php.h>
#include <ext/standard/info.h>
#include <Zend/zend_exceptions.h>

#include "standin_script.h"
#include "oci8_standin_arginfo.h"

/* Implements a PHP extension named oci8 that takes its results from a script held for the request.
   A call usually parses its arguments, resolves the resource to its struct and asks call_fails()
   for a scripted outcome before doing its own work. oci_parse() ties a statement to its connection
   by a counted reference; oci_execute() looks up the answer for the SQL and stores its rows, which
   the fetch functions then walk through fetch_row(). The script, the connection cache and the
   connect error are module globals with the lifetime of a request, while constants and resource
   types are registered once at module startup. */
enum {
	OCI_DEFAULT = 0,
	OCI_NO_AUTO_COMMIT = 0,
	OCI_DESCRIBE_ONLY = 16,
	OCI_COMMIT_ON_SUCCESS = 32,
	OCI_ASSOC = 1,
	OCI_NUM = 2,
	OCI_BOTH = 3,
	OCI_RETURN_NULLS = 4,
	OCI_RETURN_LOBS = 8,
	/* These two share the values 16 and 32 with OCI_DESCRIBE_ONLY and OCI_COMMIT_ON_SUCCESS. They
	   do not clash, because one pair is read from the flags of oci_fetch_all() and the other from
	   the mode of oci_execute(). */
	OCI_FETCHSTATEMENT_BY_COLUMN = 16,
	OCI_FETCHSTATEMENT_BY_ROW = 32,
	SQLT_CHR = 1,
	SQLT_INT = 3,
	SQLT_BOL = 252,
};

/* The resource fetchers put these names into the TypeError they throw for a wrong or closed
   resource. */
#define CONNECTION_NAME "oci8 connection"
#define PCONNECTION_NAME "oci8 persistent connection"
#define STATEMENT_NAME "oci8 statement"

typedef struct {
	zend_string *cache_key; /* under which oci_connect()/oci_pconnect() find it again; NULL for oci_new_connect() */
	zval error;             /* the last error (oci_error's array), or undef */
} standin_connection;

typedef struct {
	zend_resource *connection; /* counted: a statement keeps its connection open */
	zend_string *sql;
	HashTable binds;           /* name as bound => the PHP reference */
	zval rows;                 /* the rows of the last execution, undef before one */
	/* Kept beside the rows rather than in the array's own internal pointer, so that fetching does
	   not modify the array. */
	HashPosition next_row;
	zval current;              /* the row of the last oci_fetch(), for oci_result() */
	/* Starts at the affected count of the answer, or 0, and grows by one with each row that
	   fetch_row() hands out. */
	zend_long num_rows;
	zval error;
} standin_statement;

ZEND_BEGIN_MODULE_GLOBALS(oci8)
	standin_script script;
	HashTable *connections; /* cache key => zend_resource* (not counted; its destructor removes it) */
	/* A failed connect has no connection to keep its error on, so it is kept here for oci_error()
	   without argument. */
	zval connect_error;
	char *omit_constants;
ZEND_END_MODULE_GLOBALS(oci8)

ZEND_DECLARE_MODULE_GLOBALS(oci8)
#define OCI_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(oci8, v)

static int le_connection, le_pconnection, le_statement;

/* The setting is read while the module starts, when the constants are registered, so it has to
   come from the configuration; PHP_INI_SYSTEM keeps scripts from changing it later. */
PHP_INI_BEGIN()
	/* Names of constants left unregistered (comma-separated): tests of a driver without them. */
	STD_PHP_INI_ENTRY("oci8_standin.omit_constants", "", PHP_INI_SYSTEM, OnUpdateString, omit_constants,
		zend_oci8_globals, oci8_globals)
PHP_INI_END()

/* --- errors --------------------------------------------------------------------------------------------- */

/* oci_error()'s array (code, message, offset, sqltext) from a scripted error; warns with its message as
 * the driver does when a call fails. */
static void set_error(zval *slot, zval *scripted, zend_string *sqltext)
{
	/* The slot must be initialised (undef will do), since its old value is released first. The
	   scripted array must therefore not be owned by the slot alone. */
	zval_ptr_dtor(slot);
	array_init_size(slot, 4);
	HashTable *given = Z_ARRVAL_P(scripted);
	zval *code = zend_hash_str_find(given, ZEND_STRL("code"));
	zval *message = zend_hash_str_find(given, ZEND_STRL("message"));
	zval *offset = zend_hash_str_find(given, ZEND_STRL("offset"));
	if (code) {
		/* add_assoc_zval() takes over a reference without adding one, so the value, still owned by
		   the scripted array, needs one more. The same holds for message and offset. */
		Z_TRY_ADDREF_P(code);
		add_assoc_zval(slot, "code", code);
	} else {
		add_assoc_long(slot, "code", 0);
	}
	if (message) {
		Z_TRY_ADDREF_P(message);
		add_assoc_zval(slot, "message", message);
	} else {
		add_assoc_string(slot, "message", "");
	}
	if (offset) {
		Z_TRY_ADDREF_P(offset);
		add_assoc_zval(slot, "offset", offset);
	} else {
		add_assoc_long(slot, "offset", 0);
	}
	add_assoc_str(slot, "sqltext", sqltext ? zend_string_copy(sqltext) : ZSTR_EMPTY_ALLOC());
	/* The warning comes last because it can run the script's error handler, which may call
	   oci_error() and must then find the array complete. A message that is not a string is stored
	   but raises no warning. */
	if (message && Z_TYPE_P(message) == IS_STRING) {
		php_error_docref(NULL, E_WARNING, "%s", Z_STRVAL_P(message));
	}
}

static void set_error_text(zval *slot, zend_long code, const char *message, zend_string *sqltext)
{
	zval scripted;
	array_init(&scripted);
	add_assoc_long(&scripted, "code", code);
	add_assoc_string(&scripted, "message", message);
	set_error(slot, &scripted, sqltext);
	zval_ptr_dtor(&scripted);
}

/* The start of a call: a fatal error scripted for it is raised; returns whether it is scripted to fail,
 * its error then set on slot. */
static bool call_fails(const char *function, zval *slot, zend_string *sqltext)
{
	/* The fatal error comes before the failure, so a function scripted for both raises the fatal
	   one first. */
	standin_raise_scripted_fatal(&OCI_G(script), function);
	zval error;
	if (!standin_take_failure(&OCI_G(script), function, &error)) {
		return false;
	}
	set_error(slot, &error, sqltext);
	/* The failure was handed over to this function; set_error() added references for what it kept,
	   so this one is dropped. */
	zval_ptr_dtor(&error);
	return true;
}

/* --- resources ------------------------------------------------------------------------------------------ */

static void connection_free(zend_resource *res)
{
	/* Runs for both connection types, either from oci_close() through zend_list_close() or when
	   the last reference goes. */
	standin_connection *connection = res->ptr;
	if (connection->cache_key) {
		if (OCI_G(connections)) {
			/* The cache entry has to go before the connection does: it is an uncounted pointer,
			   and a later oci_connect() with the same arguments would otherwise return a freed
			   resource. The key is released only after it has served for this lookup. */
			zend_hash_del(OCI_G(connections), connection->cache_key);
		}
		zend_string_release(connection->cache_key);
	}
	zval_ptr_dtor(&connection->error);
	efree(connection);
}

static void statement_free(zend_resource *res)
{
	standin_statement *statement = res->ptr;
	zend_hash_destroy(&statement->binds);
	zval_ptr_dtor(&statement->rows);
	zval_ptr_dtor(&statement->current);
	zval_ptr_dtor(&statement->error);
	zend_string_release(statement->sql);
	/* Gives back the reference that oci_parse() took. If it was the last one, the connection is
	   freed here too. */
	zend_list_delete(statement->connection);
	efree(statement);
}

static standin_connection *fetch_connection(zval *resource)
{
	/* Accepts either connection type. For anything else, a closed connection included, it returns
	   NULL with a TypeError thrown, which is why callers answer NULL with RETURN_THROWS(). */
	return zend_fetch_resource2(Z_RES_P(resource), CONNECTION_NAME, le_connection, le_pconnection);
}

static standin_statement *fetch_statement(zval *resource)
{
	return zend_fetch_resource(Z_RES_P(resource), STATEMENT_NAME, le_statement);
}

/* The connection or statement that is the call's one argument (see standin_resource_arg). */
static standin_connection *connection_arg(zend_execute_data *execute_data, zval **resource)
{
	return standin_resource_arg(execute_data, CONNECTION_NAME, le_connection, le_pconnection, resource);
}

static standin_statement *statement_arg(zend_execute_data *execute_data, zval **resource)
{
	return standin_resource_arg(execute_data, STATEMENT_NAME, le_statement, le_statement, resource);
}

/* A statement's connection closed by oci_close() fails what the statement does next. */
static bool statement_connected(standin_statement *statement)
{
	/* zend_list_close() frees the connection's struct and sets the resource's type to -1, but the
	   statement's counted reference keeps the zend_resource itself readable. The type can thus be
	   tested here, while its ptr must not be used after a close. */
	if (statement->connection->type == le_connection || statement->connection->type == le_pconnection) {
		return true;
	}
	set_error_text(&statement->error, 3114, "ORA-03114: not connected to ORACLE", statement->sql);
	return false;
}

/* --- connections ---------------------------------------------------------------------------------------- */

static void open_connection(INTERNAL_FUNCTION_PARAMETERS, const char *function, bool persistent, bool always_new)
{
	/* Shared by the three connect functions. The flag persistent selects the resource type;
	   always_new skips the cache both for the lookup and for the entry. */
	zend_string *username, *password, *connection_string = NULL, *encoding = ZSTR_EMPTY_ALLOC();
	zend_long session_mode = OCI_DEFAULT;
	ZEND_PARSE_PARAMETERS_START(2, 5)
		Z_PARAM_STR(username)
		Z_PARAM_STR(password)
		Z_PARAM_OPTIONAL
		Z_PARAM_STR_OR_NULL(connection_string)
		Z_PARAM_STR(encoding)
		Z_PARAM_LONG(session_mode)
	ZEND_PARSE_PARAMETERS_END();
	/* Asked before the cache, so a scripted failure also hits a call that would have found an open
	   connection. */
	if (call_fails(function, &OCI_G(connect_error), NULL)) {
		RETURN_FALSE;
	}
	zend_string *key = NULL;
	if (!always_new) {
		/* The first field is 1 for oci_pconnect() and 0 for oci_connect(), so the two never share
		   a connection even with equal arguments. The newlines keep neighbouring fields apart:
		   user ab with password c gives another key than user a with password bc. */
		key = strpprintf(0, "%d\n%s\n%s\n%s\n%s\n" ZEND_LONG_FMT, persistent, ZSTR_VAL(username),
			ZSTR_VAL(password), connection_string ? ZSTR_VAL(connection_string) : "", ZSTR_VAL(encoding),
			session_mode);
		zval *open = zend_hash_find(OCI_G(connections), key);
		if (open) {
			zend_string_release(key);
			zend_resource *res = Z_PTR_P(open);
			/* The cache does not count its pointer, so the reference that the caller receives must
			   be added here. Callers with the same arguments hold one resource, and oci_close() on
			   an oci_connect() one closes it for all of them. */
			GC_ADDREF(res);
			RETURN_RES(res);
		}
	}
	standin_connection *connection = ecalloc(1, sizeof(*connection));
	ZVAL_UNDEF(&connection->error);
	/* The connection takes over the key's reference from strpprintf(); connection_free() releases
	   it. For oci_new_connect() it stays NULL, and nothing is entered in the cache. */
	connection->cache_key = key;
	zend_resource *res = zend_register_resource(connection, persistent ? le_pconnection : le_connection);
	if (key) {
		zend_hash_add_new_ptr(OCI_G(connections), key, res);
	}
	RETURN_RES(res);
}

PHP_FUNCTION(oci_connect)
{
	open_connection(INTERNAL_FUNCTION_PARAM_PASSTHRU, "oci_connect", false, false);
}

PHP_FUNCTION(oci_pconnect)
{
	open_connection(INTERNAL_FUNCTION_PARAM_PASSTHRU, "oci_pconnect", true, false);
}

PHP_FUNCTION(oci_new_connect)
{
	open_connection(INTERNAL_FUNCTION_PARAM_PASSTHRU, "oci_new_connect", false, true);
}

PHP_FUNCTION(oci_close)
{
	zval *resource;
	/* The resource is fetched along with the struct, because closing works on the resource. */
	standin_connection *connection = connection_arg(execute_data, &resource);
	if (!connection) {
		RETURN_THROWS();
	}
	if (call_fails("oci_close", &connection->error, NULL)) {
		RETURN_FALSE;
	}
	/* A persistent connection outlives oci_close() (here: until the request ends). */
	if (Z_RES_P(resource)->type == le_connection) {
		/* Frees the struct at once, whatever references remain. Variables and statements that
		   still hold the resource then see it as closed. */
		zend_list_close(Z_RES_P(resource));
	}
	RETURN_TRUE;
}

/* Commit and rollback do the same here: no transaction state is kept, and a success only clears
   the connection's last error. */
static void end_transaction(INTERNAL_FUNCTION_PARAMETERS, const char *function)
{
	standin_connection *connection = connection_arg(execute_data, NULL);
	if (!connection) {
		RETURN_THROWS();
	}
	if (call_fails(function, &connection->error, NULL)) {
		RETURN_FALSE;
	}
	zval_ptr_dtor(&connection->error);
	ZVAL_UNDEF(&connection->error);
	RETURN_TRUE;
}

PHP_FUNCTION(oci_commit)
{
	end_transaction(INTERNAL_FUNCTION_PARAM_PASSTHRU, "oci_commit");
}

PHP_FUNCTION(oci_rollback)
{
	end_transaction(INTERNAL_FUNCTION_PARAM_PASSTHRU, "oci_rollback");
}

/* --- statements ----------------------------------------------------------------------------------------- */

PHP_FUNCTION(oci_parse)
{
	zval *resource;
	zend_string *sql;
	ZEND_PARSE_PARAMETERS_START(2, 2)
		Z_PARAM_RESOURCE(resource)
		Z_PARAM_STR(sql)
	ZEND_PARSE_PARAMETERS_END();
	standin_connection *connection = fetch_connection(resource);
	if (!connection) {
		RETURN_THROWS();
	}
	/* There is no statement yet, so the error of a failed parse is kept on the connection, with
	   the SQL as its sqltext. */
	if (call_fails("oci_parse", &connection->error, sql)) {
		RETURN_FALSE;
	}
	standin_statement *statement = ecalloc(1, sizeof(*statement));
	statement->connection = Z_RES_P(resource);
	/* Balanced by zend_list_delete() in statement_free(); without it the connection could be freed
	   while the statement still points to it. */
	GC_ADDREF(statement->connection);
	statement->sql = zend_string_copy(sql);
	/* The destructor releases the bound references when a name is bound again or the statement is
	   freed. */
	zend_hash_init(&statement->binds, 4, NULL, ZVAL_PTR_DTOR, 0);
	ZVAL_UNDEF(&statement->rows);
	ZVAL_UNDEF(&statement->current);
	ZVAL_UNDEF(&statement->error);
	RETURN_RES(zend_register_resource(statement, le_statement));
}

PHP_FUNCTION(oci_bind_by_name)
{
	zval *resource, *var;
	zend_string *param;
	zend_long max_length = -1, type = 0;
	ZEND_PARSE_PARAMETERS_START(3, 5)
		Z_PARAM_RESOURCE(resource)
		Z_PARAM_STR(param)
		Z_PARAM_ZVAL(var)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG(max_length)
		Z_PARAM_LONG(type)
	ZEND_PARSE_PARAMETERS_END();
	standin_statement *statement = fetch_statement(resource);
	if (!statement) {
		RETURN_THROWS();
	}
	if (call_fails("oci_bind_by_name", &statement->error, statement->sql)) {
		RETURN_FALSE;
	}
	/* The table keeps the reference itself, not the value it has now, so that oci_execute() can
	   write output values into the script's variable. The name is the key exactly as given: :id
	   and id would be two entries. */
	Z_TRY_ADDREF_P(var);
	zend_hash_update(&statement->binds, param, var);
	RETURN_TRUE;
}

PHP_FUNCTION(oci_execute)
{
	zval *resource;
	zend_long mode = OCI_COMMIT_ON_SUCCESS;
	ZEND_PARSE_PARAMETERS_START(1, 2)
		Z_PARAM_RESOURCE(resource)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG(mode)
	ZEND_PARSE_PARAMETERS_END();
	standin_statement *statement = fetch_statement(resource);
	if (!statement) {
		RETURN_THROWS();
	}
	/* Checked before anything is reset, so an invalid mode leaves the rows of the previous
	   execution readable. Past this check the mode has no further effect. */
	if (mode != OCI_DEFAULT && mode != OCI_DESCRIBE_ONLY && mode != OCI_COMMIT_ON_SUCCESS) {
		php_error_docref(NULL, E_WARNING, "Invalid execute mode given: " ZEND_LONG_FMT, mode);
		RETURN_FALSE;
	}
	/* The old result is dropped before the call can fail. After a failed execution, fetching
	   therefore reports ORA-24374 instead of returning stale rows. */
	zval_ptr_dtor(&statement->rows);
	ZVAL_UNDEF(&statement->rows);
	zval_ptr_dtor(&statement->current);
	ZVAL_UNDEF(&statement->current);
	statement->num_rows = 0;
	if (call_fails("oci_execute", &statement->error, statement->sql) || !statement_connected(statement)) {
		RETURN_FALSE;
	}
	zval *answer = standin_answer(&OCI_G(script), statement->sql);
	zval *error = standin_answer_error(answer);
	if (error) {
		set_error(&statement->error, error, statement->sql);
		RETURN_FALSE;
	}
	/* Only an execution that succeeds clears the statement's last error. */
	zval_ptr_dtor(&statement->error);
	ZVAL_UNDEF(&statement->error);
	standin_answer_rows(answer, &statement->rows);
	zend_hash_internal_pointer_reset_ex(Z_ARRVAL(statement->rows), &statement->next_row);
	zend_long affected = standin_answer_affected(answer);
	/* An answer with 3 affected rows gives 3 at once. A count of zero or less becomes 0, from
	   which fetching two rows brings it to 2. */
	statement->num_rows = affected > 0 ? affected : 0;
	zend_string *name;
	zval *var;
	ZEND_HASH_FOREACH_STR_KEY_VAL(&statement->binds, name, var) {
		/* Binds are matched by name, so the position argument is just 0. */
		standin_write_out(answer, name, 0, var);
	} ZEND_HASH_FOREACH_END();
	RETURN_TRUE;
}

/* The next row of the last execution (counted by oci_num_rows), or NULL at the end or without one. */
static zval *fetch_row(zval *resource, const char *function)
{
	/* NULL has several causes: a wrong resource (exception thrown), a scripted failure, no
	   execution yet, or the end of the rows. Callers check EG(exception) first and treat the
	   others alike. A returned row is borrowed from the statement's rows, so a caller that keeps
	   it needs its own reference. */
	standin_statement *statement = fetch_statement(resource);
	if (!statement) {
		return NULL;
	}
	if (call_fails(function, &statement->error, statement->sql)) {
		return NULL;
	}
	if (Z_ISUNDEF(statement->rows)) {
		set_error_text(&statement->error, 24374, "ORA-24374: define not done before fetch or execute and fetch",
			statement->sql);
		return NULL;
	}
	/* At the end the position stays past the last row, so further calls keep returning NULL and
	   the count stops growing. */
	zval *row = zend_hash_get_current_data_ex(Z_ARRVAL(statement->rows), &statement->next_row);
	if (row) {
		zend_hash_move_forward_ex(Z_ARRVAL(statement->rows), &statement->next_row);
		statement->num_rows++;
	}
	return row;
}

/* The mode passed in is the default of the calling function. A mode given by the script replaces
   it whole, so OCI_ASSOC alone (1) also drops OCI_RETURN_NULLS. */
static void fetch_shaped(INTERNAL_FUNCTION_PARAMETERS, const char *function, zend_long mode, bool as_object)
{
	zval *resource;
	ZEND_PARSE_PARAMETERS_START(1, 2)
		Z_PARAM_RESOURCE(resource)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG(mode)
	ZEND_PARSE_PARAMETERS_END();
	zval *row = fetch_row(resource, function);
	/* A warning raised in fetch_row() may have been turned into an exception by the script's error
	   handler, so this is tested even where the resource was valid. */
	if (EG(exception)) {
		RETURN_THROWS();
	}
	if (!row) {
		RETURN_FALSE;
	}
	/* With neither bit set both forms are returned: mode 4 gives names and positions, mode 5 names
	   only, mode 6 positions only. An object always takes names only, as its properties. */
	bool assoc = as_object || (mode & OCI_ASSOC) || !(mode & OCI_NUM);
	bool num = !as_object && ((mode & OCI_NUM) || !(mode & OCI_ASSOC));
	standin_shape_row(row, return_value, assoc, num, mode & OCI_RETURN_NULLS);
	if (as_object) {
		convert_to_object(return_value);
	}
}

PHP_FUNCTION(oci_fetch_array)
{
	fetch_shaped(INTERNAL_FUNCTION_PARAM_PASSTHRU, "oci_fetch_array", OCI_BOTH | OCI_RETURN_NULLS, false);
}

PHP_FUNCTION(oci_fetch_assoc)
{
	fetch_shaped(INTERNAL_FUNCTION_PARAM_PASSTHRU, "oci_fetch_assoc", OCI_ASSOC | OCI_RETURN_NULLS, false);
}

PHP_FUNCTION(oci_fetch_row)
{
	fetch_shaped(INTERNAL_FUNCTION_PARAM_PASSTHRU, "oci_fetch_row", OCI_NUM | OCI_RETURN_NULLS, false);
}

PHP_FUNCTION(oci_fetch_object)
{
	fetch_shaped(INTERNAL_FUNCTION_PARAM_PASSTHRU, "oci_fetch_object", OCI_ASSOC | OCI_RETURN_NULLS, true);
}

PHP_FUNCTION(oci_fetch)
{
	zval *resource;
	ZEND_PARSE_PARAMETERS_START(1, 1)
		Z_PARAM_RESOURCE(resource)
	ZEND_PARSE_PARAMETERS_END();
	zval *row = fetch_row(resource, "oci_fetch");
	if (EG(exception)) {
		RETURN_THROWS();
	}
	if (!row) {
		RETURN_FALSE;
	}
	/* fetch_row() has returned a row, so the resource is known to be a statement and its ptr can
	   be read directly. */
	standin_statement *statement = Z_RES_P(resource)->ptr;
	zval_ptr_dtor(&statement->current);
	/* Counted, so that oci_result() can go on reading the row independently of the fetch position. */
	ZVAL_COPY(&statement->current, row);
	RETURN_TRUE;
}

PHP_FUNCTION(oci_result)
{
	zval *resource;
	zend_string *name;
	zend_long position;
	ZEND_PARSE_PARAMETERS_START(2, 2)
		Z_PARAM_RESOURCE(resource)
		Z_PARAM_STR_OR_LONG(name, position)
	ZEND_PARSE_PARAMETERS_END();
	standin_statement *statement = fetch_statement(resource);
	if (!statement) {
		RETURN_THROWS();
	}
	/* True before the first oci_fetch() and again after each oci_execute(), which resets the
	   current row. */
	if (Z_TYPE(statement->current) != IS_ARRAY) {
		RETURN_FALSE;
	}
	zval *value = NULL;
	/* Z_PARAM_STR_OR_LONG leaves name NULL when an integer was passed, so this tells the two forms
	   apart. */
	if (name) {
		value = zend_hash_find(Z_ARRVAL(statement->current), name);
	} else {
		zval *column;
		zend_long at = 0;
		ZEND_HASH_FOREACH_VAL(Z_ARRVAL(statement->current), column) {
			/* Positions count from 1: with the columns ID and NAME, 2 gives NAME, while 0 or 3
			   matches nothing and the call returns false. */
			if (++at == position) {
				value = column;
				break;
			}
		} ZEND_HASH_FOREACH_END();
	}
	if (!value) {
		RETURN_FALSE;
	}
	RETURN_COPY(value);
}

PHP_FUNCTION(oci_fetch_all)
{
	zval *resource, *output;
	zend_long offset = 0, limit = -1, flags = OCI_FETCHSTATEMENT_BY_COLUMN | OCI_ASSOC;
	ZEND_PARSE_PARAMETERS_START(2, 5)
		Z_PARAM_RESOURCE(resource)
		Z_PARAM_ZVAL(output)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG(offset)
		Z_PARAM_LONG(limit)
		Z_PARAM_LONG(flags)
	ZEND_PARSE_PARAMETERS_END();
	zval result;
	array_init(&result);
	bool by_row = flags & OCI_FETCHSTATEMENT_BY_ROW;
	bool num = flags & OCI_NUM;
	/* Names are the default when OCI_NUM is not given: flags 32 give rows with names, flags 34
	   rows with positions. */
	bool assoc = (flags & OCI_ASSOC) || !num;
	zend_long fetched = 0;
	/* Skipped rows pass through fetch_row() and so count for oci_num_rows(), though not in this
	   call's return value. With offset 1 and limit 2 over four rows, the call returns 2,
	   oci_num_rows() gives 3 and the next fetch yields the fourth row. */
	for (zend_long skipped = 0; skipped < offset && fetch_row(resource, "oci_fetch_all"); skipped++) {
	}
	zval *row;
	/* The limit is tested before fetching, so no row beyond it is consumed; a negative limit means
	   no limit. */
	while (!EG(exception) && (limit < 0 || fetched < limit) && (row = fetch_row(resource, "oci_fetch_all"))) {
		fetched++;
		zval shaped;
		/* Rows hold one form only: by row, positions win when both are asked for. By column, both
		   forms may appear side by side in the result. */
		standin_shape_row(row, &shaped, assoc && !(by_row && num), num, true);
		if (by_row) {
			/* The result takes over the shaped row, so it must not be released on this path. */
			add_next_index_zval(&result, &shaped);
			continue;
		}
		zend_string *column_name;
		zend_ulong column_position;
		zval *value;
		ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL(shaped), column_position, column_name, value) {
			zval *column = column_name ? zend_hash_find(Z_ARRVAL(result), column_name)
				: zend_hash_index_find(Z_ARRVAL(result), column_position);
			/* A column's list is created when its first value arrives, so a result without rows is
			   an empty array with no column keys. */
			if (!column) {
				zval fresh;
				array_init(&fresh);
				column = column_name ? zend_hash_update(Z_ARRVAL(result), column_name, &fresh)
					: zend_hash_index_update(Z_ARRVAL(result), column_position, &fresh);
			}
			/* The column list needs its own reference, as the shaped row releases its values
			   below. */
			Z_TRY_ADDREF_P(value);
			add_next_index_zval(column, value);
		} ZEND_HASH_FOREACH_END();
		zval_ptr_dtor(&shaped);
	}
	if (EG(exception)) {
		zval_ptr_dtor(&result);
		RETURN_THROWS();
	}
	/* Hands the result over to the caller's variable and respects a type declared on it; result
	   must not be released afterwards. */
	ZEND_TRY_ASSIGN_REF_VALUE(output, &result);
	RETURN_LONG(fetched);
}

PHP_FUNCTION(oci_num_rows)
{
	standin_statement *statement = statement_arg(execute_data, NULL);
	if (!statement) {
		RETURN_THROWS();
	}
	if (call_fails("oci_num_rows", &statement->error, statement->sql)) {
		RETURN_FALSE;
	}
	RETURN_LONG(statement->num_rows);
}

PHP_FUNCTION(oci_free_statement)
{
	zval *resource;
	if (!statement_arg(execute_data, &resource)) {
		RETURN_THROWS();
	}
	/* Only a scripted fatal error is looked for here; a scripted failure is not. */
	standin_raise_scripted_fatal(&OCI_G(script), "oci_free_statement");
	/* Runs statement_free() at once, so a later use of the same variable throws a TypeError. */
	zend_list_close(Z_RES_P(resource));
	RETURN_TRUE;
}

PHP_FUNCTION(oci_error)
{
	zval *resource = NULL;
	ZEND_PARSE_PARAMETERS_START(0, 1)
		Z_PARAM_OPTIONAL
		Z_PARAM_RESOURCE_OR_NULL(resource)
	ZEND_PARSE_PARAMETERS_END();
	/* call_fails() is not used, since it would overwrite the very error being read. Reading does
	   not clear the error either, so repeated calls return the same array. */
	standin_raise_scripted_fatal(&OCI_G(script), "oci_error");
	zval *error;
	if (!resource) {
		error = &OCI_G(connect_error);
	} else if (Z_RES_P(resource)->type == le_statement) {
		error = &((standin_statement *) Z_RES_P(resource)->ptr)->error;
	} else if (Z_RES_P(resource)->type == le_connection || Z_RES_P(resource)->type == le_pconnection) {
		error = &((standin_connection *) Z_RES_P(resource)->ptr)->error;
	} else {
		/* A closed resource ends here as well, because its type no longer matches any of the
		   three. */
		zend_argument_type_error(1, "must be a valid oci8 connection or statement resource");
		RETURN_THROWS();
	}
	if (Z_ISUNDEF_P(error)) {
		RETURN_FALSE;
	}
	RETURN_COPY(error);
}

/* --- scripting ------------------------------------------------------------------------------------------ */

STANDIN_SCRIPTING_FUNCTIONS(oci8_standin, &OCI_G(script))

/* --- module --------------------------------------------------------------------------------------------- */

static bool omitted(const char *name)
{
	const char *list = OCI_G(omit_constants);
	size_t length = strlen(name);
	/* A hit counts only as a whole list entry: with OCI_NUMBER in the list, OCI_NUM is found, but
	   the B after it rules the hit out, and the search goes on one character further. */
	for (const char *at = list ? strstr(list, name) : NULL; at; at = strstr(at + 1, name)) {
		/* The test for the start of the list must come first, as at[-1] would otherwise read
		   before it. */
		bool starts = at == list || at[-1] == ',' || at[-1] == ' ';
		bool ends = at[length] == '\0' || at[length] == ',' || at[length] == ' ';
		if (starts && ends) {
			return true;
		}
	}
	return false;
}

static void register_constant(const char *name, zend_long value, int module_number)
{
	if (!omitted(name)) {
		/* Registered at module startup, the constant has to outlive single requests, hence
		   CONST_PERSISTENT. */
		zend_register_long_constant(name, strlen(name), value, CONST_PERSISTENT, module_number);
	}
}

static PHP_GINIT_FUNCTION(oci8)
{
	/* Runs before the module starts, so omit_constants and the connection table are NULL until
	   they are set. */
	memset(oci8_globals, 0, sizeof(*oci8_globals));
}

static PHP_MINIT_FUNCTION(oci8)
{
	/* Must precede the constants below: it fills omit_constants, which omitted() reads. */
	REGISTER_INI_ENTRIES();
	le_connection = zend_register_list_destructors_ex(connection_free, NULL, CONNECTION_NAME, module_number);
	/* The destructor is given for the regular list and none for the persistent one, so these
	   connections are request resources too. The separate type is what lets oci_close() spare
	   them. */
	le_pconnection = zend_register_list_destructors_ex(connection_free, NULL, PCONNECTION_NAME, module_number);
	le_statement = zend_register_list_destructors_ex(statement_free, NULL, STATEMENT_NAME, module_number);
	static const struct { const char *name; zend_long value; } constants[] = {
		{"OCI_DEFAULT", OCI_DEFAULT}, {"OCI_NO_AUTO_COMMIT", OCI_NO_AUTO_COMMIT},
		{"OCI_DESCRIBE_ONLY", OCI_DESCRIBE_ONLY}, {"OCI_COMMIT_ON_SUCCESS", OCI_COMMIT_ON_SUCCESS},
		{"OCI_ASSOC", OCI_ASSOC}, {"OCI_NUM", OCI_NUM}, {"OCI_BOTH", OCI_BOTH},
		{"OCI_RETURN_NULLS", OCI_RETURN_NULLS}, {"OCI_RETURN_LOBS", OCI_RETURN_LOBS},
		{"OCI_FETCHSTATEMENT_BY_COLUMN", OCI_FETCHSTATEMENT_BY_COLUMN},
		{"OCI_FETCHSTATEMENT_BY_ROW", OCI_FETCHSTATEMENT_BY_ROW},
		{"SQLT_CHR", SQLT_CHR}, {"SQLT_INT", SQLT_INT}, {"SQLT_BOL", SQLT_BOL},
	};
	for (size_t i = 0; i < sizeof(constants) / sizeof(constants[0]); i++) {
		register_constant(constants[i].name, constants[i].value, module_number);
	}
	return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(oci8)
{
	UNREGISTER_INI_ENTRIES();
	return SUCCESS;
}

static PHP_RINIT_FUNCTION(oci8)
{
	standin_script_init(&OCI_G(script));
	ALLOC_HASHTABLE(OCI_G(connections));
	/* No element destructor, since the table does not own the resources it points to. */
	zend_hash_init(OCI_G(connections), 4, NULL, NULL, 0);
	ZVAL_UNDEF(&OCI_G(connect_error));
	return SUCCESS;
}

/* Resources close after RSHUTDOWN: their destructors find the connection cache gone. */
static PHP_RSHUTDOWN_FUNCTION(oci8)
{
	standin_script_destroy(&OCI_G(script));
	zend_hash_destroy(OCI_G(connections));
	FREE_HASHTABLE(OCI_G(connections));
	/* connection_free() tests for this NULL before it touches the table. */
	OCI_G(connections) = NULL;
	zval_ptr_dtor(&OCI_G(connect_error));
	/* The array was request memory; resetting the slot keeps a dangling pointer out of the
	   globals. */
	ZVAL_UNDEF(&OCI_G(connect_error));
	return SUCCESS;
}

static PHP_MINFO_FUNCTION(oci8)
{
	php_info_print_table_start();
	php_info_print_table_row(2, "oci8 stand-in", "for tests only: scripted answers, no database");
	php_info_print_table_end();
	DISPLAY_INI_ENTRIES();
}

/* Registered under the driver's own name, so that extension_loaded('oci8') holds for code that
   looks for the driver. */
zend_module_entry oci8_module_entry = {
	STANDARD_MODULE_HEADER,
	"oci8",
	ext_functions,
	PHP_MINIT(oci8),
	PHP_MSHUTDOWN(oci8),
	PHP_RINIT(oci8),
	PHP_RSHUTDOWN(oci8),
	PHP_MINFO(oci8),
	"standin",
	PHP_MODULE_GLOBALS(oci8),
	PHP_GINIT(oci8),
	NULL,
	NULL,
	STANDARD_MODULE_PROPERTIES_EX
};

/* Exports get_module(), through which PHP loads the shared library as an extension. */
ZEND_GET_MODULE(oci8)
