#pragma once
// The extension's side of the message queue.
#include "queue/lib/norvphp_rpc_queue.h"

namespace NorvPHP::rpc {

// The process's queue, created at the first call from the settings, the process globals and the
// engine this build is for, with the configuration's update handler; an existing queue is
// returned unchanged, also when its initialisation failed.
Queue* ensure_queue();

}  // namespace NorvPHP::rpc
