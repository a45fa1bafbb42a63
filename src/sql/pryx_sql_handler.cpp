/*
 * Turns observed calls into PHP database drivers into connection, statement and transaction
 * records, and holds the logic that the drivers share. A hook finds the record of the call's
 * object or resource by its PHP handle, builds a statement with the call's time, and ends in
 * finalize_query(), which settles backtrace, error text and transaction before the collection
 * takes it. Prepared statements sit in a map of their handler, while connections and transactions
 * go through the shared Queries object. Questions put back to the driver run in a sandbox, so that
 * the script does not notice them.
 */
#include "sql/pryx_sql_handler.h"

#include <cstring>
#include <utility>

#include "engine/norvphp_sandbox.h"
#include "hooks/norvphp_stack_trace.h"
#include "pallix/rpc/php/v1/php.pb.h"
#include "sql/pryx_sql_queries.h"

extern "C" {
#include <zend_exceptions.h>
#include <zend_interfaces.h>
}

namespace Pryx::Sql {

namespace {

// The text of a value that is not a scalar: converting it would warn, run __toString() or throw
// into the script.
const char* opaque_text(const zval& value) {
    // The caller removes a reference first: a reference to an array would fall to the default
    // branch and pass for a scalar.
    switch (Z_TYPE(value)) {
    case IS_ARRAY:
        return "<array>";
    case IS_OBJECT:
        return "<object>";
    case IS_RESOURCE:
        return "<resource>";
    default:
        return nullptr;
    }
}

// The message of the exception that the observed call threw; null when it has none.
zend_string* exception_message() {
    // The string returned is borrowed from the pending exception, with no reference added, so it
    // must be used or copied while the exception lives.
    zend_object* exception = EG(exception);
    if (exception == nullptr)
        return nullptr;
    zval holder;
    // The property is read in the scope of the base class, Exception or Error, which declares it.
    // The 1 makes the read silent, so a missing property raises no warning in the script.
    zval* message =
        zend_read_property_ex(zend_get_exception_base(exception), exception, ZSTR_KNOWN(ZEND_STR_MESSAGE), 1, &holder);
    return Z_TYPE_P(message) == IS_STRING && Z_STRLEN_P(message) > 0 ? Z_STR_P(message) : nullptr;
}

}  // namespace

// The caller owns one reference to the result on every path, whether it is the value's own string,
// a conversion or a cut copy.
zend_string* zval_to_string(const zval& value, size_t limit) {
    const zval* v = &value;
    ZVAL_DEREF(v);
    zend_string* text = Z_TYPE_P(v) == IS_STRING ? zend_string_copy(Z_STR_P(v)) : zval_get_string(const_cast<zval*>(v));
    if (limit == 0 || ZSTR_LEN(text) <= limit)
        return text;
    constexpr std::string_view kCut = "...cut...";
    // The marker must fit whole, so a limit under 9 still gives 9 bytes. With limit 20 and a text
    // of 30 bytes, the first 11 bytes are kept and the 9 of the marker follow; with limit 4, only
    // the marker remains.
    const size_t length = std::max(limit, kCut.size());
    zend_string* cut = zend_string_alloc(length, 0);
    memcpy(ZSTR_VAL(cut), ZSTR_VAL(text), length - kCut.size());
    memcpy(ZSTR_VAL(cut) + length - kCut.size(), kCut.data(), kCut.size());
    ZSTR_VAL(cut)[length] = '\0';
    zend_string_release(text);
    return cut;
}

zend_string* render_bound_value(const BoundParam& param, size_t limit) {
    const zval* value = &param.value;
    ZVAL_DEREF(value);
    // Tested before the value's own type, so a stream bound as a blob shows as a blob and not as a
    // resource, and its content is never read.
    if (param.type == ValueType::BLOB)
        return zend_string_init("<blob>", 6, 0);
    if (const char* opaque = opaque_text(*value))
        return zend_string_init(opaque, strlen(opaque), 0);
    zval* v = const_cast<zval*>(value);
    switch (param.type) {
    case ValueType::INTEGER:
        // A value of another type is converted as PHP casts it: the string "12abc" bound as an
        // integer shows as 12, and null as 0.
        return zend_strpprintf(0, ZEND_LONG_FMT, Z_TYPE_P(v) == IS_LONG ? Z_LVAL_P(v) : zval_get_long(v));
    case ValueType::DOUBLE:
        return zend_strpprintf(0, "%g", Z_TYPE_P(v) == IS_DOUBLE ? Z_DVAL_P(v) : zval_get_double(v));
    case ValueType::BOOLEAN:
        return zend_strpprintf(0, "%c", '0' + (zend_is_true(v) ? 1 : 0));
    default: {
        // The limit applies to the text alone; the quotes come on top, so a limit of 20 can give
        // 22 bytes.
        zend_string* text = zval_to_string(*v, limit);
        zend_string* quoted = zend_strpprintf(0, "'%s'", ZSTR_VAL(text));
        zend_string_release(text);
        return quoted;
    }
    }
}

// An array of "42S02", 1146 and "No such table" gives "SQLSTATE[42S02] [1146] No such table"; one
// of "00000", null and null gives "SQLSTATE[00000] [-1] " with an empty message.
NorvString sqlstate_error(const HashTable& info) {
    const zval* state = zend_hash_index_find(&info, 0);
    const zval* code = zend_hash_index_find(&info, 1);
    const zval* message = zend_hash_index_find(&info, 2);
    return NorvString::adopt(
        zend_strpprintf(0, "SQLSTATE[%s] [" ZEND_LONG_FMT "] %s",
                        state != nullptr && Z_TYPE_P(state) == IS_STRING ? Z_STRVAL_P(state) : "?",
                        code != nullptr && Z_TYPE_P(code) == IS_LONG ? Z_LVAL_P(code) : zend_long{-1},
                        message != nullptr && Z_TYPE_P(message) == IS_STRING ? Z_STRVAL_P(message) : ""));
}

int64_t take_count(zval& value) {
    // Read before the release below. An undefined value, as a failed call_method() leaves it, is
    // accepted too and gives -2.
    const int64_t count = Z_TYPE(value) == IS_LONG ? Z_LVAL(value) : -2;
    zval_ptr_dtor(&value);
    return count;
}

NorvString take_text(zval& value) {
    // The text is taken before the zval is released, since that release may free the string.
    NorvString text = Z_TYPE(value) == IS_STRING && Z_STRLEN(value) > 0 ? NorvString(Z_STR(value)) : NorvString();
    zval_ptr_dtor(&value);
    return text;
}

// Call.

zval* Call::return_value() const {
    // The engine marks a slot without a value as IS_UNDEF; it is mapped to null here so that
    // callers have one case to test. A PHP null is a real value and is returned.
    zval* value = frame_.return_value();
    return value != nullptr && Z_TYPE_P(value) != IS_UNDEF ? value : nullptr;
}

bool Call::failed() const {
    const zval* value = return_value();
    // Without a return value only a pending exception makes a failure, so a call still on its way
    // in does not count as failed.
    return value == nullptr ? threw() : Z_TYPE_P(value) == IS_FALSE;
}

Duration Call::duration() const {
    const NorvPHP::CallStats& stats = function_.stats;
    // While the call runs, last_call_duration does not yet cover it, so the time is measured from
    // its start.
    if (stats.running)
        return YTime::difference(YTime::monotonicClock(), stats.start_time);
    return stats.last_call_duration;
}

// Handler.

Handler::Handler(Queries& queries, DriverType type) : queries_(queries), driver_type_(type) {}

Handler::~Handler() = default;

bool Handler::is_enabled() const { return queries_.is_enabled(); }

// The bits are tested against the value's type: a hook with RETURNS_OBJECT | RETURNS_FALSE (6)
// runs for false, as 6 & 2 is 2, and not for true, as 6 & 1 is 0.
bool Handler::accepts(const Call& call, uint8_t returns) const {
    // RETURNS_UNCHECKED is 0 and has no bit to match, so it has to be handled before the tests
    // below.
    if (returns == RETURNS_UNCHECKED)
        return true;
    const zval* value = call.return_value();
    // Comes before RETURNS_ANY_VALUE: a hook that accepts any value still misses a call that
    // threw, unless it accepts false as well.
    if (value == nullptr)
        return call.threw() && (returns & RETURNS_FALSE) != 0;
    if (returns & RETURNS_ANY_VALUE)
        return true;
    switch (Z_TYPE_P(value)) {
    case IS_TRUE:
        return (returns & RETURNS_TRUE) != 0;
    case IS_FALSE:
        return (returns & RETURNS_FALSE) != 0;
    case IS_OBJECT:
        return (returns & RETURNS_OBJECT) != 0;
    case IS_LONG:
        return (returns & RETURNS_LONG) != 0;
    case IS_ARRAY:
        return (returns & RETURNS_ARRAY) != 0;
    case IS_RESOURCE:
        return (returns & RETURNS_RESOURCE) != 0;
    // Null, strings and doubles have no bit of their own and get through only with
    // RETURNS_ANY_VALUE.
    default:
        return false;
    }
}

zend_object* Handler::this_object(const Call& call, const char* missing) {
    zval* self = call.this_value();
    if (self == nullptr) {
        YLOG(YLogger::ERROR, "{}", missing);
        return nullptr;
    }
    return Z_OBJ_P(self);
}

const zval* Handler::resource_arg(const NorvPHP::PhpFuncCallArgs& args, uint32_t index, const char* invalid) {
    const zval* value = args.arg(index);
    if (value == nullptr) {
        YLOG(YLogger::ERROR, "{}", kInvalidArguments);
        return nullptr;
    }
    // Arguments can be fetched without dereferencing (see Call::args), and a reference to a
    // resource would otherwise fail the type test.
    ZVAL_DEREF(value);
    if (Z_TYPE_P(value) != IS_RESOURCE) {
        YLOG(YLogger::ERROR, "{}", invalid);
        return nullptr;
    }
    return value;
}

std::shared_ptr<Connection> Handler::resource_connection(const NorvPHP::PhpFuncCallArgs& args, uint32_t index,
                                                         const char* invalid, const zval*& resource,
                                                         const char* missing) const {
    // The out parameter is set before the record is looked up, so a null result with a non-null
    // resource means that the argument was valid but no record was found.
    resource = resource_arg(args, index, invalid);
    return resource == nullptr ? nullptr : connection(Z_RES_HANDLE_P(resource), missing);
}

void Handler::release_connection(const Call& call, const char* invalid) {
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* resource = nullptr;
    if (std::shared_ptr<Connection> found = resource_connection(args, 0, invalid, resource))
        found->release_php_resource();
}

std::shared_ptr<Connection> Handler::this_connection(const Call& call, const char* missing,
                                                     zend_object*& object) const {
    object = this_object(call, missing);
    return object == nullptr ? nullptr : connection(object->handle);
}

std::shared_ptr<Statement> Handler::this_prepared_query(const Call& call, const char* missing) const {
    const zend_object* object = this_object(call, missing);
    return object == nullptr ? nullptr : prepared_query(object->handle);
}

const zval* Handler::sql_arg(const NorvPHP::PhpFuncCallArgs& args, uint32_t index, const char* invalid,
                             const char* missing) {
    const zval* sql = args.arg(index);
    if (is_string(sql))
        return sql;
    // The missing text is used only when the argument is absent and such a text was given; every
    // other case falls back to invalid.
    if (const char* text = sql == nullptr && missing != nullptr ? missing : invalid)
        YLOG(YLogger::ERROR, "{}", text);
    return nullptr;
}

std::shared_ptr<Statement> Handler::this_sql_statement(const Call& call, const char* missing, zend_object*& object,
                                                       const char* invalid, const char* missing_sql) const {
    // On return, object may be set although the result is null: the connection was found, but the
    // SQL argument was not usable.
    std::shared_ptr<Connection> connection = this_connection(call, missing, object);
    if (!connection)
        return nullptr;
    const NorvPHP::PhpFuncCallArgs args = call.args();
    const zval* sql = sql_arg(args, 0, invalid, missing_sql);
    return sql == nullptr ? nullptr : new_statement(call, connection, *sql);
}

std::shared_ptr<Statement> Handler::new_statement(const Call& call, const std::shared_ptr<Connection>& connection,
                                                  const zval& sql) {
    // Reads sql as a string without a check, so callers validate it first, as this_sql_statement()
    // does through sql_arg().
    return new_statement(call, connection, get_statement_type(text_of(&sql)), Z_STR(sql));
}

std::shared_ptr<Statement> Handler::new_statement(const Call& call, const std::shared_ptr<Connection>& connection,
                                                  StatementType type, zend_string* sql) {
    auto statement = std::make_shared<Statement>(connection, type);
    if (sql != nullptr)
        statement->sql = NorvString(sql);
    statement->duration = call.duration();
    return statement;
}

std::shared_ptr<Statement> Handler::new_execution(const Call& call, Statement& prepared) {
    // The call's time goes to the clone and not to the prepared statement, so repeated executions
    // do not add up in the record they are cloned from.
    std::shared_ptr<Statement> execution = prepared.clone();
    execution->add_duration(call.duration());
    return execution;
}

// Each record is put into victims before its map entry is erased, so erasing never drops the last
// reference and no record is destroyed while the map is being walked.
void Handler::cleanup(std::vector<std::shared_ptr<void>>& victims) { move_released(prepared_queries_, victims); }

// Works in two passes: the first renders the values and sums up the final length, the second joins
// them with the SQL between them. The result is true on every path; with no SQL, no parameters or
// no placeholders, display_sql is left as it was.
bool Handler::substitute_query_params(Statement& statement, const Scanner& scanner) const {
    if (!statement.sql || statement.params == nullptr)
        return true;
    const std::string_view sql = statement.sql.view();
    const std::vector<Placeholder> placeholders = scanner.scan_params(sql);
    if (placeholders.empty())
        return true;
    struct Rendered {
        const Placeholder* placeholder;
        NorvString value;
    };
    std::vector<Rendered> rendered;
    size_t length = sql.size();
    for (const Placeholder& placeholder : placeholders) {
        const BoundParam* param = nullptr;
        // A name is looked up first; the position serves as fallback.
        if (!placeholder.name.empty())
            param = static_cast<const BoundParam*>(
                zend_hash_str_find_ptr(statement.params, placeholder.name.data(), placeholder.name.size()));
        if (param == nullptr && placeholder.index >= 0) {
            const auto* by_position = static_cast<const BoundParam*>(
                zend_hash_index_find_ptr(statement.params, static_cast<zend_ulong>(placeholder.index)));
            // A parameter bound by name is not taken through its position, so it fills only
            // placeholders that carry its name.
            if (by_position != nullptr && !by_position->name)
                param = by_position;
        }
        // A placeholder without a bound parameter is skipped and so stays in the text as written.
        if (param == nullptr)
            continue;
        NorvString value = NorvString::adopt(render_bound_value(*param, queries_.max_bound_value_size));
        // For "a=? AND b=?" (11 bytes) with the integer 42 and the text x, the length grows to 11
        // + 2 - 1 = 12, then to 12 + 3 - 1 = 14, the size of "a=42 AND b='x'".
        length = length + value.size() - placeholder.len;
        rendered.push_back({&placeholder, std::move(value)});
    }
    std::string text;
    text.reserve(length);
    size_t copied = 0;
    // Relies on placeholders in ascending order that do not overlap, as copied only moves forward.
    // In the example above, "a=" and 42 are appended and copied becomes 3, then " AND b=" and 'x'
    // follow and copied becomes 11, which leaves an empty tail.
    for (const Rendered& entry : rendered) {
        text.append(sql.substr(copied, entry.placeholder->pos - copied));
        text.append(entry.value.view());
        copied = entry.placeholder->pos + entry.placeholder->len;
    }
    text.append(sql.substr(copied));
    statement.display_sql = NorvString(text);
    return true;
}

void Handler::capture_backtrace(Statement& statement) const {
    // A trace taken earlier is kept, so the call from finalize_query() does not replace one that a
    // hook captured itself.
    if (!queries_.collect_backtrace || statement.backtrace)
        return;
    NorvPHP::ExecHandler* exec = NorvPHP::ExecHandler::instance();
    if (std::unique_ptr<NorvPHP::StackTrace> trace = exec ? exec->stack_trace(true) : nullptr) {
        // Converted now, so that the record keeps no argument alive past its call.
        auto backtrace = std::make_shared<pallix::rpc::php::v1::StackTrace>();
        trace->to_protobuf(*backtrace);
        statement.backtrace = std::move(backtrace);
    }
}

void Handler::bind_keyed_param(const Call& call, Statement& statement, const NorvPHP::PhpFuncCallArgs& args,
                               NorvString (*name)(zend_string*), ValueType (*type)(zend_long),
                               const char* invalid_key) {
    const zval* key = args.arg(0);
    ZVAL_DEREF(key);
    auto param = std::make_unique<BoundParam>();
    if (Z_TYPE_P(key) == IS_STRING) {
        param->name = name(Z_STR_P(key));
    } else if (Z_TYPE_P(key) == IS_LONG) {
        // PHP counts these positions from 1 and the records from 0, so key 1 is stored as 0.
        param->set_param_no(Z_LVAL_P(key) - 1);
    } else {
        YLOG(YLogger::ERROR, "{}", invalid_key);
        // The unique_ptr frees the unused parameter here, and the statement gets neither a binding
        // nor the call's time.
        return;
    }
    param->set_param(*args.arg(1));
    // Done after set_param(), so that an explicit type has the last word; an absent or non-integer
    // type leaves the parameter's type alone.
    if (const zval* given = args.arg(2); given != nullptr && Z_TYPE_P(given) == IS_LONG)
        param->type = type(Z_LVAL_P(given));
    // release() gives up ownership, so the statement is responsible for the parameter from here
    // on.
    statement.bind_param(param.release());
    statement.add_duration(call.duration());
}

void Handler::bind_positional_values(Statement& statement, const zval& list) {
    zend_ulong index = 0;
    zend_string* key = nullptr;
    zval* value = nullptr;
    int64_t place = 0;
    ZEND_HASH_FOREACH_KEY_VAL(Z_ARRVAL(list), index, key, value) {
        auto param = std::make_unique<BoundParam>();
        // Integer keys are used as they are, so keys 0 and 2 bind positions 0 and 2. String keys
        // use the running count: "x" then "y" bind 0 and 1. The count also advances over integer
        // keys, so it is the element's place in the whole array.
        param->set_param_no(static_cast<int32_t>(key == nullptr ? index : place));
        param->set_param(*value);
        statement.bind_param(param.release());
        ++place;
    }
    ZEND_HASH_FOREACH_END();
}

// The order of steps matters: the exception's text is read while the exception is still pending,
// and transactions are settled before time is added, so that a BEGIN counts towards the
// transaction it has just opened.
void Handler::finalize_query(const std::shared_ptr<Statement>& statement) {
    capture_backtrace(*statement);
    if (statement->status == Status::FAILURE && !statement->error)
        statement->error = NorvString(exception_message());
    // A failed BEGIN opens nothing; a failed COMMIT or ROLLBACK ends the transaction all the same,
    // as the server does.
    const bool ends = statement->type == StatementType::COMMIT || statement->type == StatementType::ROLLBACK;
    if ((statement->status == Status::SUCCESS || ends) && !statement->connection.expired())
        check_transactions(statement);
    // A COMMIT or ROLLBACK still points to its transaction after end_transaction(), which changes
    // only the connection's stack, so its time is counted as well.
    if (auto transaction = statement->transaction.lock())
        transaction->duration = add(transaction->duration, statement->duration);
    statement->release_php_resource();
    queries_.add_statement(statement);
}

void Handler::check_transactions(const std::shared_ptr<Statement>& statement) const {
    // A BEGIN opens a transaction only when its statement belongs to no live one, and a COMMIT or
    // ROLLBACK ends one only when its statement does.
    if (statement->transaction.expired()) {
        if (statement->type == StatementType::BEGIN)
            begin_transaction(statement);
    } else if (statement->type == StatementType::COMMIT || statement->type == StatementType::ROLLBACK) {
        end_transaction(statement);
    }
}

void Handler::begin_transaction(const std::shared_ptr<Statement>& statement) const {
    const std::shared_ptr<Connection> connection = statement->connection.lock();
    if (!connection)
        return;
    std::optional<int32_t> parent;
    // With transaction 4 innermost on the stack, a new one numbered 5 gets parent 4. An empty
    // stack, or a last entry that has expired, leaves the parent unset.
    if (!connection->open_transactions.empty())
        if (auto innermost = connection->open_transactions.back().lock())
            parent = innermost->id;
    auto transaction = std::make_shared<Transaction>(connection, queries_.next_transaction_id++, parent);
    // The connection's stack and the statement refer to the transaction weakly, so it outlives
    // this method only through what the collection keeps.
    queries_.add_transaction(transaction);
    connection->open_transactions.push_back(transaction);
    statement->transaction = transaction;
}

void Handler::end_transaction(const std::shared_ptr<Statement>& statement) const {
    const std::shared_ptr<Connection> connection = statement->connection.lock();
    // Removes the innermost entry without comparing it with the statement's transaction; COMMIT
    // and ROLLBACK are treated alike.
    if (connection && !connection->open_transactions.empty())
        connection->open_transactions.pop_back();
}

// Numbers the record and links it to the PHP value, but does not itself add it to the collection.
std::shared_ptr<Connection> Handler::new_connection(int64_t handle, const zval& value) {
    auto connection = std::make_shared<Connection>(*this, queries_.next_connection_id++);
    connection->set_php_resource(handle, value);
    return connection;
}

std::shared_ptr<Connection> Handler::connection(int64_t handle, const char* missing) const {
    // The driver type is part of the lookup because PHP numbers objects and resources separately:
    // an object of one driver and a resource of another can have the same handle.
    std::shared_ptr<Connection> found = queries_.get_connection(driver_type_, handle);
    if (!found && missing != nullptr)
        YLOG(YLogger::ERROR, "{}", missing);
    return found;
}

// The statement must already mirror handle, or prepared_query() will not return it. When the
// present entry still mirrors the handle, that entry stays and the new statement is not stored.
void Handler::add_prepared_query(const std::shared_ptr<Statement>& statement, int64_t handle) {
    auto [entry, added] = prepared_queries_.try_emplace(handle, statement);
    if (!added && entry->second->php_handle() != handle)
        entry->second = statement;  // the handle of a freed or closed statement, reused
}

void Handler::add_prepared_query(const std::shared_ptr<Statement>& statement, const zval& value) {
    const int64_t handle = Z_TYPE(value) == IS_OBJECT ? Z_OBJ_HANDLE(value) : Z_RES_HANDLE(value);
    // Must come before the map is updated, since lookups compare the statement's own handle with
    // the key.
    statement->set_php_resource(handle, value);
    add_prepared_query(statement, handle);
}

void Handler::remove_prepared_query(int64_t handle) { prepared_queries_.erase(handle); }

std::shared_ptr<Statement> Handler::prepared_query(int64_t handle, const char* missing) const {
    const auto found = prepared_queries_.find(handle);
    // The key alone proves nothing: PHP reuses handles, and an entry stays in the map until
    // cleanup() or a replacement. Only a statement that still mirrors the handle is returned.
    if (found != prepared_queries_.end() && found->second->php_handle() == handle)
        return found->second;
    if (missing != nullptr)
        YLOG(YLogger::ERROR, "{}", missing);
    return nullptr;
}

// After a true result the caller owns result and has to release it, for example through
// take_count() or take_text().
bool Handler::call_method(zend_object* object, std::string_view lowercase_name, zval& result, const char* failure) {
    // Set first, so that result is defined on every early return and can be released at any point.
    ZVAL_UNDEF(&result);
    zend_class_entry* scope = object->ce;
    while (scope->parent != nullptr)
        scope = scope->parent;
    // The engine keys its method tables by lowercase name, so a name in mixed case would not be
    // found.
    auto* method = static_cast<zend_function*>(
        zend_hash_str_find_ptr(&scope->function_table, lowercase_name.data(), lowercase_name.size()));
    if (method == nullptr) {
        YLOG(YLogger::ERROR, "{}", failure);
        return false;
    }
    NorvPHP::Sandbox sandbox;
    if (!sandbox.run([&] { zend_call_known_instance_method(method, object, &result, 0, nullptr); })) {
        YLOG(YLogger::ERROR, "{}", failure);
        // A call that was cut short may have left a partial value; it is released and reset, so
        // that the caller has nothing to free.
        zval_ptr_dtor(&result);
        ZVAL_UNDEF(&result);
        return false;
    }
    // The sandbox can finish normally without a value, for instance when the method threw; that
    // counts as a failure too, but is not logged.
    return Z_TYPE(result) != IS_UNDEF;
}

// Same contract as call_method() for result. The name has to be lowercase, as the function table
// is keyed that way, and the values in args remain the caller's to release.
bool Handler::call_function(std::string_view name, std::span<zval> args, zval& result, const char* failure) {
    ZVAL_UNDEF(&result);
    auto* function = static_cast<zend_function*>(zend_hash_str_find_ptr(EG(function_table), name.data(), name.size()));
    if (function == nullptr) {
        YLOG(YLogger::ERROR, "{}", failure);
        return false;
    }
    NorvPHP::Sandbox sandbox;
    if (!sandbox.run([&] {
            zend_call_known_function(function, nullptr, nullptr, &result, static_cast<uint32_t>(args.size()),
                                     args.data(), nullptr);
        })) {
        YLOG(YLogger::ERROR, "{}", failure);
        zval_ptr_dtor(&result);
        ZVAL_UNDEF(&result);
        return false;
    }
    return Z_TYPE(result) != IS_UNDEF;
}

}  // namespace Pryx::Sql
