/*
 * Names the hook classes in two ordered tables, one started in every process and one only where
 * tracing is on.
 */
#include "config/norvphp_config_hook.h"
#include "config/norvphp_info.h"
#include "core/norvphp_hook.h"
#include "hooks/norvphp_error_handler.h"
#include "hooks/norvphp_exec_handler.h"
#include "hooks/norvphp_sapi_handler.h"
#include "hooks/norvphp_sensitive.h"
#include "jq/jq_connector.h"

namespace NorvPHP {

namespace {

constexpr HookType kProcessHookTypes[] = {
    hook_type<Pallix::InfoHook>("pallixinfo() function"),
    hook_type<SensitiveDataHandler>("PallixSensitiveValue class"),
    hook_type<JQ::ConnectorHandler>("job queue"),
};

// Start-up follows this order and shutdown reverses it, so the configuration store is started
// before the error, SAPI and execution hooks and stopped after them.
constexpr HookType kEngineHookTypes[] = {
    hook_type<ConfigHook>("configuration store"),
    hook_type<ErrorHandler>("error hook"),
    hook_type<SapiHandler>("SAPI hook"),
    hook_type<ExecHandler>("execution hook"),
};

}  // namespace

std::span<const HookType> process_hook_types() { return kProcessHookTypes; }

std::span<const HookType> engine_hook_types() { return kEngineHookTypes; }

}  // namespace NorvPHP
