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
//      prepared_query(); resource_arg() reads a resource argument);
//      read the arguments (Call::args); build or fill the records; take the time from
//      Call::duration(); read the outcome (Statement::succeeded / failed, set_affected_rows);
//      end with finalize_query() for every statement that ran.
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
    // One parameter per element of a parameter list, each a string at its position: the slot of
    // a list (holes counted), else the integer key, and for a string key its place in the order.
    static void bind_positional_values(Statement& statement, const zval& list);

    // A new connection record of this driver, numbered by the collection, mirroring value.
    std::shared_ptr<Connection> new_connection(int64_t handle, const zval& value);
    // The live connection record of this driver under handle; null (logged with missing when
    // given) otherwise.
    std::shared_ptr<Connection> connection(int64_t handle, const char* missing = "No Pryx SQL Connection object") const;
    // A prepared statement under its handle: an entry whose statement no longer mirrors that
    // handle (freed or closed, the handle reused) is replaced.
    void add_prepared_query(const std::shared_ptr<Statement>& statement, int64_t handle);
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
    // The argument at index when it is a resource (drivers whose connections and statements are
    // resources); null otherwise, logged as "Invalid number of arguments" when it is missing and with
    // invalid when it is of another type.
    static const zval* resource_arg(const NorvPHP::PhpFuncCallArgs& args, uint32_t index, const char* invalid);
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
