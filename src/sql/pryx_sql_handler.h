#pragma once
// The base of the SQL capture's driver handlers, and the shape that every capture hook shares.
//
// Writing a driver (one file, pryx_<driver>_handler.cpp, and one line in pryx_sql_drivers.cpp):
//   1. Derive from Handler with the driver's DriverType.
//   2. Write its hooks as methods taking a Call&, and list them in a static table of Hook<Self>:
//      the engine's full name ("SQLite3::exec", "mysqli_query"), enter or leave, the return
//      values that the hook accepts (Returns), the method. register_hooks() passes the table to
//      hook(); Handler then runs a hook only while capture is on, logs its name at TRACE and
//      checks the return value, so a method starts with the driver's own work.
//   3. In each hook: find the record of the call's object or resource (connection(),
//      this_connection(), resource_connection(), prepared_query(), this_prepared_query());
//      read the arguments (Call::args; resource_arg() and sql_arg() check one); build or fill the
//      records (new_statement() and new_execution() take the call's time, add_prepared_query());
//      read the outcome (set_outcome(), set_affected_rows); end with finalize_query() for every
//      statement that ran.
//   4. Read error texts and row counts that only PHP code gives with call_method() or
//      call_function(): they run in the sandbox, unseen by every hook, and skip a method or
//      function that is missing or disabled.
//   5. Add the descriptor to the table of pryx_sql_drivers.cpp: type, name, dialect (the
//      Scanner flags for its placeholders) and the factory.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "YLogger.h"
#include "hooks/norvphp_exec_handler.h"
#include "hooks/norvphp_php_frame.h"
#include "sql/lib/pryx_sql_scanner.h"
#include "sql/pryx_sql_records.h"

namespace Pryx::Sql {

class Queries;

// The string form of a value, cut to limit bytes (0: no limit) with "...cut..." as its last 9
// bytes. For scalars and strings only: other values are never converted (see render_bound_value).
zend_string* zval_to_string(const zval& value, size_t limit);
// A bound value as the display SQL shows it, by its type: integers, doubles and booleans as
// numbers, blobs as "<blob>", anything else as its string form between single quotes (cut to
// limit). An array, object or resource shows as "<array>", "<object>" or "<resource>": its
// conversion could warn, run user code or throw.
zend_string* render_bound_value(const BoundParam& param, size_t limit);
// "SQLSTATE[state] [code] message" from the first three positions of a driver's error information
// (PDO's errorInfo(), one error of sqlsrv_errors()); "?", -1 and "" stand for a missing part.
NorvString sqlstate_error(const HashTable& info);
// The checks of a hook's arguments: present and of the type (null for an argument not given).
inline bool is_string(const zval* value) { return value != nullptr && Z_TYPE_P(value) == IS_STRING; }
inline bool is_object(const zval* value) { return value != nullptr && Z_TYPE_P(value) == IS_OBJECT; }
inline bool is_array(const zval* value) { return value != nullptr && Z_TYPE_P(value) == IS_ARRAY; }
// The text of a string zval.
inline std::string_view text_of(const zval* value) { return {Z_STRVAL_P(value), Z_STRLEN_P(value)}; }

// What a call into the driver gave, released: the integer (a row count), -2 for anything else.
int64_t take_count(zval& value);
// The same for a text (an error message): none unless it is a non-empty string.
NorvString take_text(zval& value);

// The return values that a hook accepts, as bits; a hook whose call returned anything else does
// nothing. A call that threw returns no value: it counts as a false, and only hooks that accept
// false see it (Call::failed()).
enum Returns : uint8_t {
    RETURNS_UNCHECKED = 0,  // enter hooks, and leave hooks that look at no return value
    RETURNS_TRUE = 1,
    RETURNS_FALSE = 2,
    RETURNS_OBJECT = 4,
    RETURNS_LONG = 8,
    RETURNS_ARRAY = 16,
    RETURNS_ANY_VALUE = 32,
    RETURNS_RESOURCE = 64,
    RETURNS_BOOL = RETURNS_TRUE | RETURNS_FALSE,
};

// One observed call as a hook sees it.
class Call {
public:
    Call(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) : frame_(frame), function_(function) {}

    // $this when it is an object; null otherwise.
    zval* this_value() const { return frame_.this_value(); }
    // The call's return value; null when it left none (it threw, or the hook runs on enter).
    zval* return_value() const;
    // Returned with an exception pending.
    bool threw() const { return return_value() == nullptr && EG(exception) != nullptr; }
    // Returned false, or threw.
    bool failed() const;
    NorvPHP::PhpFuncCallArgs args(bool deref = true) const { return NorvPHP::PhpFuncCallArgs(frame_, deref); }
    // The observed call's own time: its running time so far on enter, its whole time on leave.
    Duration duration() const;
    const NorvString& name() const { return function_.full_name(); }

private:
    const NorvPHP::PhpFrame& frame_;
    NorvPHP::PhpFunction& function_;
};

template <typename Self>
struct Hook {
    std::string_view name;  // the engine's full name
    bool enter;             // before the body; leave hooks run after it
    uint8_t returns;        // Returns bits
    void (Self::*method)(Call&);
};

class Handler : public std::enable_shared_from_this<Handler> {
public:
    static constexpr const char* kNoConnectionRecord = "No Pryx SQL Connection object";
    static constexpr const char* kInvalidArguments = "Invalid number of arguments";

    Handler(Queries& queries, DriverType type);
    virtual ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // Registers the driver's hooks; called once, right after construction.
    virtual void register_hooks(NorvPHP::ExecHandler& exec) = 0;
    // Moves the prepared statements whose PHP value the script has let go of into victims, which
    // the collection releases once its walk is over.
    virtual void cleanup(std::vector<std::shared_ptr<void>>& victims);
    virtual void rshutdown() {}

    bool is_enabled() const;
    DriverType driver_type() const { return driver_type_; }
    Queries& queries() const { return queries_; }

    // The statement type of an SQL text.
    static StatementType get_statement_type(std::string_view sql) { return statement_type(sql); }
    // display_sql = sql with each placeholder that a bound parameter fills replaced by its value.
    bool substitute_query_params(Statement& statement, const Scanner& scanner) const;
    // The last step of every captured statement: backtrace, the exception's text for a failure
    // without one, transaction bookkeeping and time, then the collection takes it.
    void finalize_query(const std::shared_ptr<Statement>& statement);
    // The current call stack as the statement's backtrace, when the collection collects them and
    // the statement has none yet: for a statement that completes in a later call than its own.
    void capture_backtrace(Statement& statement) const;
    // Binds the parameter of a bind call with a key, a value and a type (bindValue(key, value,
    // type)) and adds the call's time: named through name for a string key, at the position
    // counted from 1 for an integer one, its type through type for an integer. A key that is
    // neither binds nothing (logged with invalid_key). The caller checks that key and value are
    // given.
    static void bind_keyed_param(const Call& call, Statement& statement, const NorvPHP::PhpFuncCallArgs& args,
                                 NorvString (*name)(zend_string*), ValueType (*type)(zend_long),
                                 const char* invalid_key);
    // One parameter per element of a parameter list, each a string at its position: the slot of
    // a list (holes counted), else the integer key, and for a string key its place in the order.
    static void bind_positional_values(Statement& statement, const zval& list);

    // A new connection record of this driver, numbered by the collection, mirroring value.
    std::shared_ptr<Connection> new_connection(int64_t handle, const zval& value);
    // The live connection record of this driver under handle; null (logged with missing when
    // given) otherwise.
    std::shared_ptr<Connection> connection(int64_t handle, const char* missing = kNoConnectionRecord) const;
    // A prepared statement under its handle: an entry whose statement no longer mirrors that
    // handle (freed or closed, the handle reused) is replaced.
    void add_prepared_query(const std::shared_ptr<Statement>& statement, int64_t handle);
    // The same for the driver's statement value (an object or a resource), which statement then
    // mirrors, under the value's handle.
    void add_prepared_query(const std::shared_ptr<Statement>& statement, const zval& value);
    void remove_prepared_query(int64_t handle);
    // The prepared statement that mirrors handle; null (logged with missing when given) otherwise.
    std::shared_ptr<Statement> prepared_query(int64_t handle,
                                              const char* missing = "No Pryx SQL Statement object") const;

    // Calls a method of the driver's own class (the topmost ancestor of the object's class, so a
    // subclass cannot replace it) without arguments. The call runs in the sandbox: no hook sees
    // it, and no exception, error or warning of it reaches the script. False (logged with
    // failure) when the method is missing or the call bailed out; result is then undefined.
    static bool call_method(zend_object* object, std::string_view lowercase_name, zval& result, const char* failure);
    // The same for a function ("pg_last_error"); a disabled or missing function is skipped.
    static bool call_function(std::string_view name, std::span<zval> args, zval& result, const char* failure);

protected:
    template <typename Self, size_t N>
    void hook(NorvPHP::ExecHandler& exec, const std::array<Hook<Self>, N>& hooks);

    // The object of $this; null (logged with missing) when there is none.
    static zend_object* this_object(const Call& call, const char* missing);
    // The connection record of $this, which object is set to; null when there is no $this (logged
    // with missing) or no record (logged).
    std::shared_ptr<Connection> this_connection(const Call& call, const char* missing, zend_object*& object) const;
    // The prepared statement that $this mirrors; null when there is no $this (logged with missing)
    // or no such statement (logged).
    std::shared_ptr<Statement> this_prepared_query(const Call& call, const char* missing) const;
    // The SQL text argument at index; null when it is no string (logged with invalid), or missing
    // (logged with missing when given, with invalid otherwise). A null text logs nothing.
    static const zval* sql_arg(const NorvPHP::PhpFuncCallArgs& args, uint32_t index, const char* invalid,
                               const char* missing = nullptr);
    // The statement of the SQL text in argument 0 of a method of the connection $this (query(),
    // prepare()), object set to $this: this_connection(), sql_arg() and new_statement() in turn;
    // null when one of them finds nothing.
    std::shared_ptr<Statement> this_sql_statement(const Call& call, const char* missing, zend_object*& object,
                                                  const char* invalid, const char* missing_sql) const;
    // A statement of sql (a string zval) on connection with the call's time so far, typed by its
    // text.
    static std::shared_ptr<Statement> new_statement(const Call& call, const std::shared_ptr<Connection>& connection,
                                                    const zval& sql);
    // The same of a given type, with no text or one the driver does not type.
    static std::shared_ptr<Statement> new_statement(const Call& call, const std::shared_ptr<Connection>& connection,
                                                    StatementType type, zend_string* sql = nullptr);
    // One execution of a prepared statement: its clone, with the call's time added.
    static std::shared_ptr<Statement> new_execution(const Call& call, Statement& prepared);
    // The outcome of the call that ran statement: a failure with the text that error() gives
    // (called only then: it may call into the driver), else a success. True for a success.
    template <typename Error>
    static bool set_outcome(const Call& call, Statement& statement, Error&& error);
    // The argument at index when it is a resource (drivers whose connections and statements are
    // resources); null otherwise, logged as "Invalid number of arguments" when it is missing and with
    // invalid when it is of another type.
    static const zval* resource_arg(const NorvPHP::PhpFuncCallArgs& args, uint32_t index, const char* invalid);
    // The connection record of the resource argument at index, which resource is set to; null when
    // the argument is no resource (logged as resource_arg() logs) or has no record (logged with
    // missing).
    std::shared_ptr<Connection> resource_connection(const NorvPHP::PhpFuncCallArgs& args, uint32_t index,
                                                    const char* invalid, const zval*& resource,
                                                    const char* missing = kNoConnectionRecord) const;
    // Moves the records of a map (handle => record) whose PHP value the script has let go of into
    // victims (see cleanup()).
    template <typename Map>
    static void move_released(Map& records, std::vector<std::shared_ptr<void>>& victims);
    // A close call of the connection resource in argument 0: the record stays in the report and no
    // longer stands for the resource.
    void release_connection(const Call& call, const char* invalid);

private:
    bool accepts(const Call& call, uint8_t returns) const;
    void check_transactions(const std::shared_ptr<Statement>& statement) const;
    void begin_transaction(const std::shared_ptr<Statement>& statement) const;
    void end_transaction(const std::shared_ptr<Statement>& statement) const;

    Queries& queries_;
    const DriverType driver_type_;
    std::unordered_map<int64_t, std::shared_ptr<Statement>> prepared_queries_;
};

template <typename Error>
bool Handler::set_outcome(const Call& call, Statement& statement, Error&& error) {
    if (call.failed()) {
        statement.failed(error().get());
        return false;
    }
    statement.succeeded();
    return true;
}

template <typename Map>
void Handler::move_released(Map& records, std::vector<std::shared_ptr<void>>& victims) {
    std::erase_if(records, [&](const auto& entry) {
        if (!entry.second->can_php_resource_released())
            return false;
        victims.push_back(entry.second);
        return true;
    });
}

template <typename Self, size_t N>
void Handler::hook(NorvPHP::ExecHandler& exec, const std::array<Hook<Self>, N>& hooks) {
    // The registrations outlive the handler (the execution hook empties its lists at
    // deactivation, the collection ends at RSHUTDOWN): each holds the handler weakly.
    for (const Hook<Self>& entry : hooks) {
        std::weak_ptr<Handler> weak = weak_from_this();
        const Hook<Self>* registered = &entry;
        const auto run = [weak, registered](const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) {
            const std::shared_ptr<Handler> handler = weak.lock();
            if (!handler || !handler->is_enabled())
                return;
            Call call(frame, function);
            YLOG(YLogger::TRACE, "{}", call.name());
            if (!registered->enter && !handler->accepts(call, registered->returns))
                return;
            (static_cast<Self&>(*handler).*(registered->method))(call);
        };
        if (entry.enter)
            exec.onEnterInternalFunction(entry.name, run);
        else
            exec.onLeaveInternalFunction(entry.name, run);
    }
}

}  // namespace Pryx::Sql
