#pragma once
// The engine of the tracing-on test binary: a SAPI name under which tracing runs, and a
// development daemon of the test process's own that the extension reports to.
#include "support/devd_process.h"

namespace traced_engine {

test_support::DevdProcess& devd();

}  // namespace traced_engine
