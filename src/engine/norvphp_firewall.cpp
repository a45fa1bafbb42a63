#include "engine/norvphp_firewall.h"

#include "YLogger.h"

namespace NorvPHP::firewall_detail {

void log_exception(const char* where, const char* what) noexcept {
    try {
        YLOG(YLogger::ERROR, "Unexpected exception in {}: {}", where, what);
    } catch (...) {
        // Nothing left to report with.
    }
}

}  // namespace NorvPHP::firewall_detail
