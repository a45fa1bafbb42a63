// sqlsrv: connections, statements run with sqlsrv_query() or prepared with sqlsrv_prepare() and run
// with sqlsrv_execute(), their parameters, and the transaction calls. Connections and statements are
// resources, found by their numbers. The driver tells no affected rows without a further call, so
// none is recorded.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "sql/pryx_sql_handler.h"
#include "sql/pryx_sql_queries.h"

namespace Pryx::Sql {

namespace {

constexpr const char* kInvalidConnection = "Invalid `$conn` argument";
constexpr const char* kInvalidStatement = "Invalid `$stmt` argument";

bool contains_ignoring_case(std::string_view text, std::string_view lowercase_word) {
    return std::search(text.begin(), text.end(), lowercase_word.begin(), lowercase_word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != text.end();
}

// The connection options that carry a secret: the password ("PWD"), an access token, and any key
// that names a password or a secret (the key store's among them), in any letter case.
bool is_secret_option(std::string_view key) {
    const auto is = [key](std::string_view lowercase_name) {
        return key.size() == lowercase_name.size() && contains_ignoring_case(key, lowercase_name);
    };
    return is("pwd") || is("accesstoken") || contains_ignoring_case(key, "password") ||
           contains_ignoring_case(key, "secret");
}

// SQLSRV_PHPTYPE_NULL, _INT and _FLOAT; any other PHP type binds as a string.
ValueType get_param_type(zend_long type) {
    static constexpr std::array<ValueType, 3> kTypes{ValueType::NULL_VALUE, ValueType::INTEGER, ValueType::DOUBLE};
    return type >= 1 && type <= 3 ? kTypes[static_cast<size_t>(type - 1)] : ValueType::STRING;
}

// One parameter: a value (a reference stays one, so an execution shows the variable as it is then),
// or the extended form [value, direction, PHP type, SQL type], of which the value and the PHP type
// are read.
BoundParam* create_bound_param(const zval& element, int64_t position) {
    auto param = std::make_unique<BoundParam>();
    param->set_param_no(position);
    const zval* value = &element;
    ZVAL_DEREF(value);
    if (Z_TYPE_P(value) != IS_ARRAY) {
        param->set_param(element);
        return param.release();
    }
    if (const zval* given = zend_hash_index_find(Z_ARRVAL_P(value), 0))
        param->set_param(*given);
    const zval* type = zend_hash_index_find(Z_ARRVAL_P(value), 2);
    if (type != nullptr && Z_TYPE_P(type) == IS_LONG)
        param->type = get_param_type(Z_LVAL_P(type));
    return param.release();
}

}  // namespace

class SqlsrvHandler : public Handler {
public:
    explicit SqlsrvHandler(Queries& queries) : Handler(queries, DriverType::SQLSRV) {}

    void register_hooks(NorvPHP::ExecHandler& exec) override { hook(exec, kHooks); }

private:
    void on_begin_transaction(Call& call) { transaction_call(call, StatementType::BEGIN); }
    void on_close(Call& call) { release_connection(call, kInvalidConnection); }
    void on_commit(Call& call) { transaction_call(call, StatementType::COMMIT); }
    void on_connect(Call& call);
    void on_execute(Call& call);
    void on_free_stmt(Call& call);
    void on_prepare(Call& call);
    void on_query(Call& call);
    void on_rollback(Call& call) { transaction_call(call, StatementType::ROLLBACK); }

    void transaction_call(Call& call, StatementType type);
    // The statement of sqlsrv_query() or sqlsrv_prepare() with its parameters bound; null (logged)
    // when an argument is wrong or the connection unknown.
    std::shared_ptr<Statement> statement(Call& call);
    // "sqlsrv:Server=name;Key=value..." from the string options, without their secrets.
    static NorvString get_dsn(const NorvPHP::PhpFuncCallArgs& args);
    // "SQLSTATE[state] [code] message" of the first error that sqlsrv_errors() reports.
    static NorvString get_last_error();

    static constexpr uint8_t RETURNS_STATEMENT = RETURNS_RESOURCE;

    static constexpr std::array<Hook<SqlsrvHandler>, 9> kHooks{{
        {"sqlsrv_begin_transaction", false, RETURNS_BOOL, &SqlsrvHandler::on_begin_transaction},
        {"sqlsrv_close", false, RETURNS_TRUE, &SqlsrvHandler::on_close},
        {"sqlsrv_commit", false, RETURNS_BOOL, &SqlsrvHandler::on_commit},
        {"sqlsrv_connect", false, RETURNS_RESOURCE, &SqlsrvHandler::on_connect},
        {"sqlsrv_execute", false, RETURNS_BOOL, &SqlsrvHandler::on_execute},
        {"sqlsrv_free_stmt", false, RETURNS_TRUE, &SqlsrvHandler::on_free_stmt},
        {"sqlsrv_prepare", false, RETURNS_STATEMENT, &SqlsrvHandler::on_prepare},
        {"sqlsrv_query", false, RETURNS_FALSE | RETURNS_STATEMENT, &SqlsrvHandler::on_query},
        {"sqlsrv_rollback", false, RETURNS_BOOL, &SqlsrvHandler::on_rollback},
    }};
};

void SqlsrvHandler::on_connect(Call& call) {
    const zval* returned = call.return_value();
    std::shared_ptr<Connection> connection = new_connection(Z_RES_HANDLE_P(returned), *returned);
    connection->dsn = get_dsn(call.args());
    queries().add_connection(connection, Z_RES_HANDLE_P(returned));
}

NorvString SqlsrvHandler::get_dsn(const NorvPHP::PhpFuncCallArgs& args) {
    std::string dsn = "sqlsrv:";
    const size_t prefix = dsn.size();
    if (const zval* server = args.arg(0); server != nullptr && Z_TYPE_P(server) == IS_STRING)
        dsn.append("Server=").append(Z_STRVAL_P(server), Z_STRLEN_P(server));
    if (const zval* options = args.arg(1); options != nullptr && Z_TYPE_P(options) == IS_ARRAY) {
        zend_string* key;
        zval* value;
        ZEND_HASH_FOREACH_STR_KEY_VAL(Z_ARRVAL_P(options), key, value) {
            ZVAL_DEREF(value);
            if (key == nullptr || Z_TYPE_P(value) != IS_STRING || is_secret_option({ZSTR_VAL(key), ZSTR_LEN(key)}))
                continue;
            if (dsn.size() > prefix)
                dsn.push_back(';');
            dsn.append(ZSTR_VAL(key), ZSTR_LEN(key)).push_back('=');
            dsn.append(Z_STRVAL_P(value), Z_STRLEN_P(value));
        }
        ZEND_HASH_FOREACH_END();
    }
    return NorvString(dsn);
}

void SqlsrvHandler::transaction_call(Call& call, StatementType type) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* resource = nullptr;
    std::shared_ptr<Connection> connection = resource_connection(args, 0, kInvalidConnection, resource);
    if (!connection)
        return;
    std::shared_ptr<Statement> statement = new_statement(call, connection, type);
    set_outcome(call, *statement, get_last_error);
    finalize_query(statement);
}

std::shared_ptr<Statement> SqlsrvHandler::statement(Call& call) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    if (args.count() < 2) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return nullptr;
    }
    const zval* resource = resource_arg(args, 0, kInvalidConnection);
    if (resource == nullptr)
        return nullptr;
    const zval* sql = sql_arg(args, 1, "Invalid `$sql` argument");
    if (sql == nullptr)
        return nullptr;
    const zval* params = args.arg(2);
    if (params != nullptr && Z_TYPE_P(params) != IS_ARRAY) {
        YLOG(YLogger::ERROR, "Invalid `$params` argument");
        return nullptr;
    }
    std::shared_ptr<Connection> connection = this->connection(Z_RES_HANDLE_P(resource));
    if (!connection)
        return nullptr;
    std::shared_ptr<Statement> statement = new_statement(call, connection, *sql);
    if (params != nullptr) {
        // In array order, each at its own index: a hole in a list still counts. A parameter
        // under a string key (the driver expects a list) takes the next position.
        int64_t next = 0;
        zend_ulong index;
        zend_string* key;
        zval* element;
        ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL_P(params), index, key, element) {
            const int64_t position = key == nullptr ? static_cast<int64_t>(index) : next;
            statement->bind_param(create_bound_param(*element, position));
            next = position + 1;
        }
        ZEND_HASH_FOREACH_END();
    }
    return statement;
}

void SqlsrvHandler::on_query(Call& call) {
    std::shared_ptr<Statement> statement = this->statement(call);
    if (!statement)
        return;
    substitute_query_params(*statement, Scanner(Scanner::kSqlsrv));
    set_outcome(call, *statement, get_last_error);
    finalize_query(statement);
}

void SqlsrvHandler::on_prepare(Call& call) {
    std::shared_ptr<Statement> statement = this->statement(call);
    if (!statement)
        return;
    add_prepared_query(statement, *call.return_value());
}

void SqlsrvHandler::on_execute(Call& call) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* resource = resource_arg(args, 0, kInvalidStatement);
    if (resource == nullptr)
        return;
    std::shared_ptr<Statement> prepared = prepared_query(Z_RES_HANDLE_P(resource));
    if (!prepared)
        return;
    // The variables passed by reference as they are now.
    substitute_query_params(*prepared, Scanner(Scanner::kSqlsrv));
    std::shared_ptr<Statement> execution = new_execution(call, *prepared);
    set_outcome(call, *execution, get_last_error);
    finalize_query(execution);
}

void SqlsrvHandler::on_free_stmt(Call& call) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    if (const zval* resource = resource_arg(args, 0, kInvalidStatement))
        remove_prepared_query(Z_RES_HANDLE_P(resource));
}

NorvString SqlsrvHandler::get_last_error() {
    zval errors_only;
    ZVAL_LONG(&errors_only, 0);  // SQLSRV_ERR_ERRORS: errors without warnings
    zval result;
    if (!call_function("sqlsrv_errors", std::span(&errors_only, 1), result, "Failed to call `sqlsrv_errors`"))
        return {};
    NorvString text;
    const zval* first = nullptr;
    if (Z_TYPE(result) == IS_ARRAY) {
        zval* error;
        ZEND_HASH_FOREACH_VAL(Z_ARRVAL(result), error) {
            first = error;
            break;
        }
        ZEND_HASH_FOREACH_END();
    }
    if (first != nullptr && Z_TYPE_P(first) == IS_ARRAY)
        text = sqlstate_error(*Z_ARRVAL_P(first));  // by position: the names repeat the same values
    zval_ptr_dtor(&result);
    return text;
}

std::shared_ptr<Handler> make_sqlsrv_handler(Queries& queries) { return std::make_shared<SqlsrvHandler>(queries); }

}  // namespace Pryx::Sql
