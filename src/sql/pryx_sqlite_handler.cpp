// The sqlite3 extension's classes SQLite3, SQLite3Stmt and SQLite3Result: connections, direct
// statements, prepared statements with their bound values and executions, and the rows fetched
// from results (the affected rows of a statement that returns rows).
#include <array>
#include <unordered_map>

#include "sql/pryx_sql_handler.h"
#include "sql/pryx_sql_queries.h"

namespace Pryx::Sql {

namespace {

// Turns hooked calls on PHP's SQLite3 objects into connection and statement records. Opening
// registers a connection under the object's handle; direct queries look it up, make a statement,
// record its outcome and finalize it at once. Prepared statements are kept apart from their runs:
// binds change the prepared one, and an execution derives a new statement from it. A returned
// result object is linked to the statement behind it through results_, so that later fetches can
// still raise that statement's row count.
constexpr const char* kNoConnectionObject = "No PHP SQLite3 object";
constexpr const char* kNoStatementObject = "No PHP SQLite3Stmt object";
constexpr const char* kNoResultObject = "No PHP SQLite3Result object";
constexpr const char* kInvalidQuery = "Invalid `$query` argument";

int64_t handle_of(zend_object* object) { return object->handle; }

// SQLITE3_INTEGER, SQLITE3_FLOAT, SQLITE3_TEXT, SQLITE3_BLOB, SQLITE3_NULL.
ValueType value_type(zend_long type) {
    static constexpr std::array<ValueType, 5> kTypes{ValueType::INTEGER, ValueType::DOUBLE, ValueType::STRING,
                                                    ValueType::BLOB, ValueType::NULL_VALUE};
    // PHP's constants start at 1, so the index is one less: 1 gives INTEGER, 3 gives STRING and 5
    // gives NULL_VALUE. Values outside the range, such as 0 or 6, fall back to STRING instead of
    // reading past the table.
    return type >= 1 && type <= 5 ? kTypes[static_cast<size_t>(type - 1)] : ValueType::STRING;
}

// ":name" and "@name" as given; any other name gets a colon.
NorvString param_name(zend_string* name) {
    // The length is tested first, so an empty name goes to the second branch and becomes ":". A
    // bind to "id" and one to ":id" both end up as ":id" and so name the same parameter.
    if (ZSTR_LEN(name) > 0 && (ZSTR_VAL(name)[0] == ':' || ZSTR_VAL(name)[0] == '@'))
        return NorvString(name);
    return NorvString::adopt(zend_strpprintf(0, ":%s", ZSTR_VAL(name)));
}

bool counts_changes(StatementType type) {
    return type == StatementType::INSERT || type == StatementType::UPDATE || type == StatementType::DELETE;
}

}  // namespace

class SqliteHandler : public Handler {
public:
    explicit SqliteHandler(Queries& queries) : Handler(queries, DriverType::SQLITE3) {}

    void register_hooks(NorvPHP::ExecHandler& exec) override { hook(exec, kHooks); }

    // results_ belongs to this class, so the base cleanup cannot reach it and its entries have to
    // be handed over here as well.
    void cleanup(std::vector<std::shared_ptr<void>>& victims) override {
        Handler::cleanup(victims);
        move_released(results_, victims);
    }

private:
    // EXEC and QUERY take the same path in direct(); QUERY_SINGLE is told apart because it returns
    // a value or a row, not a result object to count fetches on.
    enum class Direct { EXEC, QUERY, QUERY_SINGLE };

    // The execution that made one SQLite3Result: the rows fetched from it are its affected rows.
    struct Result : Resource {
        // Weak, so a result object that PHP code holds for long does not keep the statement alive;
        // once the statement is gone, fetches and resets on the result change nothing.
        std::weak_ptr<Statement> statement;
    };

    void on_open(Call& call);
    void on_close(Call& call);
    void on_exec(Call& call) { direct(call, Direct::EXEC); }
    void on_query(Call& call) { direct(call, Direct::QUERY); }
    void on_query_single(Call& call) { direct(call, Direct::QUERY_SINGLE); }
    void on_prepare(Call& call);
    void on_stmt_construct(Call& call);
    void on_stmt_bind_param(Call& call) { bind(call, false); }
    void on_stmt_bind_value(Call& call) { bind(call, true); }
    void on_stmt_clear(Call& call);
    void on_stmt_close(Call& call);
    void on_stmt_execute(Call& call);
    // Bound values stay in place here, unlike in on_stmt_clear(), so the next execution uses them
    // again.
    void on_stmt_reset(Call&) {}
    void on_result_fetch_array(Call& call);
    void on_result_finalize(Call& call);
    void on_result_reset(Call& call);

    void direct(Call& call, Direct kind);
    void bind(Call& call, bool by_value);
    std::shared_ptr<Statement> statement_of(Call& call) { return this_prepared_query(call, kNoStatementObject); }
    // The outcome of a statement that ran: for INSERT, UPDATE and DELETE the changes; for others
    // a link from the returned result.
    void outcome(Call& call, Statement& statement, const std::shared_ptr<Statement>& shared, zend_object* database);
    // The pointer is owned by results_ and is valid only until that entry is erased or replaced;
    // null when the result has no link.
    Result* result_of(Call& call);
    static NorvString error_message(zend_object* database);
    static int64_t affected_rows(zend_object* database);

    // The array size must match the rows: one row too many does not compile, and one too few
    // leaves an empty entry at the end.
    static constexpr std::array<Hook<SqliteHandler>, 17> kHooks{{
        {"SQLite3::__construct", false, RETURNS_UNCHECKED, &SqliteHandler::on_open},
        {"SQLite3::close", false, RETURNS_TRUE, &SqliteHandler::on_close},
        {"SQLite3::exec", false, RETURNS_BOOL, &SqliteHandler::on_exec},
        {"SQLite3::open", false, RETURNS_UNCHECKED, &SqliteHandler::on_open},
        {"SQLite3::prepare", false, RETURNS_OBJECT, &SqliteHandler::on_prepare},
        {"SQLite3::query", false, RETURNS_FALSE | RETURNS_OBJECT, &SqliteHandler::on_query},
        {"SQLite3::querySingle", false, RETURNS_ANY_VALUE | RETURNS_FALSE, &SqliteHandler::on_query_single},
        {"SQLite3Stmt::__construct", false, RETURNS_UNCHECKED, &SqliteHandler::on_stmt_construct},
        {"SQLite3Stmt::bindParam", false, RETURNS_TRUE, &SqliteHandler::on_stmt_bind_param},
        {"SQLite3Stmt::bindValue", false, RETURNS_TRUE, &SqliteHandler::on_stmt_bind_value},
        {"SQLite3Stmt::clear", false, RETURNS_TRUE, &SqliteHandler::on_stmt_clear},
        {"SQLite3Stmt::close", false, RETURNS_TRUE, &SqliteHandler::on_stmt_close},
        {"SQLite3Stmt::execute", false, RETURNS_FALSE | RETURNS_OBJECT, &SqliteHandler::on_stmt_execute},
        {"SQLite3Stmt::reset", false, RETURNS_UNCHECKED, &SqliteHandler::on_stmt_reset},
        {"SQLite3Result::fetchArray", false, RETURNS_ARRAY, &SqliteHandler::on_result_fetch_array},
        {"SQLite3Result::finalize", false, RETURNS_TRUE, &SqliteHandler::on_result_finalize},
        {"SQLite3Result::reset", false, RETURNS_TRUE, &SqliteHandler::on_result_reset},
    }};

    // Keyed by the result object's handle. PHP gives a freed object's handle to a later object, so
    // a key alone does not prove that an entry belongs to the object at hand.
    std::unordered_map<int64_t, std::shared_ptr<Result>> results_;
};

void SqliteHandler::on_open(Call& call) {
    zend_object* database = this_object(call, kNoConnectionObject);
    if (database == nullptr)
        return;
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* file = args.arg(0);
    zval self;
    // ZVAL_OBJ adds no reference: self only wraps the object for the call below and must not be
    // destroyed here.
    ZVAL_OBJ(&self, database);
    std::shared_ptr<Connection> connection = new_connection(handle_of(database), self);
    // A file "/tmp/a.db" gives "sqlite3:/tmp/a.db" and ":memory:" gives "sqlite3::memory:". A
    // missing or non-string argument leaves the bare prefix.
    connection->dsn = file != nullptr && Z_TYPE_P(file) == IS_STRING
                          ? NorvString::adopt(zend_strpprintf(0, "sqlite3:%s", Z_STRVAL_P(file)))
                          : NorvString("sqlite3:");
    queries().add_connection(connection, handle_of(database));
}

void SqliteHandler::on_close(Call& call) {
    zend_object* database = nullptr;
    if (std::shared_ptr<Connection> connection = this_connection(call, kNoConnectionObject, database)) {
        // Reported still, but no longer the object's: a reopened or reused handle is a new one.
        connection->release_php_resource();
        queries().forget_connection(driver_type(), handle_of(database));
    }
}

void SqliteHandler::direct(Call& call, Direct kind) {
    zend_object* database = nullptr;
    std::shared_ptr<Statement> statement =
        this_sql_statement(call, kNoConnectionObject, database, kInvalidQuery, kInvalidArguments);
    if (!statement)
        return;
    if (call.failed()) {
        // The message is asked for right away, since another call on the same connection could
        // replace it. The text pointer is good only until the end of this line.
        statement->failed(error_message(database).get());
    } else if (kind == Direct::QUERY_SINGLE) {
        statement->succeeded();
        const zval* value = call.return_value();
        // When no row matches, querySingle() returns null, or an empty array if the entire row was
        // asked for; both count as 0. A returned 7 or a filled array counts as 1.
        const bool none = Z_TYPE_P(value) == IS_NULL ||
                          (Z_TYPE_P(value) == IS_ARRAY && zend_hash_num_elements(Z_ARRVAL_P(value)) == 0);
        statement->set_affected_rows(none ? 0 : 1);
    } else {
        outcome(call, *statement, statement, database);
    }
    // Comes after the outcome is set. Rows of a query() result are fetched only later, and reach
    // this same statement through its link.
    finalize_query(statement);
}

void SqliteHandler::outcome(Call& call, Statement& statement, const std::shared_ptr<Statement>& shared,
                            zend_object* database) {
    statement.succeeded();
    // changes() tells the count of the connection's latest INSERT, UPDATE or DELETE. Asked after a
    // SELECT, it would give the number of some earlier statement, so other types never get here.
    if (counts_changes(statement.type)) {
        if (database != nullptr)
            statement.set_affected_rows(affected_rows(database));
        // No link is made for these types, even if the call returned a result object, so a fetch
        // on it cannot add to the count of changes.
        return;
    }
    const zval* result = call.return_value();
    // exec() returns a boolean and so ends here without a link.
    if (result == nullptr || Z_TYPE_P(result) != IS_OBJECT)
        return;
    auto link = std::make_shared<Result>();
    link->set_php_resource(Z_OBJ_HANDLE_P(result), *result);
    // result_of() finds the entry by the handle set above; this is the way back from a fetch to
    // the statement.
    link->statement = shared;
    results_[Z_OBJ_HANDLE_P(result)] = std::move(link);  // a link of a freed result under that handle goes
}

void SqliteHandler::on_prepare(Call& call) {
    zend_object* database = nullptr;
    // The prepared statement gets no outcome and is not finalized here; that happens to each
    // execution made from it.
    if (std::shared_ptr<Statement> statement =
            this_sql_statement(call, kNoConnectionObject, database, kInvalidQuery, kInvalidArguments))
        add_prepared_query(statement, *call.return_value());
}

void SqliteHandler::on_stmt_construct(Call& call) {
    zend_object* statement_object = this_object(call, kNoStatementObject);
    if (statement_object == nullptr)
        return;
    const NorvPHP::PhpFuncCallArgs args = call.args();
    if (args.count() < 2) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    const zval* database = args.arg(0);
    const zval* query = args.arg(1);
    if (Z_TYPE_P(database) != IS_OBJECT) {
        YLOG(YLogger::ERROR, "Invalid `$sqlite` argument");
        return;
    }
    if (Z_TYPE_P(query) != IS_STRING) {
        YLOG(YLogger::ERROR, "{}", kInvalidQuery);
        return;
    }
    if (std::shared_ptr<Connection> connection = this->connection(Z_OBJ_HANDLE_P(database))) {
        zval object;
        // A constructor returns nothing usable, so the object itself stands where on_prepare()
        // passes the returned one. Both ways end in the same kind of prepared query.
        ZVAL_OBJ(&object, statement_object);
        add_prepared_query(new_statement(call, connection, *query), object);
    }
}

void SqliteHandler::bind(Call& call, bool by_value) {
    std::shared_ptr<Statement> statement = statement_of(call);
    if (!statement)
        return;
    const NorvPHP::PhpFuncCallArgs args = call.args(by_value);
    if (args.count() < 2) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    // The two callbacks turn the PHP name and type constant into the recorded ones. bindParam and
    // bindValue differ here only in the flag given to call.args() above.
    bind_keyed_param(call, *statement, args, param_name, value_type, "Invalid `$param` argument");
}

void SqliteHandler::on_stmt_clear(Call& call) {
    if (std::shared_ptr<Statement> statement = statement_of(call))
        statement->clear_bound_params();
}

void SqliteHandler::on_stmt_close(Call& call) {
    if (std::shared_ptr<Statement> statement = statement_of(call)) {
        statement->clear_bound_params();
        statement->release_php_resource();
    }
}

void SqliteHandler::on_stmt_execute(Call& call) {
    std::shared_ptr<Statement> prepared = statement_of(call);
    if (!prepared)
        return;
    std::shared_ptr<Connection> connection = prepared->connection.lock();
    if (!connection) {
        YLOG(YLogger::ERROR, "No Pryx SQL Connection object");
        return;
    }
    // Must precede new_execution(), which builds the execution from the prepared statement as it
    // stands at that point.
    substitute_query_params(*prepared, Scanner(Scanner::kSqlite));
    std::shared_ptr<Statement> execution = new_execution(call, *prepared);
    // May be null, so both branches below check it: a failure is then recorded without a message,
    // and a change count is left unset.
    zend_object* database = connection->php_object();
    if (call.failed())
        execution->failed(database != nullptr ? error_message(database).get() : nullptr);
    else
        outcome(call, *execution, execution, database);
    finalize_query(execution);
}

SqliteHandler::Result* SqliteHandler::result_of(Call& call) {
    zend_object* result = this_object(call, kNoResultObject);
    if (result == nullptr)
        return nullptr;
    const auto found = results_.find(handle_of(result));
    // The entry must also carry the same handle itself; otherwise the result is treated as having
    // no link.
    return found != results_.end() && found->second->php_handle() == handle_of(result) ? found->second.get()
                                                                                         : nullptr;
}

// Each handled fetch adds one, so three fetched rows make 3. Results without a link, such as those
// of an INSERT, are passed over.
void SqliteHandler::on_result_fetch_array(Call& call) {
    if (Result* link = result_of(call))
        if (std::shared_ptr<Statement> statement = link->statement.lock())
            statement->add_affected_rows(1);
}

void SqliteHandler::on_result_finalize(Call& call) {
    zend_object* result = this_object(call, kNoResultObject);
    // Drops only the link; the count gathered so far stays with the statement. Erasing a handle
    // that has no entry does nothing.
    if (result != nullptr)
        results_.erase(handle_of(result));
}

// The count starts over because the rows can be fetched again: three rows, a reset and the same
// three rows make 3, not 6.
void SqliteHandler::on_result_reset(Call& call) {
    if (Result* link = result_of(call))
        if (std::shared_ptr<Statement> statement = link->statement.lock())
            statement->reset_affected_rows();
}

NorvString SqliteHandler::error_message(zend_object* database) {
    zval result;
    // The result is read only if the call succeeded; otherwise the message is an empty string.
    return call_method(database, "lasterrormsg", result, "Failed to call `SQLite3::lastErrorMsg`") ? take_text(result)
                                                                                                   : NorvString();
}

int64_t SqliteHandler::affected_rows(zend_object* database) {
    zval result;
    // A failed call gives -2, which cannot be mistaken for a real count, since changes() is never
    // negative.
    return call_method(database, "changes", result, "Failed to call `SQLite3::changes`") ? take_count(result) : -2;
}

std::shared_ptr<Handler> make_sqlite_handler(Queries& queries) { return std::make_shared<SqliteHandler>(queries); }

}  // namespace Pryx::Sql
