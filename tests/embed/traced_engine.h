#pragma once
// The engine of the tracing-on test binary: a SAPI name under which tracing runs, and a
// development daemon of the test process's own that the extension reports to. A request with
// the query "dump_data=1" is code-traced; the daemon keeps its trace as files in trace_dir(). A
// configuration written to the daemon's config_path() is pushed to the process.
#include <string>

#include "support/devd_process.h"

namespace traced_engine {

test_support::DevdProcess& devd();
// Where the daemon stores the code traces it receives.
const std::string& trace_dir();

}  // namespace traced_engine
