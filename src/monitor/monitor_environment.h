#pragma once
// What the rule book reads of its PHP process: the configuration it loads its rules from and the
// execution hook whose filters it resets when the rules change.
#include <memory>

#include "monitor/lib/monitor_rulebook.h"

namespace Monitor {

// The process's environment, over the process globals.
std::unique_ptr<Environment> make_process_environment();

}  // namespace Monitor
