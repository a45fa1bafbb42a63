#include "jq/jq_connector.h"

namespace NorvPHP::JQ {

// The job-queue classes are not part of this build yet: there is nothing to register.
bool Connector::minit(int, int) { return true; }

void Connector::mshutdown(int, int) {}

}  // namespace NorvPHP::JQ
