// oci8: connections, statements parsed with oci_parse() and run with oci_execute(), their bound
// variables, the rows fetched from them, and the commits and rollbacks. Connections and statements
// are resources, found by their numbers. The commit mode of oci_execute() opens and ends an implicit
// transaction; an execution that reports no affected rows counts the rows the script fetches.
#include <array>
#include <optional>
#include <unordered_map>

#include "sql/pryx_sql_handler.h"
#include "sql/pryx_sql_queries.h"

namespace Pryx::Sql {

namespace {

constexpr const char* kInvalidStatement = "Invalid `$statement` argument";
constexpr const char* kInvalidConnection = "Invalid `$connection` argument";

// The value of one of the driver's integer constants; none when the driver does not define it.
std::optional<zend_long> long_constant(std::string_view name) {
    const zval* value = zend_get_constant_str(name.data(), name.size());
    if (value == nullptr || Z_TYPE_P(value) != IS_LONG)
        return std::nullopt;
    return Z_LVAL_P(value);
}

}  // namespace

class Oci8Handler : public Handler {
public:
    explicit Oci8Handler(Queries& queries)
        : Handler(queries, DriverType::OCI8),
          no_auto_commit_(long_constant("OCI_NO_AUTO_COMMIT")),
          sqlt_int_(long_constant("SQLT_INT")),
          sqlt_bol_(long_constant("SQLT_BOL")) {}

    void register_hooks(NorvPHP::ExecHandler& exec) override { hook(exec, kHooks); }

private:
    void on_bind_by_name(Call& call);
    void on_close(Call& call) { release_connection(call, kInvalidConnection); }
    void on_commit(Call& call) { end_transaction(call, StatementType::COMMIT, "No Pryx Database Connection object"); }
    void on_connect(Call& call) { connect(call, false); }
    void on_new_connect(Call& call) { connect(call, true); }
    void on_execute(Call& call);
    void on_fetch(Call& call);
    void on_fetch_all(Call& call);
    void on_free_statement(Call& call);
    void on_parse(Call& call);
    void on_rollback(Call& call) {
        end_transaction(call, StatementType::ROLLBACK, "No Pryx Database iConnection object");
    }

    void connect(Call& call, bool always_new);
    void end_transaction(Call& call, StatementType type, const char* missing);
    // The implicit transaction of an execution that succeeded: a no-auto-commit execution opens one
    // when none is open; an auto-commit execution ends the one open (and belongs to it).
    void track_implicit_transaction(Statement& execution, Connection& connection, bool no_auto_commit);
    // The execution whose fetched rows the statement resource counts; null when none (or gone).
    std::shared_ptr<Statement> counted_execution(const zval& statement) const;
    ValueType get_param_type(zend_long type) const;
    // call_function() with the one argument resource.
    static bool call_with_resource(std::string_view function, const zval& resource, zval& result,
                                   const char* failure);
    static NorvString get_error_message(const zval& resource);
    static int64_t get_affected_rows(const zval& statement);

    static constexpr uint8_t RETURNS_FETCHED = RETURNS_ANY_VALUE;  // anything but false: a row

    static constexpr std::array<Hook<Oci8Handler>, 16> kHooks{{
        {"oci_bind_by_name", false, RETURNS_TRUE, &Oci8Handler::on_bind_by_name},
        {"oci_close", false, RETURNS_TRUE, &Oci8Handler::on_close},
        {"oci_commit", false, RETURNS_BOOL, &Oci8Handler::on_commit},
        {"oci_connect", false, RETURNS_RESOURCE, &Oci8Handler::on_connect},
        {"oci_execute", false, RETURNS_BOOL, &Oci8Handler::on_execute},
        {"oci_fetch_all", false, RETURNS_LONG, &Oci8Handler::on_fetch_all},
        {"oci_fetch", false, RETURNS_FETCHED, &Oci8Handler::on_fetch},
        {"oci_fetch_array", false, RETURNS_FETCHED, &Oci8Handler::on_fetch},
        {"oci_fetch_assoc", false, RETURNS_FETCHED, &Oci8Handler::on_fetch},
        {"oci_fetch_object", false, RETURNS_FETCHED, &Oci8Handler::on_fetch},
        {"oci_fetch_row", false, RETURNS_FETCHED, &Oci8Handler::on_fetch},
        {"oci_free_statement", false, RETURNS_TRUE, &Oci8Handler::on_free_statement},
        {"oci_new_connect", false, RETURNS_RESOURCE, &Oci8Handler::on_new_connect},
        {"oci_parse", false, RETURNS_RESOURCE, &Oci8Handler::on_parse},
        {"oci_pconnect", false, RETURNS_RESOURCE, &Oci8Handler::on_connect},
        {"oci_rollback", false, RETURNS_BOOL, &Oci8Handler::on_rollback},
    }};

    // Absent when the driver does not define the constant: no comparison with it holds.
    const std::optional<zend_long> no_auto_commit_;
    const std::optional<zend_long> sqlt_int_;
    const std::optional<zend_long> sqlt_bol_;
    // Statement resource number => the execution that its fetches count.
    std::unordered_map<int64_t, std::weak_ptr<Statement>> results_;
};

// oci_connect() and oci_pconnect() hand back the connection already open for the same arguments:
// that resource keeps the record made first.
void Oci8Handler::connect(Call& call, bool always_new) {
    const zval* returned = call.return_value();
    const int64_t handle = Z_RES_HANDLE_P(returned);
    if (!always_new && connection(handle, nullptr)) {
        YLOG(YLogger::TRACE, "Re-using existing connection");
        return;
    }
    const NorvPHP::PhpFuncCallArgs args = call.args();
    // "oci8:user@connection-string"; the password is never read.
    const zval* user = args.arg(0);
    const zval* target = args.arg(2);
    std::string dsn = "oci8:";
    if (user != nullptr && Z_TYPE_P(user) == IS_STRING)
        dsn.append(Z_STRVAL_P(user), Z_STRLEN_P(user)).push_back('@');
    if (target != nullptr && Z_TYPE_P(target) == IS_STRING)
        dsn.append(Z_STRVAL_P(target), Z_STRLEN_P(target));
    std::shared_ptr<Connection> connection = new_connection(handle, *returned);
    connection->dsn = NorvString(dsn);
    queries().add_connection(connection, handle);
}

void Oci8Handler::on_parse(Call& call) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    if (args.count() < 2) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    const zval* resource = nullptr;
    std::shared_ptr<Connection> connection = resource_connection(args, 0, kInvalidConnection, resource);
    if (!connection)
        return;
    const zval* sql = sql_arg(args, 1, "Invalid `$sql` argument");
    if (sql == nullptr)
        return;
    // oci8 statements are not typed by their text.
    add_prepared_query(new_statement(call, connection, StatementType::OTHER, Z_STR_P(sql)), *call.return_value());
}

void Oci8Handler::on_bind_by_name(Call& call) {
    // Not dereferenced: the bound variable stays a reference, so an execution shows its value then.
    const NorvPHP::PhpFuncCallArgs args = call.args(false);
    if (args.count() < 3) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return;
    }
    const zval* resource = resource_arg(args, 0, kInvalidStatement);
    if (resource == nullptr)
        return;
    const zval* name = args.arg(1);
    ZVAL_DEREF(name);
    if (Z_TYPE_P(name) != IS_STRING) {
        YLOG(YLogger::ERROR, "Invalid `$param` argument");
        return;
    }
    const zval* variable = args.arg(2);
    if (variable == nullptr) {
        YLOG(YLogger::ERROR, "Invalid `&$var` argument");
        return;
    }
    const zval* type = args.arg(4);
    if (type != nullptr) {
        ZVAL_DEREF(type);
        if (Z_TYPE_P(type) != IS_LONG) {
            YLOG(YLogger::ERROR, "Invalid `$type` argument");
            return;
        }
    }
    std::shared_ptr<Statement> statement = prepared_query(Z_RES_HANDLE_P(resource));
    if (!statement)
        return;
    // As given: only a name with its ':' matches a placeholder of the text.
    auto param = std::make_unique<BoundParam>();
    param->set_name(Z_STR_P(name));
    param->set_param(*variable);
    if (type != nullptr)
        param->type = get_param_type(Z_LVAL_P(type));
    statement->bind_param(param.release());
    statement->add_duration(call.duration());
}

void Oci8Handler::on_execute(Call& call) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* resource = resource_arg(args, 0, kInvalidStatement);
    if (resource == nullptr)
        return;
    const zval* mode = args.arg(1);
    if (mode != nullptr && Z_TYPE_P(mode) != IS_LONG) {
        YLOG(YLogger::ERROR, "Invalid `$mode` argument");
        return;
    }
    const bool no_auto_commit = mode != nullptr && no_auto_commit_ && Z_LVAL_P(mode) == *no_auto_commit_;
    const int64_t handle = Z_RES_HANDLE_P(resource);
    std::shared_ptr<Statement> prepared = prepared_query(handle);
    if (!prepared)
        return;
    std::shared_ptr<Connection> connection = prepared->connection.lock();
    if (!connection) {
        YLOG(YLogger::ERROR, "No Pryx SQL Connection oject");
        return;
    }
    // After the execution: an output variable shows the value that the database returned.
    substitute_query_params(*prepared, Scanner(Scanner::kOci8));
    std::shared_ptr<Statement> execution = new_execution(call, *prepared);
    if (set_outcome(call, *execution, [resource] { return get_error_message(*resource); })) {
        // First the transaction, so that its total counts this execution's rows.
        track_implicit_transaction(*execution, *connection, no_auto_commit);
        const int64_t rows = get_affected_rows(*resource);
        if (rows > 0)
            execution->set_affected_rows(rows);
        else
            results_[handle] = execution;  // a query: its rows count as they are fetched
    }
    finalize_query(execution);
}

void Oci8Handler::track_implicit_transaction(Statement& execution, Connection& connection, bool no_auto_commit) {
    std::vector<std::weak_ptr<Transaction>>& open = connection.open_transactions;
    const bool innermost = !open.empty() && !open.back().expired();
    if (no_auto_commit && !innermost) {
        auto transaction = std::make_shared<Transaction>(connection.shared_from_this(),
                                                         queries().next_transaction_id++, std::nullopt);
        queries().add_transaction(transaction);
        execution.transaction = transaction;
        open.push_back(transaction);
    } else if (!no_auto_commit && innermost) {
        open.pop_back();  // committed with this execution, which stays in it
    }
}

std::shared_ptr<Statement> Oci8Handler::counted_execution(const zval& statement) const {
    const auto found = results_.find(Z_RES_HANDLE(statement));
    return found == results_.end() ? nullptr : found->second.lock();
}

void Oci8Handler::on_fetch(Call& call) {
    if (Z_TYPE_P(call.return_value()) == IS_FALSE)
        return;  // no more rows
    const NorvPHP::PhpFuncCallArgs args = call.args();
    if (const zval* resource = resource_arg(args, 0, kInvalidStatement))
        if (std::shared_ptr<Statement> execution = counted_execution(*resource))
            execution->add_affected_rows(1);
}

void Oci8Handler::on_fetch_all(Call& call) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* resource = resource_arg(args, 0, kInvalidStatement);
    if (resource == nullptr)
        return;
    // The rows it fetched join those fetched one by one before it.
    if (std::shared_ptr<Statement> execution = counted_execution(*resource))
        execution->add_affected_rows(Z_LVAL_P(call.return_value()));
    results_.erase(Z_RES_HANDLE_P(resource));
}

// The statement and its bound variables go as the driver lets go of them; numbers are not reused.
void Oci8Handler::on_free_statement(Call& call) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* resource = resource_arg(args, 0, kInvalidStatement);
    if (resource == nullptr)
        return;
    remove_prepared_query(Z_RES_HANDLE_P(resource));
    results_.erase(Z_RES_HANDLE_P(resource));
}

void Oci8Handler::end_transaction(Call& call, StatementType type, const char* missing) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* resource = nullptr;
    std::shared_ptr<Connection> connection = resource_connection(args, 0, kInvalidConnection, resource, missing);
    if (!connection)
        return;
    std::shared_ptr<Statement> statement = new_statement(call, connection, type);
    set_outcome(call, *statement, [resource] { return get_error_message(*resource); });
    // A successful one ends the innermost transaction, the implicit one included.
    finalize_query(statement);
}

ValueType Oci8Handler::get_param_type(zend_long type) const {
    if (sqlt_int_ && type == *sqlt_int_)
        return ValueType::INTEGER;
    if (sqlt_bol_ && type == *sqlt_bol_)
        return ValueType::BOOLEAN;
    return ValueType::STRING;
}

bool Oci8Handler::call_with_resource(std::string_view function, const zval& resource, zval& result,
                                     const char* failure) {
    zval arg;
    ZVAL_COPY(&arg, &resource);
    const bool called = call_function(function, std::span(&arg, 1), result, failure);
    zval_ptr_dtor(&arg);
    return called;
}

// oci_error()'s "message", followed by " (offset N)" when its "offset" is 1 or more.
NorvString Oci8Handler::get_error_message(const zval& resource) {
    zval result;
    if (!call_with_resource("oci_error", resource, result, "Failed to call `oci_error`"))
        return {};
    NorvString text;
    if (Z_TYPE(result) == IS_ARRAY && zend_hash_num_elements(Z_ARRVAL(result)) >= 4) {
        const zval* message = zend_hash_str_find(Z_ARRVAL(result), ZEND_STRL("message"));
        const zval* offset = zend_hash_str_find(Z_ARRVAL(result), ZEND_STRL("offset"));
        if (message != nullptr && Z_TYPE_P(message) == IS_STRING) {
            text = offset != nullptr && Z_TYPE_P(offset) == IS_LONG && Z_LVAL_P(offset) >= 1
                       ? NorvString::adopt(zend_strpprintf(0, "%s (offset " ZEND_LONG_FMT ")", Z_STRVAL_P(message),
                                                           Z_LVAL_P(offset)))
                       : NorvString(Z_STR_P(message));
        }
    }
    zval_ptr_dtor(&result);
    return text;
}

// oci_num_rows(); -2 when it gives no integer.
int64_t Oci8Handler::get_affected_rows(const zval& statement) {
    zval result;
    return call_with_resource("oci_num_rows", statement, result, "Failed to call `oci_num_rows`") ? take_count(result)
                                                                                                  : -2;
}

std::shared_ptr<Handler> make_oci8_handler(Queries& queries) { return std::make_shared<Oci8Handler>(queries); }

}  // namespace Pryx::Sql
