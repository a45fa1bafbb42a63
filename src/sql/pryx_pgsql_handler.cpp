// The pgsql extension: connections (pg_connect, pg_pconnect, and the default connection that the
// functions use when they are called without one), queries with and without parameters, statements
// prepared by name and their executions, statements sent asynchronously and the results that
// pg_get_result delivers for them, and the table functions pg_insert, pg_select, pg_delete and
// pg_update, for which the capture writes the SQL itself.
//
// A text sent with pg_send_query may hold several statements: each becomes a statement of its own,
// waiting in the connection's queue for its result; together they form one implicit transaction,
// as the server runs such a text in one.
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "sql/pryx_sql_handler.h"
#include "sql/pryx_sql_queries.h"

namespace Pryx::Sql {

namespace {

constexpr const char* kInvalidConnection = "Invalid `$connection` argument";
constexpr const char* kInvalidQuery = "Invalid `$query` argument";
constexpr const char* kInvalidParams = "Invalid `$params` argument";
constexpr const char* kInvalidName = "Invalid `$stmtname` argument";
// The query hooks that may use the default connection say so with a leading blank.
constexpr const char* kNoQueryConnection = " No Pryx SQL Connection object";

// pg_connect's flags.
constexpr zend_long kConnectForceNew = 2;
constexpr zend_long kConnectAsync = 4;
// The table functions' flags.
constexpr zend_long kDmlAsync = 1024;
constexpr zend_long kDmlString = 2048;

constexpr uint64_t kSentAsynchronously = 1;

}  // namespace

class PgsqlHandler;

// A pgsql connection with its statements prepared by name and the statements sent asynchronously
// that wait for their results.
class PgsqlConnection : public Connection {
public:
    using Connection::Connection;

    // Statements waiting at the request's end are reported, their outcome unknown.
    void rshutdown() override { flush_pending_queries(true); }

    // Queues a statement sent asynchronously (after completing what an earlier send left),
    // split into the statements of its text when split is set.
    void add_async_query(const std::shared_ptr<Statement>& statement, bool split);
    std::shared_ptr<Statement> pop_async_query();
    bool has_pending_queries() const { return !pending_queries_.empty(); }
    // Reports the oldest waiting statement, or all of them, with an unknown outcome.
    void flush_pending_queries(bool all);
    // The first statement prepared under a name stays.
    void add_prepared_query(const std::shared_ptr<Statement>& statement, std::string_view name) {
        prepared_statements_.try_emplace(std::string(name), statement);
    }
    std::shared_ptr<Statement> prepared_query(std::string_view name) const {
        const auto found = prepared_statements_.find(std::string(name));
        return found == prepared_statements_.end() ? nullptr : found->second;
    }

private:
    std::unordered_map<std::string, std::shared_ptr<Statement>> prepared_statements_;
    std::deque<std::shared_ptr<Statement>> pending_queries_;  // oldest first
};

void PgsqlConnection::add_async_query(const std::shared_ptr<Statement>& statement, bool split) {
    flush_pending_queries(true);
    if (!split || !statement->sql) {
        pending_queries_.push_back(statement);
        return;
    }
    const Scanner scanner(Scanner::kPgsql);
    const std::string_view text = statement->sql.view();
    size_t pos = 0;
    // The first piece takes the statement's time (clone() moves it), the others none.
    for (std::string_view piece = scanner.get_next_statement(text, pos); !piece.empty();
         piece = scanner.get_next_statement(text, pos)) {
        std::shared_ptr<Statement> part = statement->clone();
        part->type = Handler::get_statement_type(piece);
        part->set_sql_query(piece);
        part->display_sql = NorvString();
        pending_queries_.push_back(std::move(part));
    }
    if (pending_queries_.size() < 2)
        return;
    Queries& queries = handler.queries();
    auto transaction = std::make_shared<Transaction>(shared_from_this(), queries.next_transaction_id++, std::nullopt);
    queries.add_transaction(transaction);
    for (const auto& part : pending_queries_)
        part->transaction = transaction;
}

std::shared_ptr<Statement> PgsqlConnection::pop_async_query() {
    std::shared_ptr<Statement> oldest = std::move(pending_queries_.front());
    pending_queries_.pop_front();
    return oldest;
}

void PgsqlConnection::flush_pending_queries(bool all) {
    while (!pending_queries_.empty()) {
        std::shared_ptr<Statement> oldest = pop_async_query();
        oldest->status = Status::UNKNOWN;
        oldest->error = NorvString();
        handler.finalize_query(oldest);
        if (!all)
            return;
    }
}

class PgsqlHandler : public Handler {
public:
    explicit PgsqlHandler(Queries& queries) : Handler(queries, DriverType::PGSQL) {}

    void register_hooks(NorvPHP::ExecHandler& exec) override { hook(exec, kHooks); }

private:
    // The connection of a call whose connection argument is optional.
    struct DatabaseArg {
        int index = -1;  // of the first argument after the connection: 0 default, 1 given, -1 failed
        std::shared_ptr<PgsqlConnection> connection;
        zend_object* value = nullptr;
    };
    enum class Table { INSERT, SELECT, DELETE, UPDATE };

    void on_connect(Call& call);
    void on_query(Call& call) { query(call, false, false); }
    void on_send_query(Call& call) { query(call, true, false); }
    void on_query_params(Call& call) { query(call, false, true); }
    void on_send_query_params(Call& call) { query(call, true, true); }
    void on_prepare(Call& call) { prepare(call, false); }
    void on_send_prepare(Call& call) { prepare(call, true); }
    void on_execute(Call& call) { execute(call, false); }
    void on_send_execute(Call& call) { execute(call, true); }
    void on_insert(Call& call) { table_function(call, Table::INSERT); }
    void on_select(Call& call) { table_function(call, Table::SELECT); }
    void on_delete(Call& call) { table_function(call, Table::DELETE); }
    void on_update(Call& call) { table_function(call, Table::UPDATE); }
    void on_get_result(Call& call);

    void query(Call& call, bool async, bool with_params);
    void prepare(Call& call, bool async);
    void execute(Call& call, bool async);
    void table_function(Call& call, Table kind);

    // own: the number of arguments the function takes besides the connection.
    DatabaseArg get_database_arg(const NorvPHP::PhpFuncCallArgs& args, uint32_t own) const;
    // The connection record of a query or prepare call with at least own arguments (index -1,
    // logged, when there is none).
    DatabaseArg query_connection(const NorvPHP::PhpFuncCallArgs& args, uint32_t own) const;
    std::shared_ptr<PgsqlConnection> connection_of(const zval& object, const char* missing) const {
        return std::dynamic_pointer_cast<PgsqlConnection>(connection(Z_OBJ_HANDLE_P(&object), missing));
    }
    // "pgsql:" and the connection string without its passwords, " async" for an asynchronous one.
    static NorvString get_dsn(const NorvPHP::PhpFuncCallArgs& args);
    // statement with its backtrace taken now: an asynchronous one completes in a later call.
    std::shared_ptr<Statement> traced(std::shared_ptr<Statement> statement) const {
        capture_backtrace(*statement);
        return statement;
    }
    // The outcome of a call that ran a statement; rows from a result object of a synchronous call.
    static void outcome(Call& call, Statement& statement, bool failed, zend_object* connection, bool async);
    void bind_params(Statement& statement, const zval& params) const;
    // Completes a recorded statement: an asynchronous one that was sent waits for its result,
    // after the statements an earlier send left; a synchronous one that ran first completes those.
    void do_finalize_query(PgsqlConnection& connection, const std::shared_ptr<Statement>& statement, bool async,
                           bool split);

    static NorvString get_result_error(zval& result);
    static NorvString get_last_error(zend_object* connection);
    static int64_t get_affected_rows(zval& result);

    static constexpr uint8_t kQueryResults = RETURNS_BOOL | RETURNS_LONG | RETURNS_OBJECT;

    static constexpr std::array<Hook<PgsqlHandler>, 16> kHooks{{
        {"pg_connect", false, RETURNS_OBJECT, &PgsqlHandler::on_connect},
        {"pg_pconnect", false, RETURNS_OBJECT, &PgsqlHandler::on_connect},
        {"pg_query", false, kQueryResults, &PgsqlHandler::on_query},
        {"pg_exec", false, kQueryResults, &PgsqlHandler::on_query},
        {"pg_send_query", false, kQueryResults, &PgsqlHandler::on_send_query},
        {"pg_query_params", false, kQueryResults, &PgsqlHandler::on_query_params},
        {"pg_send_query_params", false, kQueryResults, &PgsqlHandler::on_send_query_params},
        {"pg_prepare", false, RETURNS_TRUE | RETURNS_OBJECT, &PgsqlHandler::on_prepare},
        {"pg_send_prepare", false, RETURNS_TRUE | RETURNS_OBJECT, &PgsqlHandler::on_send_prepare},
        {"pg_execute", false, kQueryResults, &PgsqlHandler::on_execute},
        {"pg_send_execute", false, kQueryResults, &PgsqlHandler::on_send_execute},
        // A string is what the flag 2048 asks for, and records nothing.
        {"pg_insert", false, RETURNS_BOOL | RETURNS_OBJECT, &PgsqlHandler::on_insert},
        {"pg_select", false, RETURNS_BOOL | RETURNS_ARRAY, &PgsqlHandler::on_select},
        {"pg_delete", false, RETURNS_BOOL, &PgsqlHandler::on_delete},
        {"pg_update", false, RETURNS_BOOL | RETURNS_OBJECT, &PgsqlHandler::on_update},
        {"pg_get_result", false, RETURNS_OBJECT, &PgsqlHandler::on_get_result},
    }};

    // The connection that the last pg_connect or pg_pconnect of the request opened or re-used.
    std::weak_ptr<PgsqlConnection> default_connection_;
};

// Connections.

NorvString PgsqlHandler::get_dsn(const NorvPHP::PhpFuncCallArgs& args) {
    const zval* conninfo = args.arg(0);
    const zval* flags = args.arg(1);
    std::string dsn = "pgsql:";
    if (is_string(conninfo))
        dsn = scrub_dsn(dsn.append(text_of(conninfo)));
    if (flags != nullptr && Z_TYPE_P(flags) == IS_LONG && (Z_LVAL_P(flags) & kConnectAsync))
        dsn += " async";
    return NorvString(dsn);
}

void PgsqlHandler::on_connect(Call& call) {
    const zval* object = call.return_value();
    const int64_t handle = Z_OBJ_HANDLE_P(object);
    const NorvPHP::PhpFuncCallArgs args = call.args();
    NorvString dsn = get_dsn(args);
    const zval* flags = args.arg(1);
    const bool force_new = flags != nullptr && Z_TYPE_P(flags) == IS_LONG && (Z_LVAL_P(flags) & kConnectForceNew);
    if (!force_new) {
        // pgsql hands out the connection it has for the same string.
        auto known = std::dynamic_pointer_cast<PgsqlConnection>(queries().get_connection_by_dsn(driver_type(), dsn.view()));
        if (known && known->php_handle() == handle) {
            YLOG(YLogger::DEBUG, "Re-using existing pgsql connection with dsn {}", dsn.view());
            default_connection_ = known;
            return;
        }
    }
    YLOG(YLogger::DEBUG, "Creating new pgsql connection with dsn {}", dsn.view());
    auto connection = std::make_shared<PgsqlConnection>(*this, queries().next_connection_id++);
    connection->set_php_resource(handle, *object);
    connection->dsn = std::move(dsn);
    queries().add_connection(connection, handle, &connection->dsn);
    default_connection_ = connection;
}

PgsqlHandler::DatabaseArg PgsqlHandler::get_database_arg(const NorvPHP::PhpFuncCallArgs& args, uint32_t own) const {
    if (args.count() > own) {
        const zval* given = args.arg(0);
        if (!is_object(given)) {
            YLOG(YLogger::ERROR, "{}", kInvalidConnection);
            return {};
        }
        return {1, std::dynamic_pointer_cast<PgsqlConnection>(queries().get_connection(driver_type(), Z_OBJ_HANDLE_P(given))),
                Z_OBJ_P(given)};
    }
    std::shared_ptr<PgsqlConnection> fallback = default_connection_.lock();
    if (!fallback || fallback->php_object() == nullptr) {
        YLOG(YLogger::ERROR, "No default database connection");
        return {};
    }
    zend_object* value = fallback->php_object();
    return {0, std::move(fallback), value};
}

PgsqlHandler::DatabaseArg PgsqlHandler::query_connection(const NorvPHP::PhpFuncCallArgs& args, uint32_t own) const {
    if (args.count() < own) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return {};
    }
    DatabaseArg db = get_database_arg(args, own);
    if (!db.connection) {
        YLOG(YLogger::ERROR, "{}", kNoQueryConnection);
        return {};
    }
    return db;
}

// Calls back into PHP.

NorvString PgsqlHandler::get_result_error(zval& result) {
    zval text;
    return call_function("pg_result_error", {&result, 1}, text, "Failed to call `pg_result_error`") ? take_text(text)
                                                                                                    : NorvString();
}

NorvString PgsqlHandler::get_last_error(zend_object* connection) {
    if (connection == nullptr)
        return {};
    zval value;
    ZVAL_OBJ(&value, connection);
    zval text;
    if (!call_function("pg_last_error", {&value, 1}, text, "Failed to call `pg_last_error`"))
        return {};
    NorvString error = Z_TYPE(text) == IS_STRING ? NorvString(Z_STR(text)) : NorvString();
    zval_ptr_dtor(&text);
    return error;
}

int64_t PgsqlHandler::get_affected_rows(zval& result) {
    zval rows;
    return call_function("pg_affected_rows", {&result, 1}, rows, "Failed to call `pg_affected_rows`") ? take_count(rows)
                                                                                                      : -2;
}

// Queries.

void PgsqlHandler::outcome(Call& call, Statement& statement, bool failed, zend_object* connection, bool async) {
    if (failed) {
        statement.failed(get_last_error(connection).get());
        return;
    }
    statement.succeeded();
    if (zval* result = call.return_value(); !async && Z_TYPE_P(result) == IS_OBJECT)
        statement.set_affected_rows(get_affected_rows(*result));
}

namespace {

// pg_query and its kin fail with false, and the send functions also with 0.
bool returned_failure(const Call& call) {
    const zval* value = call.return_value();
    return call.failed() || (value != nullptr && Z_TYPE_P(value) == IS_LONG && Z_LVAL_P(value) == 0);
}

}  // namespace

void PgsqlHandler::bind_params(Statement& statement, const zval& params) const {
    statement.clear_bound_params();
    bind_positional_values(statement, params);
    substitute_query_params(statement, Scanner(Scanner::kPgsql));
}

void PgsqlHandler::query(Call& call, bool async, bool with_params) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const DatabaseArg db = query_connection(args, with_params ? 2 : 1);
    if (!db.connection)
        return;
    const zval* sql = sql_arg(args, db.index, kInvalidQuery);
    if (sql == nullptr)
        return;
    const zval* params = with_params ? args.arg(db.index + 1) : nullptr;
    if (with_params && !is_array(params)) {
        YLOG(YLogger::ERROR, "{}", kInvalidParams);
        return;
    }
    std::shared_ptr<Statement> statement = traced(new_statement(call, db.connection, *sql));
    if (params != nullptr)
        bind_params(*statement, *params);
    outcome(call, *statement, returned_failure(call), db.value, async);
    // A text sent without parameters may hold several statements.
    do_finalize_query(*db.connection, statement, async, !with_params);
}

void PgsqlHandler::prepare(Call& call, bool async) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const DatabaseArg db = query_connection(args, 2);
    if (!db.connection)
        return;
    const zval* name = args.arg(db.index);
    const zval* sql = args.arg(db.index + 1);
    if (!is_string(name)) {
        YLOG(YLogger::ERROR, "{}", kInvalidName);
        return;
    }
    if (!is_string(sql)) {
        YLOG(YLogger::ERROR, "{}", kInvalidQuery);
        return;
    }
    // The template of the name's executions: neither finalised nor reported itself.
    std::shared_ptr<Statement> statement = new_statement(call, db.connection, *sql);
    statement->name = NorvString(Z_STR_P(name));
    if (async)
        statement->flags |= kSentAsynchronously;
    db.connection->add_prepared_query(statement, text_of(name));
}

void PgsqlHandler::execute(Call& call, bool async) {
    // pg_execute(name, params) runs on the default connection, as pg_prepare(name, query) prepares there.
    const NorvPHP::PhpFuncCallArgs args = call.args();
    if (args.count() < (async ? 3u : 2u)) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    const DatabaseArg db = get_database_arg(args, 2);
    if (db.index < 0)
        return;
    const zval* name = args.arg(db.index);
    const zval* params = args.arg(db.index + 1);
    if (!is_string(name)) {
        YLOG(YLogger::ERROR, "{}", kInvalidName);
        return;
    }
    if (!is_array(params)) {
        YLOG(YLogger::ERROR, "{}", kInvalidParams);
        return;
    }
    if (!db.connection) {
        YLOG(YLogger::ERROR, "No Pryx SQL Connection object");
        return;
    }
    std::shared_ptr<Statement> prepared = db.connection->prepared_query(text_of(name));
    if (!prepared) {
        YLOG(YLogger::ERROR, "No Pryx SQL Statement object with the name {}", text_of(name));
        return;
    }
    // The first execution carries the prepare call's time, and the flag of an asynchronous prepare.
    std::shared_ptr<Statement> execution = traced(new_execution(call, *prepared));
    bind_params(*execution, *params);
    const zval* result = call.return_value();
    const bool ran = result != nullptr && (Z_TYPE_P(result) == IS_TRUE || Z_TYPE_P(result) == IS_OBJECT);
    outcome(call, *execution, !ran, db.value, async);
    do_finalize_query(*db.connection, execution, async, false);
}

void PgsqlHandler::do_finalize_query(PgsqlConnection& connection, const std::shared_ptr<Statement>& statement,
                                     bool async, bool split) {
    const bool ran = statement->status == Status::SUCCESS;
    if (async) {
        statement->flags |= kSentAsynchronously;
        // A failed send completes only the oldest waiting statement: its result is the one lost.
        connection.flush_pending_queries(ran);
        if (ran) {
            connection.add_async_query(statement, split);
            return;
        }
    } else if (ran) {
        connection.flush_pending_queries(true);
    }
    finalize_query(statement);
}

void PgsqlHandler::on_get_result(Call& call) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* given = args.arg(0);
    if (given == nullptr) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    if (!is_object(given)) {
        YLOG(YLogger::ERROR, "{}", kInvalidConnection);
        return;
    }
    std::shared_ptr<PgsqlConnection> connection = connection_of(*given, "No Pryx SQL Connection object");
    if (!connection || !connection->has_pending_queries())
        return;
    std::shared_ptr<Statement> statement = connection->pop_async_query();
    statement->add_duration(call.duration());
    zval* result = call.return_value();
    if (NorvString error = get_result_error(*result)) {
        statement->failed(error.get());
        finalize_query(statement);
        // The server skips the rest of a text after an error.
        connection->flush_pending_queries(true);
        return;
    }
    statement->succeeded();
    statement->set_affected_rows(get_affected_rows(*result));
    finalize_query(statement);
}

// Table functions.

namespace {

void append_quoted_name(std::string& out, std::string_view name) { out.append("\"").append(name).append("\""); }

// A value as the text shows it; types the function itself would not write render as nothing.
void append_value(std::string& out, const zval* value) {
    ZVAL_DEREF(value);
    switch (Z_TYPE_P(value)) {
    case IS_NULL:
        out += "NULL";
        break;
    case IS_LONG:
        out += std::to_string(Z_LVAL_P(value));
        break;
    case IS_DOUBLE:
        out += fmt::format("{:F}", Z_DVAL_P(value));
        break;
    case IS_STRING:
        out.append("'").append(text_of(value)).append("'");
        break;
    case IS_TRUE:
        out += "TRUE";
        break;
    case IS_FALSE:
        out += "FALSE";
        break;
    default:
        break;
    }
}

// name = value for each element with a string key, separated.
void append_assignments(std::string& out, const zval& array, std::string_view separator) {
    bool first = true;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_STR_KEY_VAL(Z_ARRVAL(array), key, value) {
        if (key == nullptr)
            continue;
        if (!first)
            out += separator;
        first = false;
        append_quoted_name(out, {ZSTR_VAL(key), ZSTR_LEN(key)});
        out += " = ";
        append_value(out, value);
    }
    ZEND_HASH_FOREACH_END();
}

std::string insert_text(std::string_view table, const zval& values) {
    std::string out = "INSERT INTO ";
    append_quoted_name(out, table);
    if (zend_hash_num_elements(Z_ARRVAL(values)) == 0)
        return out + " DEFAULT VALUES";
    out += " (";
    bool first = true;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_STR_KEY(Z_ARRVAL(values), key) {
        if (key == nullptr)
            continue;
        if (!first)
            out += ", ";
        first = false;
        append_quoted_name(out, {ZSTR_VAL(key), ZSTR_LEN(key)});
    }
    ZEND_HASH_FOREACH_END();
    out += ") VALUES (";
    first = true;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL(values), value) {
        if (!first)
            out += ", ";
        first = false;
        append_value(out, value);
    }
    ZEND_HASH_FOREACH_END();
    return out + ")";
}

}  // namespace

void PgsqlHandler::table_function(Call& call, Table kind) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const bool update = kind == Table::UPDATE;
    if (args.count() < (update ? 4u : 3u)) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    const zval* given = args.arg(0);
    if (!is_object(given)) {
        YLOG(YLogger::ERROR, "{}", kInvalidConnection);
        return;
    }
    std::shared_ptr<PgsqlConnection> connection = connection_of(*given, "No Pryx SQL Connection object");
    if (!connection)
        return;
    const zval* table = args.arg(1);
    if (!is_string(table)) {
        YLOG(YLogger::ERROR, "Invalid `$table_name` argument");
        return;
    }
    const bool with_values = kind == Table::INSERT || update;
    const zval* values = with_values ? args.arg(2) : nullptr;
    const zval* conditions = kind == Table::INSERT ? nullptr : args.arg(update ? 3 : 2);
    if (with_values && !is_array(values)) {
        YLOG(YLogger::ERROR, "Invalid `$values` argument");
        return;
    }
    if (kind != Table::INSERT && !is_array(conditions)) {
        YLOG(YLogger::ERROR, "Invalid `$conditions` argument");
        return;
    }
    const zval* flags_arg = args.arg(update ? 4 : 3);
    const zend_long flags = flags_arg != nullptr && Z_TYPE_P(flags_arg) == IS_LONG ? Z_LVAL_P(flags_arg) : 0;
    if (flags & kDmlString)
        return;  // the SQL is returned, not run

    const std::string_view name = text_of(table);
    std::string text;
    StatementType type = StatementType::INSERT;
    switch (kind) {
    case Table::INSERT:
        text = insert_text(name, *values);
        break;
    case Table::SELECT:
        type = StatementType::SELECT;
        text = "SELECT FROM ";
        break;
    case Table::DELETE:
        type = StatementType::DELETE;
        text = "DELETE FROM ";
        break;
    case Table::UPDATE:
        type = StatementType::UPDATE;
        text = "UPDATE ";
        break;
    }
    if (kind != Table::INSERT) {
        append_quoted_name(text, name);
        if (update) {
            text += " SET ";
            append_assignments(text, *values, ", ");
        }
        text += " WHERE ";
        append_assignments(text, *conditions, " AND ");
    }

    std::shared_ptr<Statement> statement = traced(new_statement(call, connection, type));
    statement->set_sql_query(text);
    if (call.failed()) {
        statement->failed(get_last_error(Z_OBJ_P(given)).get());
    } else {
        zval* result = call.return_value();
        statement->succeeded();
        if ((kind == Table::INSERT || update) && Z_TYPE_P(result) == IS_OBJECT)
            statement->set_affected_rows(get_affected_rows(*result));
        else if (kind == Table::SELECT && Z_TYPE_P(result) == IS_ARRAY)
            statement->set_affected_rows(zend_hash_num_elements(Z_ARRVAL_P(result)));
    }
    if (kind == Table::INSERT || kind == Table::SELECT)
        finalize_query(statement);
    else
        do_finalize_query(*connection, statement, (flags & kDmlAsync) != 0, false);
}

std::shared_ptr<Handler> make_pgsql_handler(Queries& queries) { return std::make_shared<PgsqlHandler>(queries); }

}  // namespace Pryx::Sql
