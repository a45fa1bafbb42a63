#pragma once
// The SQL capture of one toolbar request: made at RINIT for a request whose token is granted
// (pallix.pryx.collect_sql on), so that no other request pays for it. It creates one handler per
// driver, which registers the driver's hooks; owns every connection, transaction and finalised
// statement; lends the numbers of connections and transactions; drops the records whose PHP
// value the script has let go of; and sends them all as one PRYX_SQL_QUERIES at RSHUTDOWN.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sql/pryx_sql_records.h"

class PryxRequest;

namespace Pryx::Sql {

class Handler;

class Queries {
public:
    explicit Queries(PryxRequest& request);
    ~Queries();
    Queries(const Queries&) = delete;
    Queries& operator=(const Queries&) = delete;

    // pallix.pryx.max_bound_value_size (KiB) as bytes: 16 for 0, 1024 for a negative value,
    // saturated rather than overflowing.
    static uint64_t bound_value_limit(int64_t kib);

    void rshutdown();
    // PRYX_SQL_QUERIES, when a statement was captured.
    void report() const;
    // Every record and handler goes (engine values included); the hooks stay quiet from then.
    void reset();

    // Toolbar request enabled and the request's tracing-enabled flag set.
    bool is_enabled() const;

    // Files a connection under its driver and handle: an entry whose record expired or no longer
    // mirrors that handle (the engine reuses the handles of freed objects) is replaced.
    // A driver that re-uses connections by their DSN files them under it too; the first live
    // connection of a DSN keeps its entry.
    void add_connection(const std::shared_ptr<Connection>& connection, std::optional<int64_t> handle,
                        const NorvString* dsn_key = nullptr);
    void add_statement(const std::shared_ptr<Statement>& statement);
    // The live connection of that driver under handle.
    std::shared_ptr<Connection> get_connection(DriverType driver, int64_t handle) const;
    std::shared_ptr<Connection> get_connection_by_dsn(DriverType driver, std::string_view dsn) const;
    // Drops the handle's entry (the driver closed the connection).
    void forget_connection(DriverType driver, int64_t handle);
    void add_transaction(const std::shared_ptr<Transaction>& transaction);
    void cleanup();

    const std::vector<std::shared_ptr<Connection>>& connections() const { return connections_; }
    const std::vector<std::shared_ptr<Transaction>>& transactions() const { return transactions_; }
    const std::vector<std::shared_ptr<Statement>>& statements() const { return statements_; }

    PryxRequest& request;
    bool collect_backtrace = true;
    uint64_t max_bound_value_size = 1024;
    int32_t next_connection_id = 1;
    int32_t next_transaction_id = 1;

private:
    struct Key {
        DriverType driver;
        int64_t handle;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<int64_t>()(key.handle) ^ (static_cast<size_t>(key.driver) << 56);
        }
    };

    std::vector<std::shared_ptr<Handler>> handlers_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::unordered_map<Key, std::weak_ptr<Connection>, KeyHash> connections_by_handle_;
    std::unordered_map<std::string, std::weak_ptr<Connection>> connections_by_dsn_;  // driver byte + DSN
    std::vector<std::shared_ptr<Transaction>> transactions_;
    std::vector<std::shared_ptr<Statement>> statements_;
    bool cleaning_ = false;
};

}  // namespace Pryx::Sql
