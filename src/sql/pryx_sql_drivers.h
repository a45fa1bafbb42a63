#pragma once
// The drivers whose database work the SQL capture records: one descriptor per driver, in the
// order of their handlers (and of their hooks on a shared name).
#include <cstdint>
#include <memory>
#include <span>

#include "sql/pryx_sql_records.h"

namespace Pryx::Sql {

class Handler;
class Queries;

struct Driver {
    DriverType type;
    const char* name;        // as log lines name it ("PDO", "sqlite3")
    uint32_t dialect;        // Scanner flags of its SQL placeholders
    // Makes the driver's handler; the collection then registers its hooks. Null for a slot whose
    // driver is not written yet.
    std::shared_ptr<Handler> (*create)(Queries& queries);
};

std::span<const Driver> drivers();
// The descriptor of a driver (every type has one).
const Driver& driver(DriverType type);

}  // namespace Pryx::Sql
