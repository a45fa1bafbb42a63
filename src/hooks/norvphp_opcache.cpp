#include "hooks/norvphp_opcache.h"

#include "NorvString.h"
#include "YLogger.h"
#include "engine/norvphp_sandbox.h"
#include "engine/php_engine.h"

namespace NorvPHP {

namespace {

constexpr char kResetName[] = "opcache_reset";

bool opcache_caches_scripts() {
    if (zend_hash_str_find_ptr(CG(function_table), kResetName, sizeof(kResetName) - 1) == nullptr)
        return false;
    bool exists = false;
    const char* enabled = zend_ini_string_ex("opcache.enable", sizeof("opcache.enable") - 1, 0, &exists);
    return exists && enabled != nullptr && zend_ini_parse_bool(NorvString(enabled).get());
}

// Calls opcache_reset(); true when it returned true. Its warning (opcache.restrict_api) is ours,
// not the script's: it neither reaches the page nor error_get_last(), and the hooks ignore it.
bool call_reset() {
    Sandbox sandbox;
    bool reset = false;
    sandbox.run([&reset] {
        zval name;
        zval result;
        ZVAL_STRINGL(&name, kResetName, sizeof(kResetName) - 1);
        ZVAL_UNDEF(&result);
        zend_fcall_info call = {};
        call.size = sizeof(call);
        ZVAL_COPY_VALUE(&call.function_name, &name);
        call.retval = &result;
        const int reporting = EG(error_reporting);
        EG(error_reporting) = 0;
        const bool called = zend_call_function(&call, nullptr) == SUCCESS;
        EG(error_reporting) = reporting;
        reset = called && Z_TYPE(result) == IS_TRUE;
        zval_ptr_dtor(&result);
        zval_ptr_dtor(&name);
    });
    return reset;
}

// Failed resets of this process; only the first is logged as a warning.
unsigned g_failed_resets = 0;

}  // namespace

bool reset_opcache() {
    if (!opcache_caches_scripts()) {
        YLOG(YLogger::DEBUG, "No opcode cache to reset");
        return true;
    }
    if (call_reset())
        return true;
    if (g_failed_resets++ == 0)
        YLOG(YLogger::WARNING, "Failed to reset opcache; later failures of this process are not logged");
    else
        YLOG(YLogger::DEBUG, "Failed to reset opcache ({} times)", g_failed_resets);
    return false;
}

}  // namespace NorvPHP
