/* A stand-in of the sqlsrv extension for the tests: its procedural functions that the SQL capture
 * observes or calls back, and a few to read results, with the same signatures, resource types and return
 * values, over answers that the test scripts (sqlsrv_standin_answer) instead of a server.
 * sqlsrv_standin_fail and sqlsrv_standin_fatal make a call fail or raise a fatal error. Built for the
 * tests only.
 *
 * What it models: every call but sqlsrv_errors() starts by forgetting the errors of the call before, and
 * a failed call leaves its errors for sqlsrv_errors(), which returns them (each with its SQLSTATE, code
 * and message under both positions and names) until the next call; a connection has at most one open
 * transaction; sqlsrv_prepare() keeps the parameter array, so that sqlsrv_execute() sees the variables
 * passed by reference as they are then. It never warns: sqlsrv reports through sqlsrv_errors() only. */
#include <php.h>
#include <ext/standard/info.h>
#include <Zend/zend_exceptions.h>

#include "standin_script.h"
#include "sqlsrv_standin_arginfo.h"

enum {
	SQLSRV_ERR_ERRORS = 0,
	SQLSRV_ERR_WARNINGS = 1,
	SQLSRV_ERR_ALL = 2,
	SQLSRV_FETCH_NUMERIC = 1,
	SQLSRV_FETCH_ASSOC = 2,
	SQLSRV_FETCH_BOTH = 3,
	SQLSRV_PARAM_IN = 1,
	SQLSRV_PARAM_INOUT = 2,
	SQLSRV_PARAM_OUT = 4,
	SQLSRV_PHPTYPE_NULL = 1,
	SQLSRV_PHPTYPE_INT = 2,
	SQLSRV_PHPTYPE_FLOAT = 3,
	SQLSRV_PHPTYPE_DATETIME = 5,
	SQLSRV_SCROLL_NEXT = 1,
};

#define CONNECTION_NAME "SQL Server Connection"
#define STATEMENT_NAME "SQL Server Statement"

typedef struct {
	bool in_transaction;
} standin_connection;

typedef struct {
	zend_resource *connection; /* counted: a statement keeps its connection open */
	zend_string *sql;
	zval params;               /* the parameter array as given (references stay references), or undef */
	zval rows;                 /* the rows of the last execution, undef before one */
	HashPosition next_row;
	zend_long rows_affected;
} standin_statement;

ZEND_BEGIN_MODULE_GLOBALS(sqlsrv)
	standin_script script;
	zval errors; /* the errors of the last call, a list, or undef */
ZEND_END_MODULE_GLOBALS(sqlsrv)

ZEND_DECLARE_MODULE_GLOBALS(sqlsrv)
#define SQLSRV_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(sqlsrv, v)

static int le_connection, le_statement;

/* --- errors --------------------------------------------------------------------------------------------- */

static void forget_errors(void)
{
	zval_ptr_dtor(&SQLSRV_G(errors));
	ZVAL_UNDEF(&SQLSRV_G(errors));
}

static void add_field(zval *entry, zend_ulong position, const char *name, zval *given, zval *fallback)
{
	zval *value = given ? given : fallback;
	Z_TRY_ADDREF_P(value);
	add_index_zval(entry, position, value);
	Z_TRY_ADDREF_P(value);
	add_assoc_zval(entry, name, value);
}

/* One error of sqlsrv_errors() from a scripted one: its values as given, under positions and names. */
static void add_error(zval *scripted)
{
	if (Z_ISUNDEF(SQLSRV_G(errors))) {
		array_init(&SQLSRV_G(errors));
	}
	HashTable *given = Z_ARRVAL_P(scripted);
	zval state, code, message, entry;
	ZVAL_STRING(&state, "HY000");
	ZVAL_LONG(&code, 0);
	ZVAL_EMPTY_STRING(&message);
	array_init_size(&entry, 6);
	add_field(&entry, 0, "SQLSTATE", zend_hash_str_find(given, ZEND_STRL("SQLSTATE")), &state);
	add_field(&entry, 1, "code", zend_hash_str_find(given, ZEND_STRL("code")), &code);
	add_field(&entry, 2, "message", zend_hash_str_find(given, ZEND_STRL("message")), &message);
	add_next_index_zval(&SQLSRV_G(errors), &entry);
	zval_ptr_dtor(&state);
	zval_ptr_dtor(&message);
}

/* A scripted error is one error (it has a "message") or a list of them. */
static void set_errors(zval *scripted)
{
	if (zend_hash_str_exists(Z_ARRVAL_P(scripted), ZEND_STRL("message"))) {
		add_error(scripted);
		return;
	}
	zval *error;
	ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(scripted), error) {
		if (Z_TYPE_P(error) == IS_ARRAY) {
			add_error(error);
		}
	} ZEND_HASH_FOREACH_END();
}

static void set_error_text(zend_long code, const char *message)
{
	zval scripted;
	array_init(&scripted);
	add_assoc_string(&scripted, "SQLSTATE", "IMSSP");
	add_assoc_long(&scripted, "code", code);
	add_assoc_string(&scripted, "message", message);
	add_error(&scripted);
	zval_ptr_dtor(&scripted);
}

/* The start of every call but sqlsrv_errors(): the errors of the call before are forgotten, a scripted
 * fatal error is raised, a scripted failure is set. Returns whether the call fails. */
static bool call_starts(const char *function)
{
	forget_errors();
	standin_raise_scripted_fatal(&SQLSRV_G(script), function);
	zval error;
	if (!standin_take_failure(&SQLSRV_G(script), function, &error)) {
		return false;
	}
	set_errors(&error);
	zval_ptr_dtor(&error);
	return true;
}

/* --- resources ------------------------------------------------------------------------------------------ */

static void connection_free(zend_resource *res)
{
	efree(res->ptr);
}

static void statement_free(zend_resource *res)
{
	standin_statement *statement = res->ptr;
	zval_ptr_dtor(&statement->params);
	zval_ptr_dtor(&statement->rows);
	zend_string_release(statement->sql);
	zend_list_delete(statement->connection);
	efree(statement);
}

static standin_connection *fetch_connection(zval *resource)
{
	return zend_fetch_resource(Z_RES_P(resource), CONNECTION_NAME, le_connection);
}

static standin_statement *fetch_statement(zval *resource)
{
	return zend_fetch_resource(Z_RES_P(resource), STATEMENT_NAME, le_statement);
}

/* The connection or statement that is the call's one argument (see standin_resource_arg). */
static standin_connection *connection_arg(zend_execute_data *execute_data)
{
	return standin_resource_arg(execute_data, CONNECTION_NAME, le_connection, le_connection, NULL);
}

static standin_statement *statement_arg(zend_execute_data *execute_data)
{
	return standin_resource_arg(execute_data, STATEMENT_NAME, le_statement, le_statement, NULL);
}

/* --- connections and transactions ----------------------------------------------------------------------- */

PHP_FUNCTION(sqlsrv_connect)
{
	zend_string *server;
	HashTable *options = NULL;
	ZEND_PARSE_PARAMETERS_START(1, 2)
		Z_PARAM_STR(server)
		Z_PARAM_OPTIONAL
		Z_PARAM_ARRAY_HT(options)
	ZEND_PARSE_PARAMETERS_END();
	if (call_starts("sqlsrv_connect")) {
		RETURN_FALSE;
	}
	RETURN_RES(zend_register_resource(ecalloc(1, sizeof(standin_connection)), le_connection));
}

/* sqlsrv_close() and sqlsrv_free_stmt(): the resource is closed at once. */
static void close_resource(INTERNAL_FUNCTION_PARAMETERS, const char *function, const char *type_name, int type)
{
	zval *resource;
	if (!standin_resource_arg(execute_data, type_name, type, type, &resource)) {
		RETURN_THROWS();
	}
	if (call_starts(function)) {
		RETURN_FALSE;
	}
	zend_list_close(Z_RES_P(resource));
	RETURN_TRUE;
}

PHP_FUNCTION(sqlsrv_close)
{
	close_resource(INTERNAL_FUNCTION_PARAM_PASSTHRU, "sqlsrv_close", CONNECTION_NAME, le_connection);
}

PHP_FUNCTION(sqlsrv_begin_transaction)
{
	standin_connection *connection = connection_arg(execute_data);
	if (!connection) {
		RETURN_THROWS();
	}
	if (call_starts("sqlsrv_begin_transaction")) {
		RETURN_FALSE;
	}
	if (connection->in_transaction) {
		set_error_text(-1, "A transaction is already open on this connection.");
		RETURN_FALSE;
	}
	connection->in_transaction = true;
	RETURN_TRUE;
}

/* A failed commit or rollback leaves the transaction open. */
static void end_transaction(INTERNAL_FUNCTION_PARAMETERS, const char *function)
{
	standin_connection *connection = connection_arg(execute_data);
	if (!connection) {
		RETURN_THROWS();
	}
	if (call_starts(function)) {
		RETURN_FALSE;
	}
	if (!connection->in_transaction) {
		set_error_text(-2, "No transaction is open on this connection.");
		RETURN_FALSE;
	}
	connection->in_transaction = false;
	RETURN_TRUE;
}

PHP_FUNCTION(sqlsrv_commit)
{
	end_transaction(INTERNAL_FUNCTION_PARAM_PASSTHRU, "sqlsrv_commit");
}

PHP_FUNCTION(sqlsrv_rollback)
{
	end_transaction(INTERNAL_FUNCTION_PARAM_PASSTHRU, "sqlsrv_rollback");
}

/* --- statements ----------------------------------------------------------------------------------------- */

static standin_statement *statement_new(zval *connection, zend_string *sql, zval *params)
{
	standin_statement *statement = ecalloc(1, sizeof(*statement));
	statement->connection = Z_RES_P(connection);
	GC_ADDREF(statement->connection);
	statement->sql = zend_string_copy(sql);
	if (params) {
		ZVAL_COPY(&statement->params, params);
	} else {
		ZVAL_UNDEF(&statement->params);
	}
	ZVAL_UNDEF(&statement->rows);
	statement->rows_affected = -1;
	return statement;
}

/* Runs the statement as its answer says: its rows and count, or its error; writes the scripted output
 * values into the parameters passed by reference (alone or as the value of the extended form). */
static bool statement_run(standin_statement *statement)
{
	zval_ptr_dtor(&statement->rows);
	ZVAL_UNDEF(&statement->rows);
	statement->rows_affected = -1;
	if (statement->connection->type != le_connection) {
		set_error_text(-3, "The connection of this statement is closed.");
		return false;
	}
	zval *answer = standin_answer(&SQLSRV_G(script), statement->sql);
	zval *error = standin_answer_error(answer);
	if (error) {
		set_errors(error);
		return false;
	}
	standin_answer_rows(answer, &statement->rows);
	zend_hash_internal_pointer_reset_ex(Z_ARRVAL(statement->rows), &statement->next_row);
	statement->rows_affected = standin_answer_affected(answer);
	if (Z_TYPE(statement->params) == IS_ARRAY) {
		zend_ulong position;
		zval *param;
		ZEND_HASH_FOREACH_NUM_KEY_VAL(Z_ARRVAL(statement->params), position, param) {
			zval *value = param;
			ZVAL_DEREF(value);
			zval *target = Z_TYPE_P(value) == IS_ARRAY ? zend_hash_index_find(Z_ARRVAL_P(value), 0) : param;
			if (target) {
				standin_write_out(answer, NULL, (zend_long) position, target);
			}
		} ZEND_HASH_FOREACH_END();
	}
	return true;
}

static void statement_start(INTERNAL_FUNCTION_PARAMETERS, const char *function, bool run)
{
	zval *resource, *params = NULL;
	zend_string *sql;
	HashTable *options = NULL;
	ZEND_PARSE_PARAMETERS_START(2, 4)
		Z_PARAM_RESOURCE(resource)
		Z_PARAM_STR(sql)
		Z_PARAM_OPTIONAL
		Z_PARAM_ARRAY_OR_NULL(params)
		Z_PARAM_ARRAY_HT(options)
	ZEND_PARSE_PARAMETERS_END();
	if (!fetch_connection(resource)) {
		RETURN_THROWS();
	}
	if (call_starts(function)) {
		RETURN_FALSE;
	}
	zend_resource *res = zend_register_resource(statement_new(resource, sql, params), le_statement);
	if (run && !statement_run(res->ptr)) {
		zend_list_delete(res);
		RETURN_FALSE;
	}
	RETURN_RES(res);
}

PHP_FUNCTION(sqlsrv_query)
{
	statement_start(INTERNAL_FUNCTION_PARAM_PASSTHRU, "sqlsrv_query", true);
}

PHP_FUNCTION(sqlsrv_prepare)
{
	statement_start(INTERNAL_FUNCTION_PARAM_PASSTHRU, "sqlsrv_prepare", false);
}

PHP_FUNCTION(sqlsrv_execute)
{
	standin_statement *statement = statement_arg(execute_data);
	if (!statement) {
		RETURN_THROWS();
	}
	if (call_starts("sqlsrv_execute")) {
		RETURN_FALSE;
	}
	RETURN_BOOL(statement_run(statement));
}

/* The next row of the statement's last execution; NULL when the call returns without one, its return
 * value then set: false with an error, null at the end (nothing with an exception thrown). */
static zval *next_row(zval *resource, const char *function, zval *return_value)
{
	standin_statement *statement = fetch_statement(resource);
	if (!statement || call_starts(function)) {
		if (!EG(exception)) {
			RETVAL_FALSE;
		}
		return NULL;
	}
	if (Z_ISUNDEF(statement->rows)) {
		set_error_text(-4, "The statement must be executed before results can be retrieved.");
		RETVAL_FALSE;
		return NULL;
	}
	zval *row = zend_hash_get_current_data_ex(Z_ARRVAL(statement->rows), &statement->next_row);
	if (!row) {
		RETVAL_NULL();
		return NULL;
	}
	zend_hash_move_forward_ex(Z_ARRVAL(statement->rows), &statement->next_row);
	return row;
}

PHP_FUNCTION(sqlsrv_fetch_array)
{
	zval *resource;
	zend_long type = SQLSRV_FETCH_BOTH, row_mode = SQLSRV_SCROLL_NEXT, offset = 0;
	ZEND_PARSE_PARAMETERS_START(1, 4)
		Z_PARAM_RESOURCE(resource)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG(type)
		Z_PARAM_LONG(row_mode)
		Z_PARAM_LONG(offset)
	ZEND_PARSE_PARAMETERS_END();
	zval *row = next_row(resource, "sqlsrv_fetch_array", return_value);
	if (!row) {
		return;
	}
	standin_shape_row(row, return_value, type & SQLSRV_FETCH_ASSOC, type & SQLSRV_FETCH_NUMERIC, true);
}

PHP_FUNCTION(sqlsrv_fetch)
{
	zval *resource;
	zend_long row_mode = SQLSRV_SCROLL_NEXT, offset = 0;
	ZEND_PARSE_PARAMETERS_START(1, 3)
		Z_PARAM_RESOURCE(resource)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG(row_mode)
		Z_PARAM_LONG(offset)
	ZEND_PARSE_PARAMETERS_END();
	if (next_row(resource, "sqlsrv_fetch", return_value)) {
		RETURN_TRUE;
	}
}

PHP_FUNCTION(sqlsrv_rows_affected)
{
	standin_statement *statement = statement_arg(execute_data);
	if (!statement) {
		RETURN_THROWS();
	}
	if (call_starts("sqlsrv_rows_affected")) {
		RETURN_FALSE;
	}
	RETURN_LONG(statement->rows_affected);
}

PHP_FUNCTION(sqlsrv_free_stmt)
{
	close_resource(INTERNAL_FUNCTION_PARAM_PASSTHRU, "sqlsrv_free_stmt", STATEMENT_NAME, le_statement);
}

PHP_FUNCTION(sqlsrv_errors)
{
	zend_long which = SQLSRV_ERR_ALL;
	ZEND_PARSE_PARAMETERS_START(0, 1)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG(which)
	ZEND_PARSE_PARAMETERS_END();
	standin_raise_scripted_fatal(&SQLSRV_G(script), "sqlsrv_errors");
	/* The stand-in has errors only, no warnings. */
	if (which == SQLSRV_ERR_WARNINGS || Z_ISUNDEF(SQLSRV_G(errors))) {
		RETURN_NULL();
	}
	RETURN_COPY(&SQLSRV_G(errors));
}

/* --- scripting ------------------------------------------------------------------------------------------ */

STANDIN_SCRIPTING_FUNCTIONS(sqlsrv_standin, &SQLSRV_G(script))

/* --- module --------------------------------------------------------------------------------------------- */

static PHP_GINIT_FUNCTION(sqlsrv)
{
	memset(sqlsrv_globals, 0, sizeof(*sqlsrv_globals));
}

static PHP_MINIT_FUNCTION(sqlsrv)
{
	le_connection = zend_register_list_destructors_ex(connection_free, NULL, CONNECTION_NAME, module_number);
	le_statement = zend_register_list_destructors_ex(statement_free, NULL, STATEMENT_NAME, module_number);
	static const struct { const char *name; zend_long value; } constants[] = {
		{"SQLSRV_ERR_ERRORS", SQLSRV_ERR_ERRORS}, {"SQLSRV_ERR_WARNINGS", SQLSRV_ERR_WARNINGS},
		{"SQLSRV_ERR_ALL", SQLSRV_ERR_ALL},
		{"SQLSRV_FETCH_NUMERIC", SQLSRV_FETCH_NUMERIC}, {"SQLSRV_FETCH_ASSOC", SQLSRV_FETCH_ASSOC},
		{"SQLSRV_FETCH_BOTH", SQLSRV_FETCH_BOTH},
		{"SQLSRV_PARAM_IN", SQLSRV_PARAM_IN}, {"SQLSRV_PARAM_INOUT", SQLSRV_PARAM_INOUT},
		{"SQLSRV_PARAM_OUT", SQLSRV_PARAM_OUT},
		{"SQLSRV_PHPTYPE_NULL", SQLSRV_PHPTYPE_NULL}, {"SQLSRV_PHPTYPE_INT", SQLSRV_PHPTYPE_INT},
		{"SQLSRV_PHPTYPE_FLOAT", SQLSRV_PHPTYPE_FLOAT}, {"SQLSRV_PHPTYPE_DATETIME", SQLSRV_PHPTYPE_DATETIME},
		{"SQLSRV_SCROLL_NEXT", SQLSRV_SCROLL_NEXT},
	};
	for (size_t i = 0; i < sizeof(constants) / sizeof(constants[0]); i++) {
		zend_register_long_constant(constants[i].name, strlen(constants[i].name), constants[i].value,
			CONST_PERSISTENT, module_number);
	}
	return SUCCESS;
}

static PHP_RINIT_FUNCTION(sqlsrv)
{
	standin_script_init(&SQLSRV_G(script));
	ZVAL_UNDEF(&SQLSRV_G(errors));
	return SUCCESS;
}

static PHP_RSHUTDOWN_FUNCTION(sqlsrv)
{
	standin_script_destroy(&SQLSRV_G(script));
	forget_errors();
	return SUCCESS;
}

static PHP_MINFO_FUNCTION(sqlsrv)
{
	php_info_print_table_start();
	php_info_print_table_row(2, "sqlsrv stand-in", "for tests only: scripted answers, no server");
	php_info_print_table_end();
}

zend_module_entry sqlsrv_module_entry = {
	STANDARD_MODULE_HEADER,
	"sqlsrv",
	ext_functions,
	PHP_MINIT(sqlsrv),
	NULL,
	PHP_RINIT(sqlsrv),
	PHP_RSHUTDOWN(sqlsrv),
	PHP_MINFO(sqlsrv),
	"standin",
	PHP_MODULE_GLOBALS(sqlsrv),
	PHP_GINIT(sqlsrv),
	NULL,
	NULL,
	STANDARD_MODULE_PROPERTIES_EX
};

ZEND_GET_MODULE(sqlsrv)
