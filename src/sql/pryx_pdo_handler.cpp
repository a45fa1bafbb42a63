// PDO: connections made with new PDO(...), direct queries, prepared statements with their bound
// values and executions, and the transaction calls.
#include <array>

#include "sql/pryx_sql_handler.h"
#include "sql/pryx_sql_queries.h"

namespace Pryx::Sql {

namespace {

constexpr const char* kNoPdoObject = "No PHP PDO object";
constexpr const char* kNoStatementObject = "No PHP PDOStatement object";

// PDO::PARAM_* by its low 16 bits (the upper half holds flags such as PARAM_INPUT_OUTPUT).
ValueType value_type(zend_long type) {
    // Masking first lets a type carry flags: PARAM_INT with PARAM_INPUT_OUTPUT is 0x80000001,
    // which masks to 1 and gives INTEGER.
    switch (type & 0xffff) {
    case 1:
        return ValueType::INTEGER;  // PARAM_INT
    case 3:
        return ValueType::BLOB;  // PARAM_LOB
    case 5:
        return ValueType::BOOLEAN;  // PARAM_BOOL
    default:
        return ValueType::STRING;  // PARAM_STR, PARAM_STMT, PARAM_NULL and the rest
    }
}

// PDO takes a name with or without its colon, so both spellings are brought to one: "id" becomes
// ":id" and ":id" stays. The length test comes first, so an empty name becomes ":".
NorvString param_name(zend_string* name) {
    if (ZSTR_LEN(name) > 0 && ZSTR_VAL(name)[0] == ':')
        return NorvString(name);
    return NorvString::adopt(zend_strpprintf(0, ":%s", ZSTR_VAL(name)));
}

}  // namespace

// Calls on a PDO object find their connection through that object, and calls on a PDOStatement
// find the statement recorded by on_prepare(). Direct queries and transaction calls are finalised
// at once. A prepared statement is kept as a template, and each recorded execute() finalises an
// execution made from it.
class PdoHandler : public Handler {
public:
    explicit PdoHandler(Queries& queries) : Handler(queries, DriverType::PDO) {}

    void register_hooks(NorvPHP::ExecHandler& exec) override { hook(exec, kHooks); }

private:
    void on_construct(Call& call);
    void on_connect(Call& call);
    void on_begin_transaction(Call& call) { transaction_call(call, StatementType::BEGIN); }
    void on_commit(Call& call) { transaction_call(call, StatementType::COMMIT); }
    void on_rollback(Call& call) { transaction_call(call, StatementType::ROLLBACK); }
    void on_prepare(Call& call);
    void on_query(Call& call) { direct(call); }
    void on_exec(Call& call) { direct(call); }
    void on_statement_bind_value(Call& call) { bind(call, true); }
    void on_statement_bind_param(Call& call) { bind(call, false); }
    void on_enter_statement_exec(Call& call);
    void on_leave_statement_exec(Call& call);

    void connect(zend_object* pdo, const NorvPHP::PhpFuncCallArgs& args);
    void transaction_call(Call& call, StatementType type);
    void direct(Call& call);
    void bind(Call& call, bool by_value);
    static int64_t get_affected_rows(zend_object* statement);
    static NorvString get_error_message(zend_object* object);

    // The flag is true for the hook that runs before the call. on_connect() and on_prepare() use
    // the return value without testing its type, so they depend on RETURNS_OBJECT in their rows.
    // The array size must follow the number of rows: too small a size does not compile, too large
    // a one leaves empty entries.
    static constexpr std::array<Hook<PdoHandler>, 12> kHooks{{
        {"PDO::__construct", false, RETURNS_UNCHECKED, &PdoHandler::on_construct},
        {"PDO::connect", false, RETURNS_OBJECT, &PdoHandler::on_connect},
        {"PDO::beginTransaction", false, RETURNS_BOOL, &PdoHandler::on_begin_transaction},
        {"PDO::commit", false, RETURNS_BOOL, &PdoHandler::on_commit},
        {"PDO::rollBack", false, RETURNS_BOOL, &PdoHandler::on_rollback},
        {"PDO::prepare", false, RETURNS_OBJECT, &PdoHandler::on_prepare},
        {"PDO::query", false, RETURNS_FALSE | RETURNS_OBJECT, &PdoHandler::on_query},
        {"PDO::exec", false, RETURNS_FALSE | RETURNS_LONG, &PdoHandler::on_exec},
        {"PDOStatement::bindValue", false, RETURNS_TRUE, &PdoHandler::on_statement_bind_value},
        {"PDOStatement::bindParam", false, RETURNS_TRUE, &PdoHandler::on_statement_bind_param},
        {"PDOStatement::execute", true, RETURNS_UNCHECKED, &PdoHandler::on_enter_statement_exec},
        {"PDOStatement::execute", false, RETURNS_BOOL, &PdoHandler::on_leave_statement_exec},
    }};
};

void PdoHandler::connect(zend_object* pdo, const NorvPHP::PhpFuncCallArgs& args) {
    const zval* dsn = args.arg(0);
    if (dsn == nullptr || Z_TYPE_P(dsn) != IS_STRING)
        return;
    // ZVAL_OBJ adds no reference, so this zval only borrows the object and must not be destroyed
    // here.
    zval object;
    ZVAL_OBJ(&object, pdo);
    std::shared_ptr<Connection> connection = new_connection(pdo->handle, object);
    // The DSN is scrubbed before it is stored, so the connection record does not receive the raw
    // argument.
    connection->dsn = NorvString(scrub_dsn({Z_STRVAL_P(dsn), Z_STRLEN_P(dsn)}));
    queries().add_connection(connection, pdo->handle);
}

// Recorded also when the connection attempt threw: the script may catch it and go on.
void PdoHandler::on_construct(Call& call) {
    if (zend_object* pdo = this_object(call, kNoPdoObject))
        connect(pdo, call.args());
}

// PDO::connect() is static: there is no $this, and the new object is the return value.
void PdoHandler::on_connect(Call& call) { connect(Z_OBJ_P(call.return_value()), call.args()); }

void PdoHandler::transaction_call(Call& call, StatementType type) {
    zend_object* pdo = nullptr;
    std::shared_ptr<Connection> connection = this_connection(call, kNoPdoObject, pdo);
    if (!connection)
        return;
    auto statement = new_statement(call, connection, type);
    // The error text is passed as a callable, so errorInfo() is not called before the outcome is
    // examined. The same pattern serves direct queries and executions.
    set_outcome(call, *statement, [pdo] { return get_error_message(pdo); });
    finalize_query(statement);
}

// A text that is no string is PDO's to refuse: nothing is logged.
void PdoHandler::direct(Call& call) {
    zend_object* pdo = nullptr;
    std::shared_ptr<Statement> statement = this_sql_statement(call, kNoPdoObject, pdo, nullptr, nullptr);
    if (!statement)
        return;
    if (set_outcome(call, *statement, [pdo] { return get_error_message(pdo); })) {
        const zval* result = call.return_value();
        // exec() returns the row count itself, while query() returns a PDOStatement that must be
        // asked for it. An exec() that changes nothing returns 0, which is a long and not false,
        // so it is recorded as 0 rows.
        statement->set_affected_rows(Z_TYPE_P(result) == IS_LONG ? Z_LVAL_P(result)
                                                                 : get_affected_rows(Z_OBJ_P(result)));
    }
    finalize_query(statement);
}

void PdoHandler::on_prepare(Call& call) {
    zend_object* pdo = nullptr;
    // The returned PDOStatement is registered with the statement, so that later bind and execute
    // calls on it can find the SQL. Nothing is finalised here.
    if (std::shared_ptr<Statement> statement = this_sql_statement(call, kNoPdoObject, pdo, nullptr, nullptr))
        add_prepared_query(statement, *call.return_value());
}

void PdoHandler::bind(Call& call, bool by_value) {
    std::shared_ptr<Statement> statement = this_prepared_query(call, kNoStatementObject);
    if (!statement)
        return;
    const NorvPHP::PhpFuncCallArgs args = call.args(by_value);
    if (args.count() == 0) {
        YLOG(YLogger::ERROR, "No arguments");
        return;
    }
    if (args.count() == 1) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    // Names pass through param_name() here as they do for execute()'s array, so a parameter has
    // the same key whichever way it was given.
    bind_keyed_param(call, *statement, args, param_name, value_type, "Missing parameter name or position");
}

// Before the statement runs: the values of execute()'s array replace the bound ones, and the
// display SQL shows what bindParam() variables hold as it starts.
void PdoHandler::on_enter_statement_exec(Call& call) {
    std::shared_ptr<Statement> statement = this_prepared_query(call, kNoStatementObject);
    if (!statement)
        return;
    const NorvPHP::PhpFuncCallArgs args = call.args();
    if (const zval* values = args.arg(0); values != nullptr && Z_TYPE_P(values) == IS_ARRAY) {
        // Even an empty array clears the bound values. Without an array argument, the earlier
        // bindValue() and bindParam() values stay for this execution.
        statement->clear_bound_params();
        zend_ulong index = 0;
        zend_string* key = nullptr;
        zval* value = nullptr;
        zend_long position = 0;
        ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(values), index, key, value) {
            auto param = std::make_unique<BoundParam>();
            // A packed array is numbered by order, a hash by its own integer keys: keys 1 and 2
            // give positions 0 and 1 when packed, but 1 and 2 in a hash.
            if (key != nullptr)
                param->name = param_name(key);
            else
                param->set_param_no(HT_IS_PACKED(Z_ARRVAL_P(values)) ? position : static_cast<zend_long>(index));
            ++position;
            zval* plain = value;
            // An element may be a PHP reference; the value behind it is what gets recorded.
            ZVAL_DEREF(plain);
            param->set_param(*plain);
            statement->bind_param(param.release());
        }
        ZEND_HASH_FOREACH_END();
    }
    // This stands outside the array branch because bound variables may have changed since the last
    // execution.
    substitute_query_params(*statement, Scanner(Scanner::kPdo));
}

void PdoHandler::on_leave_statement_exec(Call& call) {
    std::shared_ptr<Statement> prepared = this_prepared_query(call, kNoStatementObject);
    if (!prepared)
        return;
    zend_object* object = Z_OBJ_P(call.this_value());
    // Each execution gets its own record, so running one prepared statement repeatedly does not
    // overwrite earlier outcomes.
    std::shared_ptr<Statement> execution = new_execution(call, *prepared);
    if (set_outcome(call, *execution, [object] { return get_error_message(object); }))
        execution->set_affected_rows(get_affected_rows(object));
    finalize_query(execution);
}

// A failed rowCount() call gives -2, which keeps it distinct from a real count of 0. The method
// name is in lower case, as PHP keys its method tables.
int64_t PdoHandler::get_affected_rows(zend_object* statement) {
    zval result;
    return call_method(statement, "rowcount", result, "Failed to call PDOStatement::rowCount()") ? take_count(result)
                                                                                                 : -2;
}

// "SQLSTATE[state] [code] message" of errorInfo(); "?", -1 and "" stand for a missing part. None
// when the driver reports no error ("00000"): PDO itself refused the call, and the exception it
// threw says why.
NorvString PdoHandler::get_error_message(zend_object* object) {
    zval result;
    if (!call_method(object, "errorinfo", result, "Failed to call PDO[Statement]::errorInfo()"))
        return {};
    NorvString text;
    const zval* state = Z_TYPE(result) == IS_ARRAY ? zend_hash_index_find(Z_ARRVAL(result), 0) : nullptr;
    const bool no_error = state != nullptr && Z_TYPE_P(state) == IS_STRING && zend_string_equals_literal(Z_STR_P(state), "00000");
    // An array of ["00000", null, null] leaves the text empty. One with fewer than three elements
    // does too, whatever its state.
    if (!no_error && Z_TYPE(result) == IS_ARRAY && zend_hash_num_elements(Z_ARRVAL(result)) > 2)
        text = sqlstate_error(*Z_ARRVAL(result));
    // The array is released only after the text is built, since state points into it.
    zval_ptr_dtor(&result);
    return text;
}

std::shared_ptr<Handler> make_pdo_handler(Queries& queries) { return std::make_shared<PdoHandler>(queries); }

}  // namespace Pryx::Sql
