#pragma once
// The engine of the toolbar's test binary: tracing on, and a development daemon of the test
// process's own that pushes the token key kKey with its configuration, so that a request with
// token() in its query is served once the configuration has arrived.
#include <string>

#include "support/devd_process.h"

namespace pryx_engine {

inline constexpr const char* kKey = "embed-toolbar-key-0123456789";

test_support::DevdProcess& devd();
// A token that kKey signs, valid for an hour.
const std::string& token();

}  // namespace pryx_engine
