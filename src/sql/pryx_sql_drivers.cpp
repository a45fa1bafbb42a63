/*
 * A constant table ties each driver type to its log name, placeholder dialect and handler factory,
 * and two accessors read it. The oci8 and sqlsrv rows have a null factory, so a caller must test
 * create before calling it.
 */
#include "sql/pryx_sql_drivers.h"

#include <array>

#include "sql/lib/pryx_sql_scanner.h"

namespace Pryx::Sql {

// Each driver's file defines its factory.
std::shared_ptr<Handler> make_pdo_handler(Queries& queries);
std::shared_ptr<Handler> make_mysqli_handler(Queries& queries);
std::shared_ptr<Handler> make_pgsql_handler(Queries& queries);
std::shared_ptr<Handler> make_sqlite_handler(Queries& queries);

namespace {

constexpr std::array kDrivers{
    Driver{DriverType::PDO, "PDO", Scanner::kPdo, make_pdo_handler},
    Driver{DriverType::MYSQLI, "mysqli", Scanner::kMysqli, make_mysqli_handler},
    Driver{DriverType::PGSQL, "pgsql", Scanner::kPgsql, make_pgsql_handler},
    Driver{DriverType::SQLITE3, "sqlite3", Scanner::kSqlite, make_sqlite_handler},
    Driver{DriverType::OCI8, "oci8", Scanner::kOci8, nullptr},
    Driver{DriverType::SQLSRV, "sqlsrv", Scanner::kSqlsrv, nullptr},
};

}  // namespace

std::span<const Driver> drivers() { return kDrivers; }

// A linear search; a type with no row gets the PDO descriptor, as a reference cannot be null.
const Driver& driver(DriverType type) {
    for (const Driver& entry : kDrivers)
        if (entry.type == type)
            return entry;
    return kDrivers[0];
}

}  // namespace Pryx::Sql
