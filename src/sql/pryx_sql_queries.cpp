/*
 * Collects what the driver handlers capture during one request and turns it into a single
 * notification. The constructor reads the settings and lets each available driver register its
 * hooks; records are then filed through the add methods. The vectors own the records, while the
 * handle and DSN maps hold weak pointers, so a lookup has to check that the connection still
 * mirrors a live PHP value. Adding a connection or statement also triggers a cleanup walk. The
 * report has to be built before reset empties the lists.
 */
#include "sql/pryx_sql_queries.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "YLogger.h"
#include "YTime.h"
#include "core/norvphp_ini.h"
#include "hooks/norvphp_exec_handler.h"
#include "pallix/rpc/pryx/v1/pryx.pb.h"
#include "pallix/rpc/pryx/v1/pryx.rpc.h"
#include "pryx/pryx_request.h"
#include "queue/lib/norvphp_rpc_send.h"
#include "sql/pryx_sql_drivers.h"
#include "sql/pryx_sql_handler.h"

namespace Pryx::Sql {

namespace pryx_v1 = pallix::rpc::pryx::v1;

namespace {

constexpr NorvPHP::rpc::SendTexts kQueriesTexts{"Failed to send PRYX_SQL_QUERIES: no norv-rpc queue",
                                                "Failed to send PRYX_SQL_QUERIES: {}"};

// One driver byte goes in front of the DSN, so the same text under two drivers gives two keys:
// PGSQL with "host=db" becomes byte 2 followed by "host=db".
std::string dsn_key(DriverType driver, std::string_view dsn) {
    std::string key(1, static_cast<char>(driver));
    key.append(dsn);
    return key;
}

}  // namespace

uint64_t Queries::bound_value_limit(int64_t kib) {
    if (kib < 0)
        return 1024;
    if (kib == 0)
        return 16;
    // Capping before the shift keeps it from overflowing: 4 gives 4096, while a huge setting stops
    // at SIZE_MAX rounded down to a multiple of 1024.
    constexpr int64_t kMaxKib = static_cast<int64_t>(SIZE_MAX >> 10);
    return static_cast<uint64_t>(std::min(kib, kMaxKib)) << 10;
}

Queries::Queries(PryxRequest& request)
    : request(request),
      collect_backtrace(NORVPHP_G(pryx.collect_backtrace_sql_queries)),
      max_bound_value_size(bound_value_limit(NORVPHP_G(pryx.max_bound_value_size))) {
    // Without an exec handler there is nothing to register hooks with, so no driver handler is
    // made and the object stays empty.
    NorvPHP::ExecHandler* exec = NorvPHP::ExecHandler::instance();
    if (exec == nullptr)
        return;
    for (const Driver& driver : drivers()) {
        if (driver.create == nullptr)
            continue;
        // The handler receives this object while its constructor is still running; the settings
        // above are already in place by then, but the handlers of later drivers are not.
        std::shared_ptr<Handler> handler = driver.create(*this);
        handlers_.push_back(handler);
        handler->register_hooks(*exec);
        YLOG(YLogger::DEBUG, "Pryx {} handler created", driver.name);
    }
}

Queries::~Queries() { reset(); }

bool Queries::is_enabled() const { return request.enabled_for_request(); }

void Queries::rshutdown() {
    // Walks a copy, so an override that changes connections_ can't invalidate the loop, and each
    // connection stays alive during its call.
    for (const auto& connection : std::vector(connections_))
        connection->rshutdown();
    for (const auto& handler : handlers_)
        handler->rshutdown();
}

void Queries::reset() {
    // Records go before the handlers that made them; what a record releases may run user
    // destructors, which find the lists already empty.
    std::vector<std::shared_ptr<Statement>> statements = std::exchange(statements_, {});
    std::vector<std::shared_ptr<Transaction>> transactions = std::exchange(transactions_, {});
    // The maps hold only weak pointers, so clearing them destroys no record.
    connections_by_handle_.clear();
    connections_by_dsn_.clear();
    std::vector<std::shared_ptr<Connection>> connections = std::exchange(connections_, {});
    std::vector<std::shared_ptr<Handler>> handlers = std::exchange(handlers_, {});
    // The explicit order matters: left to scope exit, the locals would go in reverse, handlers
    // first, while a Connection keeps a plain reference to its Handler.
    statements.clear();
    transactions.clear();
    connections.clear();
    handlers.clear();
}

void Queries::add_connection(const std::shared_ptr<Connection>& connection, std::optional<int64_t> handle,
                             const NorvString* dsn) {
    if (handle) {
        // A missing key yields an empty weak pointer here, which fails the lock below and is
        // filled like an expired one.
        std::weak_ptr<Connection>& entry = connections_by_handle_[{connection->driver_type, *handle}];
        const std::shared_ptr<Connection> current = entry.lock();
        if (!current || current->php_handle() != *handle)
            entry = connection;
    }
    if (dsn != nullptr && *dsn) {
        std::weak_ptr<Connection>& entry = connections_by_dsn_[dsn_key(connection->driver_type, dsn->view())];
        const std::shared_ptr<Connection> current = entry.lock();
        // A closed connection may still have a record, so the entry is also replaced when the
        // handle has turned -1.
        if (!current || current->php_handle() < 0)
            entry = connection;
    }
    connections_.push_back(connection);
    cleanup();
}

void Queries::add_statement(const std::shared_ptr<Statement>& statement) {
    statements_.push_back(statement);
    cleanup();
}

// Connections and statements point to transactions weakly; this list is what keeps the record
// alive until the report.
void Queries::add_transaction(const std::shared_ptr<Transaction>& transaction) {
    transactions_.push_back(transaction);
}

std::shared_ptr<Connection> Queries::get_connection(DriverType driver, int64_t handle) const {
    const auto found = connections_by_handle_.find({driver, handle});
    if (found == connections_by_handle_.end())
        return nullptr;
    std::shared_ptr<Connection> connection = found->second.lock();
    // A record can outlive its PHP value. If object 7 was freed, its record answers -1, which
    // differs from 7, and the caller gets null.
    return connection && connection->php_handle() == handle ? connection : nullptr;
}

std::shared_ptr<Connection> Queries::get_connection_by_dsn(DriverType driver, std::string_view dsn) const {
    const auto found = connections_by_dsn_.find(dsn_key(driver, dsn));
    if (found == connections_by_dsn_.end())
        return nullptr;
    std::shared_ptr<Connection> connection = found->second.lock();
    return connection && connection->php_handle() >= 0 ? connection : nullptr;
}

// Only the map entry goes; the record stays in connections_ and is still reported unless a cleanup
// drops it.
void Queries::forget_connection(DriverType driver, int64_t handle) { connections_by_handle_.erase({driver, handle}); }

// Releasing a record may run user destructors (of bound values), whose queries are captured
// and clean up again: the victims are taken out during the walk and released after it, and a
// cleanup that starts meanwhile does nothing.
void Queries::cleanup() {
    if (cleaning_)
        return;
    cleaning_ = true;
    std::vector<std::shared_ptr<void>> victims;
    for (const auto& handler : handlers_)
        handler->cleanup(victims);
    std::erase_if(connections_, [&](const std::shared_ptr<Connection>& connection) {
        if (!connection->can_php_resource_released())
            return false;
        // The extra reference keeps the erase from destroying the record in the middle of the
        // walk.
        victims.push_back(connection);
        return true;
    });
    for (const auto& connection : std::vector(connections_))
        connection->cleanup();
    // Lowered before the release, so a cleanup started by a destructor below does a full walk with
    // its own victims list.
    cleaning_ = false;
    victims.clear();
}

void Queries::report() const {
    // Connections or transactions alone don't cause a message; at least one finalised statement is
    // needed.
    if (statements_.empty())
        return;
    pryx_v1::NotifyRequest message;
    const YTime::Timestamp now = YTime::now();
    message.mutable_timestamp()->set_seconds(now.sec);
    message.mutable_timestamp()->set_nanos(now.nsec);
    pryx_v1::SqlQueries& queries = *message.mutable_sql_queries();
    for (const auto& connection : connections_)
        connection->to_protobuf(*queries.add_connections());
    for (const auto& transaction : transactions_)
        transaction->to_protobuf(*queries.add_transactions());
    for (const auto& statement : statements_)
        statement->to_protobuf(*queries.add_queries());
    NorvPHP::rpc::send<pryx_v1::AsyncPryxServiceStub<NorvPHP::rpc::Queue>>(
        kQueriesTexts, [&](auto& stub) { return stub.Notify(request.request_id(), message); });
}

}  // namespace Pryx::Sql
