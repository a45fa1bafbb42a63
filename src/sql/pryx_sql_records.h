#pragma once
// The records of the SQL capture of one toolbar request: connections, statements (a direct
// query, one execution of a prepared statement, or a synthesised transaction statement),
// transactions and bound values, and their conversion into the SqlQueries report.
//
// A record that mirrors a PHP connection or statement watches it without holding it: an object
// through the engine's weak references, a resource by its number. The script therefore keeps the
// lifetimes it has without the extension ($db = null closes the connection), and a record knows
// when its value is gone even when the engine reuses the handle for a new value.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "NorvString.h"
#include "YTime.h"
#include "engine/php_engine.h"
#include "sql/lib/pryx_sql_scanner.h"

namespace pallix::rpc::pryx::v1 {
class SqlConnection;
class SqlQuery;
class SqlTransaction;
}  // namespace pallix::rpc::pryx::v1
namespace pallix::rpc::php::v1 {
class StackTrace;
}

namespace Pryx::Sql {

class Handler;
class Transaction;

// The drivers, numbered as the report carries them.
enum class DriverType : uint8_t { PDO = 0, MYSQLI = 1, PGSQL = 2, SQLITE3 = 3, SQLSRV = 4, OCI8 = 5 };

enum class Status : uint8_t { SUCCESS = 0, FAILURE = 1, UNKNOWN = 2 };

using Duration = YTime::Timestamp;

// A bound value's type, as a driver's bind call names it.
enum class ValueType : uint32_t { STRING = 0, INTEGER = 1, DOUBLE = 2, BOOLEAN = 3, BLOB = 4, NULL_VALUE = 5 };

// The PHP value that a record mirrors, watched without a reference of its own.
class Resource {
public:
    Resource() = default;
    virtual ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // Mirrors value (an object or a resource) under handle; any other value mirrors nothing.
    void set_php_resource(int64_t handle, const zval& value);
    // The script has let go of the value that this record mirrored.
    bool can_php_resource_released() const;
    // Stops mirroring: handle -1, no value.
    void release_php_resource();

    // -1 when none (also once the value is gone).
    int64_t php_handle() const;
    // The mirrored object while it lives; null otherwise.
    zend_object* php_object() const { return object_; }
    // The mirrored resource while it lives; null otherwise.
    zend_resource* php_resource() const;

protected:
    // The engine is freeing the mirrored object (the moment the script's last reference went).
    // What the record held for that object goes now, as the driver's own copies go.
    virtual void php_value_gone() {}

private:
    // The element destructor of the one-entry weak map: the engine calls it while it frees the
    // object; the capture's own unwatching clears object_ first and is not a departure.
    static void object_gone(zval* entry);
    void unwatch();

    int64_t handle_ = -1;
    bool mirrored_ = false;  // a value was mirrored and not released by the capture itself
    zend_object* object_ = nullptr;
    zend_resource* resource_ = nullptr;
    HashTable watch_{};  // the one-entry weak map of object_ (initialised while watching)
    bool watching_ = false;
};

class Connection : public Resource, public std::enable_shared_from_this<Connection> {
public:
    Connection(Handler& handler, int32_t id);

    void to_protobuf(pallix::rpc::pryx::v1::SqlConnection& out) const;
    // Called by the collection after each cleanup walk and at RSHUTDOWN; drivers with state of
    // their own override them.
    virtual void cleanup() {}
    virtual void rshutdown() {}

    Handler& handler;
    const DriverType driver_type;
    const int32_t id;
    NorvString dsn;
    // Innermost last.
    std::vector<std::weak_ptr<Transaction>> open_transactions;
};

class Transaction {
public:
    Transaction(const std::shared_ptr<Connection>& connection, int32_t id, std::optional<int32_t> parent_id);
    virtual ~Transaction() = default;

    void to_protobuf(pallix::rpc::pryx::v1::SqlTransaction& out) const;

    std::weak_ptr<Connection> connection;
    const int32_t id;
    const std::optional<int32_t> parent_id;
    int64_t affected_rows = -1;  // -1 until the first count arrives
    Duration duration;
};

class BoundParam {
public:
    BoundParam();
    ~BoundParam();
    BoundParam(const BoundParam&) = delete;
    BoundParam& operator=(const BoundParam&) = delete;

    // A named parameter, name in the form the driver matches (":id").
    void set_name(zend_string* name);
    // A positional parameter, counted from 0; drops the name.
    void set_param_no(int64_t no);
    // A counted copy; a PHP reference stays a reference, so the value at execution shows.
    void set_param(const zval& value);
    // The element destructor of a statement's parameter table.
    static void destructor(zval* element);

    zval value;
    NorvString name;
    int64_t param_no = -1;
    ValueType type = ValueType::STRING;
};

class Statement : public Resource {
public:
    Statement(const std::shared_ptr<Connection>& connection, StatementType type);
    ~Statement() override;

    void set_sql_query(std::string_view text);
    void set_error_message(zend_string* text);
    // Takes ownership: a parameter of the same name replaces the earlier one in place; one of
    // the same position replaces it at the end of the order.
    void bind_param(BoundParam* param);
    void clear_bound_params();
    // Negative counts are ignored.
    void set_affected_rows(int64_t rows);
    // Rows that arrive a batch at a time; a negative batch takes rows off, never below 0.
    void add_affected_rows(int64_t rows);
    // Back to unknown, taken off the transaction's total.
    void reset_affected_rows();
    // An execution of this prepared statement: the same connection, type, texts, flags, outcome
    // and backtrace; the time stored on this statement moves to the clone.
    std::shared_ptr<Statement> clone();
    void to_protobuf(pallix::rpc::pryx::v1::SqlQuery& out) const;
    void add_duration(Duration more);
    void succeeded();
    void failed(zend_string* error);

    std::weak_ptr<Connection> connection;
    std::weak_ptr<Transaction> transaction;  // innermost on the connection when made
    StatementType type;
    Status status = Status::UNKNOWN;
    uint64_t flags = 0;
    NorvString name;
    NorvString sql;
    NorvString display_sql;
    Duration duration;
    int64_t affected_rows = -1;
    NorvString error;
    // Converted when the statement is finalised: no engine value of the call stack is kept.
    std::shared_ptr<const pallix::rpc::php::v1::StackTrace> backtrace;
    HashTable* params = nullptr;  // IS_PTR to owned BoundParam; by name, else by position

protected:
    // The bound values go with the driver's statement object, as the driver's own copies do.
    void php_value_gone() override { clear_bound_params(); }
};

// Durations add as a protobuf Duration does: normalised.
inline Duration add(Duration a, Duration b) { return YTime::sum(a, b); }

}  // namespace Pryx::Sql
