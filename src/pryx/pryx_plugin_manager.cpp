#include "pryx/pryx_plugin_manager.h"

#include <string>
#include <unordered_set>

#include "YLogger.h"
#include "YUtils.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "engine/norvphp_sandbox.h"
#include "pryx/pryx_plugin.h"

extern "C" {
#include <zend_language_scanner.h>
}

namespace {

constexpr const char* kResourceName = "Internal PryxPlugin Data";
constexpr const char* kPropertyName = "_objectData";

int g_resource_type = -1;
// Scripts that failed to load are not loaded again by this process.
std::unordered_set<std::string> g_failed_plugins;

// The resource holds a weak reference: it never keeps a plugin alive, and an object that outlives
// its request finds none.
void free_pryx_data_resource(zend_resource* resource) {
    auto* plugin = static_cast<std::weak_ptr<PryxPlugin>*>(resource->ptr);
    YLOG(YLogger::FINEST, "free_pryx_data_resource({} -> {})", static_cast<void*>(resource), static_cast<void*>(plugin));
    delete plugin;
    resource->ptr = nullptr;
}

// What a fatal error while a plugin loads changes beyond what the sandbox puts back: the answer's
// status, the exit status, the engine's shutdown mode and collector, the VM stack, the scanner.
class LoadState {
public:
    LoadState()
        : response_code_(SG(sapi_headers).http_response_code),
          status_line_(SG(sapi_headers).http_status_line),
          exit_status_(EG(exit_status)),
          display_errors_(PG(display_errors)),
          error_reporting_(EG(error_reporting)),
          vm_stack_(EG(vm_stack)),
          vm_stack_top_(EG(vm_stack_top)),
          vm_stack_end_(EG(vm_stack_end)),
          gc_protected_(gc_protected()),
          lineno_(CG(zend_lineno)) {
        SG(sapi_headers).http_status_line = status_line_ ? estrdup(status_line_) : nullptr;
        zend_save_lexical_state(&lexical_state_);
        // The script's fatal error goes to the log, never into the application's page.
        PG(display_errors) = 0;
    }

    // After a caught bailout.
    void put_back_after_bailout() {
        SG(sapi_headers).http_response_code = response_code_;
        std::swap(SG(sapi_headers).http_status_line, status_line_);
        EG(exit_status) = exit_status_;
        EG(error_reporting) = error_reporting_;
        EG(vm_stack) = vm_stack_;
        EG(vm_stack_top) = vm_stack_top_;
        EG(vm_stack_end) = vm_stack_end_;
        CG(unclean_shutdown) = 0;
        CG(zend_lineno) = lineno_;
        gc_protect(gc_protected_);
    }

    ~LoadState() {
        PG(display_errors) = display_errors_;
        if (status_line_)
            efree(status_line_);
        // Drops a scanner state that a bailout left half-way, as the engine does after a compile.
        zend_restore_lexical_state(&lexical_state_);
    }

private:
    int response_code_;
    char* status_line_;
    int exit_status_;
    uint8_t display_errors_;
    int error_reporting_;
    zend_vm_stack vm_stack_;
    zval* vm_stack_top_;
    zval* vm_stack_end_;
    bool gc_protected_;
    uint32_t lineno_;
    zend_lex_state lexical_state_;
};

}  // namespace

bool PryxPluginManager::minit(int, int module_number) {
    g_resource_type = zend_register_list_destructors_ex(free_pryx_data_resource, nullptr, kResourceName, module_number);
    YLOG(YLogger::FINEST, "registered PryxPlugin resource {}", g_resource_type);
    return true;
}

PryxPluginManager::~PryxPluginManager() = default;

bool PryxPluginManager::rinit(int, int) {
    const char* directory = NORVPHP_G(pryx.plugin_dir);
    if (directory == nullptr || *directory == '\0')
        return true;
    const bool tracing = request_.tracing_enabled();
    request_.set_tracing_enabled(false);
    if (zend_hash_str_find_ptr(&module_registry, "json", sizeof("json") - 1) == nullptr)
        YLOG(YLogger::WARNING,
             "Pryx plugins require the JSON extension, which is not loaded. Pryx plugins will be disabled");
    else
        loadPlugins(directory);
    request_.set_tracing_enabled(tracing);
    return true;
}

void PryxPluginManager::loadPlugins(const char* directory) {
    YUtils::DirectoryScanner scanner(directory, [](const std::string& message) { YLOG(YLogger::WARNING, "{}", message); });
    if (!scanner.scan("pryx.php", true))
        return;
    for (const std::string& path : scanner.paths()) {
        if (g_failed_plugins.contains(path))
            continue;
        loadPlugin(path);
        if (NorvPHP::Sandbox::bailout_pending())
            return;  // not a plugin's failure: the request is ending
    }
}

// Runs one script as a require. A fatal error in it (a compile error, "Cannot redeclare") is
// caught: what it changed is put back, the script is skipped from now on, and the request goes on.
void PryxPluginManager::loadPlugin(const std::string& path) {
    YLOG(YLogger::FINEST, "Loading Pryx plugin {}", path);
    LoadState state;
    bool failed = false;
    {
        NorvPHP::Sandbox sandbox(&request_);
        zend_file_handle file_handle;
        zend_stream_init_filename(&file_handle, path.c_str());
        const bool completed = NorvPHP::Sandbox::catch_bailout([&] {
            zend_op_array* op_array = zend_compile_file(&file_handle, ZEND_REQUIRE);
            if (op_array != nullptr) {
                zval result;
                ZVAL_UNDEF(&result);
                zend_execute(op_array, &result);
                zval_ptr_dtor(&result);
                destroy_op_array(op_array);
                efree_size(op_array, sizeof(zend_op_array));
            }
            if (EG(exception) != nullptr && !zend_is_unwind_exit(EG(exception)))
                failed = true;  // a ParseError or an uncaught exception
        });
        if (!completed) {
            failed = true;
            state.put_back_after_bailout();
            NorvPHP::Sandbox::forget_bailout();
        }
        zend_destroy_file_handle(&file_handle);
    }
    if (failed) {
        YLOG(YLogger::WARNING, "Failed to compile {}", path);
        g_failed_plugins.insert(path);
        return;
    }
    YLOG(YLogger::DEBUG, "Loaded Pryx plugin {}", path);
}

void PryxPluginManager::cleanup() {
    for (const auto& plugin : plugins_)
        plugin->cleanup();
    plugins_.clear();
}

void PryxPluginManager::enterUserFunction(const std::shared_ptr<PryxFunction>& function) {
    for (const auto& plugin : plugins_)
        plugin->enterUserFunction(function);
}

void PryxPluginManager::leaveUserFunction(const std::shared_ptr<PryxFunction>& function) {
    for (const auto& plugin : plugins_)
        plugin->leaveUserFunction(function);
}

std::shared_ptr<PryxPlugin> PryxPluginManager::createPluginInstance(zval* object, const char* name_space) {
    auto plugin = std::make_shared<PryxPlugin>(object, name_space ? name_space : "");
    zend_resource* resource = zend_register_resource(new std::weak_ptr<PryxPlugin>(plugin), g_resource_type);
    zval property;
    ZVAL_RES(&property, resource);
    zend_update_property(Z_OBJCE_P(object), Z_OBJ_P(object), kPropertyName, sizeof("_objectData") - 1, &property);
    zval_ptr_dtor(&property);
    plugins_.push_back(plugin);
    YLOG(YLogger::FINEST, "created new PryxPlugin instance {} for {} ({})", static_cast<void*>(plugin.get()),
         static_cast<void*>(Z_OBJ_P(object)), plugin->name_space());
    return plugin;
}

std::shared_ptr<PryxPlugin> PryxPluginManager::getPluginInstance(zval* object) {
    if (object == nullptr || Z_TYPE_P(object) != IS_OBJECT)
        return nullptr;
    zval* property = zend_hash_str_find(Z_OBJ_HT_P(object)->get_properties(Z_OBJ_P(object)), kPropertyName,
                                        sizeof("_objectData") - 1);
    if (property == nullptr)
        return nullptr;
    ZVAL_DEREF(property);
    if (Z_TYPE_P(property) != IS_RESOURCE)
        return nullptr;
    auto* plugin = static_cast<std::weak_ptr<PryxPlugin>*>(
        zend_fetch_resource(Z_RES_P(property), kResourceName, g_resource_type));
    return plugin ? plugin->lock() : nullptr;
}
