// The mysqli extension, through its classes mysqli and mysqli_stmt and its functions: connections
// (the constructor, mysqli_connect, mysqli_init with real_connect), direct queries, autocommit and
// transactions, prepared statements with their bound variables and executions.
//
// mysqli has no transaction of its own while autocommit is on; with autocommit off every statement
// runs in one, which the server ends at the next COMMIT or ROLLBACK. The capture follows that with
// one implicit transaction per connection, from the first statement after autocommit went off (or
// after the last implicit one ended) up to the next COMMIT, ROLLBACK or "SET autocommit = ON".
#include <array>
#include <memory>
#include <string>

#include "engine/norvphp_sandbox.h"
#include "sql/pryx_sql_handler.h"
#include "sql/pryx_sql_queries.h"

namespace Pryx::Sql {

namespace {

constexpr const char* kNoMysqliObject = "No PHP mysqli object";
constexpr const char* kNoStatementObject = "No PHP mysqli_stmt object";
constexpr const char* kInvalidMysql = "Invalid `$mysql` argument";
constexpr const char* kInvalidStatement = "Invalid `$statement` argument";
constexpr const char* kNoDatabase = "No Pryx database object";
constexpr const char* kNoArguments = "No arguments";
constexpr const char* kInvalidQueryArgument = "Invalid `$query` argument";
constexpr const char* kInvalidQueryParameter = "Invalid `$query` parameter";

int64_t handle_of(const zend_object* object) { return object->handle; }

bool is_non_empty_string(const zval* value) { return is_string(value) && Z_STRLEN_P(value) > 0; }

// The type letters of bind_param: b blob, d double, i integer; everything else a string.
ValueType letter_type(char letter) {
    switch (letter) {
    case 'b':
        return ValueType::BLOB;
    case 'd':
        return ValueType::DOUBLE;
    case 'i':
        return ValueType::INTEGER;
    default:
        return ValueType::STRING;
    }
}

}  // namespace

// A mysqli connection with the capture's view of its autocommit mode.
class MysqliConnection : public Connection {
public:
    using Connection::Connection;

    bool autocommit = true;  // whatever the server's default: only the captured calls change it
    // The implicit transaction of the statements run while autocommit is off; held until it ends.
    std::shared_ptr<Transaction> auto_commit_transaction;
};

class MysqliHandler : public Handler {
public:
    explicit MysqliHandler(Queries& queries) : Handler(queries, DriverType::MYSQLI) {}

    void register_hooks(NorvPHP::ExecHandler& exec) override { hook(exec, kHooks); }

private:
    // How a hook reaches the call's mysqli (or mysqli_stmt) object: $this of a method, or the
    // first argument of a function. The arguments after it start at `first`.
    struct Site {
        NorvPHP::PhpFuncCallArgs args;
        uint32_t first;
        zend_object* object;
        const zval* arg(uint32_t n) const { return args.arg(first + n); }  // n counted after the object
    };
    enum class Form { METHOD, FUNCTION };

    enum class Query { QUERY, REAL_QUERY, MULTI_QUERY, EXECUTE_QUERY };
    enum class Ending { BEGIN, COMMIT, ROLLBACK };

    // Connections.
    void on_construct(Call& call);
    void on_mysqli_connect(Call& call) { new_mysqli_connection(call, Z_OBJ_P(call.return_value()), true); }
    void on_mysqli_init(Call& call) { new_mysqli_connection(call, Z_OBJ_P(call.return_value()), false); }
    void on_connect(Call& call) { complete_connection(call, Form::METHOD); }
    void on_mysqli_real_connect(Call& call) { complete_connection(call, Form::FUNCTION); }

    // Queries, autocommit and transactions.
    void on_query(Call& call) { direct(call, Form::METHOD, Query::QUERY); }
    void on_real_query(Call& call) { direct(call, Form::METHOD, Query::REAL_QUERY); }
    void on_multi_query(Call& call) { direct(call, Form::METHOD, Query::MULTI_QUERY); }
    void on_execute_query(Call& call) { direct(call, Form::METHOD, Query::EXECUTE_QUERY); }
    void on_mysqli_query(Call& call) { direct(call, Form::FUNCTION, Query::QUERY); }
    void on_mysqli_real_query(Call& call) { direct(call, Form::FUNCTION, Query::REAL_QUERY); }
    void on_mysqli_multi_query(Call& call) { direct(call, Form::FUNCTION, Query::MULTI_QUERY); }
    void on_mysqli_execute_query(Call& call) { direct(call, Form::FUNCTION, Query::EXECUTE_QUERY); }
    void on_autocommit(Call& call) { autocommit(call, Form::METHOD); }
    void on_mysqli_autocommit(Call& call) { autocommit(call, Form::FUNCTION); }
    void on_begin_transaction(Call& call) { transaction_call(call, Form::METHOD, Ending::BEGIN); }
    void on_commit(Call& call) { transaction_call(call, Form::METHOD, Ending::COMMIT); }
    void on_rollback(Call& call) { transaction_call(call, Form::METHOD, Ending::ROLLBACK); }
    void on_mysqli_begin_transaction(Call& call) { transaction_call(call, Form::FUNCTION, Ending::BEGIN); }
    void on_mysqli_commit(Call& call) { transaction_call(call, Form::FUNCTION, Ending::COMMIT); }
    void on_mysqli_rollback(Call& call) { transaction_call(call, Form::FUNCTION, Ending::ROLLBACK); }

    // Prepared statements.
    void on_stmt_init(Call& call) { new_template(call, Form::METHOD, false); }
    void on_mysqli_stmt_init(Call& call) { new_template(call, Form::FUNCTION, false); }
    void on_prepare(Call& call) { new_template(call, Form::METHOD, true); }
    void on_mysqli_prepare(Call& call) { new_template(call, Form::FUNCTION, true); }
    void on_stmt_construct(Call& call);
    void on_stmt_prepare(Call& call) { reprepare(call, Form::METHOD); }
    void on_mysqli_stmt_prepare(Call& call) { reprepare(call, Form::FUNCTION); }
    void on_stmt_bind_param(Call& call) { bind(call, Form::METHOD); }
    void on_mysqli_stmt_bind_param(Call& call) { bind(call, Form::FUNCTION); }
    void on_stmt_execute(Call& call) { execute(call, Form::METHOD); }
    void on_mysqli_stmt_execute(Call& call) { execute(call, Form::FUNCTION); }
    // Hooked, and nothing to record: the bound values and the time stay with the template.
    void on_stmt_free_result(Call&) {}
    void on_stmt_reset(Call&) {}

    void new_mysqli_connection(Call& call, zend_object* object, bool with_dsn);
    void complete_connection(Call& call, Form form);
    void direct(Call& call, Form form, Query kind);
    void autocommit(Call& call, Form form);
    void transaction_call(Call& call, Form form, Ending kind);
    void new_template(Call& call, Form form, bool with_query);
    void reprepare(Call& call, Form form);
    void bind(Call& call, Form form);
    void execute(Call& call, Form form);

    // The call's object, by its form: $this (missing logged with no_object), or argument 1 of a
    // function called with at least min_args arguments (not an object: logged with
    // invalid_argument). Nothing when either is missing.
    std::optional<Site> site(Call& call, Form form, uint32_t min_args, const char* no_object,
                             const char* invalid_argument, bool deref = true) const;
    // The mysqli object's connection record (missing: "No Pryx SQL Connection object").
    std::shared_ptr<MysqliConnection> connection_of(const zend_object& object) const;
    std::shared_ptr<MysqliConnection> connection_site(Call& call, Form form, uint32_t min_args,
                                                      std::optional<Site>& site);
    void add_template(Call& call, const std::shared_ptr<MysqliConnection>& connection, zend_object& statement_object,
                      const zval* query);

    // The connection text of the arguments from the host on: "mysqli:user=...;host=...;port=...;
    // unix_socket=...;dbname=..." with the parts that are given. Never the password.
    static NorvString get_dsn(const NorvPHP::PhpFuncCallArgs& args, uint32_t first);
    // The error and affected_rows properties of a mysqli or mysqli_stmt object, read as isset()
    // reads them: an object that is closed or not connected yet gives nothing (no text, -2), and
    // whatever the read raised stays with the capture.
    static NorvString get_error_message(zend_object& object);
    static int64_t get_affected_rows(zend_object& object);
    // The outcome of a call that ran a statement (true or an object: success), from object.
    static void outcome(Call& call, Statement& statement, zend_object& object, bool rows);

    std::shared_ptr<Transaction> get_auto_commit_transaction(MysqliConnection& connection, bool create);
    // The mysqli finalisation: the statements run while autocommit is off join the implicit
    // transaction, which a COMMIT or ROLLBACK ends; then the base's.
    void do_finalize_query(MysqliConnection& connection, const std::shared_ptr<Statement>& statement);

    static constexpr uint8_t kQueryResults = RETURNS_BOOL | RETURNS_OBJECT;

    // The order in which the hooks are registered.
    static constexpr std::array<Hook<MysqliHandler>, 37> kHooks{{
        {"mysqli::__construct", false, RETURNS_UNCHECKED, &MysqliHandler::on_construct},
        {"mysqli::mysqli", false, RETURNS_UNCHECKED, &MysqliHandler::on_construct},
        {"mysqli::connect", false, RETURNS_TRUE, &MysqliHandler::on_connect},
        {"mysqli::real_connect", false, RETURNS_TRUE, &MysqliHandler::on_connect},
        {"mysqli::stmt_init", false, RETURNS_OBJECT, &MysqliHandler::on_stmt_init},
        {"mysqli::query", false, kQueryResults, &MysqliHandler::on_query},
        {"mysqli::prepare", false, RETURNS_OBJECT, &MysqliHandler::on_prepare},
        {"mysqli::real_query", false, RETURNS_BOOL, &MysqliHandler::on_real_query},
        {"mysqli::execute_query", false, kQueryResults, &MysqliHandler::on_execute_query},
        {"mysqli::multi_query", false, RETURNS_BOOL, &MysqliHandler::on_multi_query},
        {"mysqli::autocommit", false, RETURNS_TRUE, &MysqliHandler::on_autocommit},
        {"mysqli::begin_transaction", false, RETURNS_BOOL, &MysqliHandler::on_begin_transaction},
        {"mysqli::commit", false, RETURNS_BOOL, &MysqliHandler::on_commit},
        {"mysqli::rollback", false, RETURNS_BOOL, &MysqliHandler::on_rollback},
        {"mysqli_stmt::__construct", false, RETURNS_UNCHECKED, &MysqliHandler::on_stmt_construct},
        {"mysqli_stmt::mysqli_stmt", false, RETURNS_UNCHECKED, &MysqliHandler::on_stmt_construct},
        {"mysqli_stmt::prepare", false, RETURNS_TRUE, &MysqliHandler::on_stmt_prepare},
        {"mysqli_stmt::free_result", false, RETURNS_UNCHECKED, &MysqliHandler::on_stmt_free_result},
        {"mysqli_stmt::bind_param", false, RETURNS_TRUE, &MysqliHandler::on_stmt_bind_param},
        {"mysqli_stmt::reset", false, RETURNS_UNCHECKED, &MysqliHandler::on_stmt_reset},
        {"mysqli_stmt::execute", false, RETURNS_BOOL, &MysqliHandler::on_stmt_execute},
        {"mysqli_connect", false, RETURNS_OBJECT, &MysqliHandler::on_mysqli_connect},
        {"mysqli_init", false, RETURNS_OBJECT, &MysqliHandler::on_mysqli_init},
        {"mysqli_real_connect", false, RETURNS_TRUE, &MysqliHandler::on_mysqli_real_connect},
        {"mysqli_query", false, kQueryResults, &MysqliHandler::on_mysqli_query},
        {"mysqli_real_query", false, RETURNS_BOOL, &MysqliHandler::on_mysqli_real_query},
        {"mysqli_multi_query", false, RETURNS_BOOL, &MysqliHandler::on_mysqli_multi_query},
        {"mysqli_prepare", false, RETURNS_OBJECT, &MysqliHandler::on_mysqli_prepare},
        {"mysqli_stmt_init", false, RETURNS_OBJECT, &MysqliHandler::on_mysqli_stmt_init},
        {"mysqli_autocommit", false, RETURNS_TRUE, &MysqliHandler::on_mysqli_autocommit},
        {"mysqli_begin_transaction", false, RETURNS_BOOL, &MysqliHandler::on_mysqli_begin_transaction},
        {"mysqli_commit", false, RETURNS_BOOL, &MysqliHandler::on_mysqli_commit},
        {"mysqli_rollback", false, RETURNS_BOOL, &MysqliHandler::on_mysqli_rollback},
        {"mysqli_stmt_prepare", false, RETURNS_TRUE, &MysqliHandler::on_mysqli_stmt_prepare},
        {"mysqli_stmt_bind_param", false, RETURNS_TRUE, &MysqliHandler::on_mysqli_stmt_bind_param},
        {"mysqli_stmt_execute", false, RETURNS_BOOL, &MysqliHandler::on_mysqli_stmt_execute},
        {"mysqli_execute_query", false, kQueryResults, &MysqliHandler::on_mysqli_execute_query},
    }};
};

// Reading the call.

std::optional<MysqliHandler::Site> MysqliHandler::site(Call& call, Form form, uint32_t min_args,
                                                       const char* no_object, const char* invalid_argument,
                                                       bool deref) const {
    if (form == Form::METHOD) {
        zend_object* object = this_object(call, no_object);
        if (object == nullptr)
            return std::nullopt;
        return Site{call.args(deref), 0, object};
    }
    Site found{call.args(deref), 1, nullptr};
    if (found.args.count() < min_args) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return std::nullopt;
    }
    const zval* object = found.args.arg(0);
    if (!is_object(object)) {
        YLOG(YLogger::ERROR, "{}", invalid_argument);
        return std::nullopt;
    }
    found.object = Z_OBJ_P(object);
    return found;
}

std::shared_ptr<MysqliConnection> MysqliHandler::connection_of(const zend_object& object) const {
    return std::dynamic_pointer_cast<MysqliConnection>(connection(handle_of(&object)));
}

std::shared_ptr<MysqliConnection> MysqliHandler::connection_site(Call& call, Form form, uint32_t min_args,
                                                                 std::optional<Site>& found) {
    found = site(call, form, min_args, kNoMysqliObject, kInvalidMysql);
    return found ? connection_of(*found->object) : nullptr;
}

NorvString MysqliHandler::get_dsn(const NorvPHP::PhpFuncCallArgs& args, uint32_t first) {
    const zval* host = args.arg(first);
    const zval* user = args.arg(first + 1);
    const zval* database = args.arg(first + 3);
    const zval* port = args.arg(first + 4);
    const zval* socket = args.arg(first + 5);
    std::string dsn = "mysqli:";
    auto part = [&dsn, separate = false](std::string_view key, std::string_view value) mutable {
        if (separate)
            dsn += ';';
        dsn.append(key).append(value);
        separate = true;
    };
    const auto text = [](const zval* value) { return std::string_view(Z_STRVAL_P(value), Z_STRLEN_P(value)); };
    if (is_non_empty_string(user))
        part("user=", text(user));
    if (is_non_empty_string(host))
        part("host=", text(host));
    if (port != nullptr && Z_TYPE_P(port) == IS_LONG)
        part("port=", std::to_string(Z_LVAL_P(port)));
    if (is_non_empty_string(socket))
        part("unix_socket=", text(socket));
    if (is_non_empty_string(database))
        part("dbname=", text(database));
    return NorvString(dsn);
}

namespace {

// A property of a mysqli or mysqli_stmt object as isset() reads it: quietly, in the sandbox, so
// that what the read raises (an Error for a closed object) never reaches the script. Undefined
// when there is nothing to read.
void read_property(zend_object& object, std::string_view name, zval& out) {
    ZVAL_UNDEF(&out);
    NorvPHP::Sandbox sandbox;
    sandbox.run([&] {
        zval holder;
        ZVAL_UNDEF(&holder);
        zval* value = zend_read_property(object.ce, &object, name.data(), name.size(), 1, &holder);
        if (value != nullptr && value != &EG(uninitialized_zval))
            ZVAL_COPY_DEREF(&out, value);
        if (value == &holder)
            zval_ptr_dtor(&holder);
    });
}

}  // namespace

NorvString MysqliHandler::get_error_message(zend_object& object) {
    zval value;
    read_property(object, "error", value);
    // An empty text is none: the failure's exception, if any, tells more.
    return take_text(value);
}

int64_t MysqliHandler::get_affected_rows(zend_object& object) {
    zval value;
    read_property(object, "affected_rows", value);
    return take_count(value);
}

void MysqliHandler::outcome(Call& call, Statement& statement, zend_object& object, bool rows) {
    if (set_outcome(call, statement, [&object] { return get_error_message(object); }) && rows)
        statement.set_affected_rows(get_affected_rows(object));
}

// Connections.

void MysqliHandler::new_mysqli_connection(Call& call, zend_object* object, bool with_dsn) {
    auto connection = std::make_shared<MysqliConnection>(*this, queries().next_connection_id++);
    zval value;
    ZVAL_OBJ(&value, object);
    connection->set_php_resource(handle_of(object), value);
    if (with_dsn)
        connection->dsn = get_dsn(call.args(), 0);
    queries().add_connection(connection, handle_of(object));
}

void MysqliHandler::on_construct(Call& call) {
    // Recorded whether or not the connection succeeded: the object is there, and may connect later.
    if (zend_object* object = this_object(call, kNoMysqliObject))
        new_mysqli_connection(call, object, true);
}

void MysqliHandler::complete_connection(Call& call, Form form) {
    std::optional<Site> found;
    if (std::shared_ptr<MysqliConnection> connection = connection_site(call, form, 1, found))
        connection->dsn = get_dsn(found->args, found->first);
}

// Queries, autocommit and transactions.

void MysqliHandler::direct(Call& call, Form form, Query kind) {
    const bool method = form == Form::METHOD;
    const uint32_t min_args = method ? (kind == Query::EXECUTE_QUERY ? 1 : 0) : 2;
    std::optional<Site> found;
    std::shared_ptr<MysqliConnection> connection = connection_site(call, form, min_args, found);
    if (!connection)
        return;
    if (method && kind == Query::EXECUTE_QUERY && found->args.count() < 1) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    const zval* query = found->arg(0);
    if (!is_string(query)) {
        if (!method || kind == Query::EXECUTE_QUERY)
            YLOG(YLogger::ERROR, "{}", kInvalidQueryArgument);
        else if (kind == Query::QUERY)
            YLOG(YLogger::ERROR, "No SQL query string");
        return;
    }
    std::shared_ptr<Statement> statement = kind == Query::MULTI_QUERY
                                               ? new_statement(call, connection, StatementType::OTHER, Z_STR_P(query))
                                               : new_statement(call, connection, *query);
    if (kind == Query::EXECUTE_QUERY) {
        if (const zval* params = found->arg(1); params != nullptr && Z_TYPE_P(params) == IS_ARRAY) {
            bind_positional_values(*statement, *params);
            substitute_query_params(*statement, Scanner(Scanner::kMysqli));
        }
    }
    outcome(call, *statement, *found->object, true);
    do_finalize_query(*connection, statement);
}

void MysqliHandler::autocommit(Call& call, Form form) {
    std::optional<Site> found;
    std::shared_ptr<MysqliConnection> connection = connection_site(call, form, 2, found);
    if (!connection)
        return;
    const zval* mode = found->arg(0);
    if (mode == nullptr || (Z_TYPE_P(mode) != IS_TRUE && Z_TYPE_P(mode) != IS_FALSE)) {
        if (form == Form::FUNCTION)
            YLOG(YLogger::ERROR, "Invalid `$enable` argument");
        return;
    }
    const bool on = Z_TYPE_P(mode) == IS_TRUE;
    if (!on)
        connection->autocommit = false;
    std::shared_ptr<Statement> statement = new_statement(call, connection, on ? StatementType::COMMIT : StatementType::BEGIN);
    statement->set_sql_query(on ? "SET autocommit = ON" : "SET autocommit = OFF");
    statement->succeeded();
    do_finalize_query(*connection, statement);
    if (on) {
        connection->autocommit = true;
        connection->auto_commit_transaction.reset();
    }
}

void MysqliHandler::transaction_call(Call& call, Form form, Ending kind) {
    std::optional<Site> found;
    std::shared_ptr<MysqliConnection> connection = connection_site(call, form, 1, found);
    if (!connection)
        return;
    static constexpr std::array kTypes{StatementType::BEGIN, StatementType::COMMIT, StatementType::ROLLBACK};
    std::shared_ptr<Statement> statement = new_statement(call, connection, kTypes[static_cast<size_t>(kind)]);
    // The method rollback reads no count; its function and both commits do.
    const bool rows = kind == Ending::COMMIT || (kind == Ending::ROLLBACK && form == Form::FUNCTION);
    outcome(call, *statement, *found->object, rows);
    do_finalize_query(*connection, statement);
}

std::shared_ptr<Transaction> MysqliHandler::get_auto_commit_transaction(MysqliConnection& connection, bool create) {
    if (connection.autocommit || connection.auto_commit_transaction || !create)
        return connection.auto_commit_transaction;
    auto transaction = std::make_shared<Transaction>(std::static_pointer_cast<Connection>(connection.shared_from_this()),
                                                     queries().next_transaction_id++, std::nullopt);
    queries().add_transaction(transaction);
    connection.auto_commit_transaction = transaction;
    return transaction;
}

void MysqliHandler::do_finalize_query(MysqliConnection& connection, const std::shared_ptr<Statement>& statement) {
    if (!connection.autocommit && statement->transaction.expired()) {
        const bool ends = statement->type == StatementType::COMMIT || statement->type == StatementType::ROLLBACK;
        std::shared_ptr<Transaction> transaction = get_auto_commit_transaction(connection, !ends);
        statement->transaction = transaction;
        // Its rows were set while it had no transaction: the implicit one counts them now.
        if (transaction && statement->affected_rows >= 0)
            transaction->affected_rows = statement->affected_rows + std::max<int64_t>(transaction->affected_rows, 0);
    }
    if (!connection.autocommit &&
        (statement->type == StatementType::COMMIT || statement->type == StatementType::ROLLBACK))
        connection.auto_commit_transaction.reset();
    finalize_query(statement);
}

// Prepared statements: one template per mysqli_stmt object, cloned for each execution.

void MysqliHandler::add_template(Call& call, const std::shared_ptr<MysqliConnection>& connection,
                                 zend_object& statement_object, const zval* query) {
    zval value;
    ZVAL_OBJ(&value, &statement_object);
    add_prepared_query(is_string(query) ? new_statement(call, connection, *query)
                                        : new_statement(call, connection, StatementType::OTHER),
                       value);
}

void MysqliHandler::new_template(Call& call, Form form, bool with_query) {
    std::optional<Site> found;
    std::shared_ptr<MysqliConnection> connection = connection_site(call, form, with_query ? 2 : 1, found);
    if (!connection)
        return;
    const zval* query = nullptr;
    if (with_query) {
        query = found->arg(0);
        if (!is_string(query)) {
            if (form == Form::FUNCTION)
                YLOG(YLogger::ERROR, "{}", kInvalidQueryArgument);
            return;
        }
    }
    add_template(call, connection, *Z_OBJ_P(call.return_value()), query);
}

void MysqliHandler::on_stmt_construct(Call& call) {
    zend_object* statement_object = this_object(call, kNoStatementObject);
    if (statement_object == nullptr)
        return;
    const NorvPHP::PhpFuncCallArgs args = call.args();
    if (args.count() < 1) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    if (!is_object(args.arg(0))) {
        YLOG(YLogger::ERROR, "{}", kNoMysqliObject);
        return;
    }
    if (std::shared_ptr<MysqliConnection> connection = connection_of(*Z_OBJ_P(args.arg(0))))
        add_template(call, connection, *statement_object, args.arg(1));
}

void MysqliHandler::reprepare(Call& call, Form form) {
    std::optional<Site> found = site(call, form, 2, kNoStatementObject, kInvalidStatement);
    if (!found)
        return;
    std::shared_ptr<Statement> prepared = prepared_query(handle_of(found->object));
    if (!prepared)
        return;
    const zval* query = found->arg(0);
    if (!is_string(query)) {
        YLOG(YLogger::ERROR, "{}", form == Form::METHOD && found->args.count() == 0 ? kNoArguments
                                                                                      : kInvalidQueryParameter);
        return;
    }
    prepared->clear_bound_params();
    if (prepared->display_sql) {
        // Executed since it was last prepared: the time up to here belonged to those executions.
        prepared->display_sql = NorvString();
        prepared->duration = Duration();
    }
    prepared->add_duration(call.duration());
    prepared->sql = NorvString(Z_STR_P(query));
    prepared->type = get_statement_type({Z_STRVAL_P(query), Z_STRLEN_P(query)});
}

void MysqliHandler::bind(Call& call, Form form) {
    // The bound variables stay the references that mysqli holds: what they hold at execution shows.
    std::optional<Site> found = site(call, form, 3, kNoStatementObject, kInvalidStatement, false);
    if (!found)
        return;
    std::shared_ptr<Statement> prepared = prepared_query(handle_of(found->object));
    if (!prepared)
        return;
    const uint32_t count = found->args.count();
    if (form == Form::METHOD && count < 2) {
        YLOG(YLogger::ERROR, "{}", count == 0 ? kNoArguments : kInvalidArguments);
        return;
    }
    const zval* types = found->arg(0);
    if (types != nullptr)
        ZVAL_DEREF(types);
    if (!is_string(types)) {
        YLOG(YLogger::ERROR, "{}", form == Form::METHOD ? "Missing `$types` argument" : "Invalid `$types` argument");
        return;
    }
    prepared->add_duration(call.duration());
    const std::string_view letters(Z_STRVAL_P(types), Z_STRLEN_P(types));
    for (uint32_t i = 0; found->first + 1 + i < count; ++i) {
        auto param = std::make_unique<BoundParam>();
        param->type = i < letters.size() ? letter_type(letters[i]) : ValueType::STRING;
        param->set_param_no(i);
        param->set_param(*found->arg(1 + i));
        prepared->bind_param(param.release());
    }
}

void MysqliHandler::execute(Call& call, Form form) {
    std::optional<Site> found = site(call, form, 1, kNoStatementObject, kInvalidStatement);
    if (!found)
        return;
    std::shared_ptr<Statement> prepared = prepared_query(handle_of(found->object));
    if (!prepared)
        return;
    auto connection = std::dynamic_pointer_cast<MysqliConnection>(prepared->connection.lock());
    if (!connection) {
        YLOG(YLogger::ERROR, "{}", kNoDatabase);
        return;
    }
    if (const zval* params = found->arg(0); params != nullptr && Z_TYPE_P(params) == IS_ARRAY) {
        // A parameter list replaces the bound variables, for this and every later execution.
        prepared->clear_bound_params();
        bind_positional_values(*prepared, *params);
    }
    substitute_query_params(*prepared, Scanner(Scanner::kMysqli));
    std::shared_ptr<Statement> execution = new_execution(call, *prepared);
    outcome(call, *execution, *found->object, true);
    do_finalize_query(*connection, execution);
}

std::shared_ptr<Handler> make_mysqli_handler(Queries& queries) { return std::make_shared<MysqliHandler>(queries); }

}  // namespace Pryx::Sql
