/*
 * Connects one PHP plugin object to the functions it traces. A script names a function and passes
 * callables; these are kept in a PryxTracedFunction here and registered by name with the current
 * PryxRequest, which later runs them. The request also passes user-function enters and leaves on
 * to the plugin: an enter of a traced function pushes it on a stack of active calls with a new
 * storage level, and the matching leave takes both off. The PHP methods at the end check their
 * arguments, find the native plugin behind $this and call it inside the firewall.
 */
#include "pryx/pryx_plugin.h"

#include "YLogger.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include <zend_attributes.h>
#include "core/norvphp_request.h"
#include "engine/norvphp_firewall.h"
#include "pryx/pryx_function.h"
#include "pryx/pryx_plugin_manager.h"
#include "pryx/pryx_traced_function.h"
#include "pryx_plugin_arginfo.h"

namespace {

// Drops one leading backslash, so "\App\run" and "App\run" give the same key, the form without it.
// An empty name stays empty, since its first character is the terminator.
std::string strip_backslash(const char* name) { return std::string(name[0] == '\\' ? name + 1 : name); }

PryxRequest* current_pryx_request() {
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    NorvPHP::Request* request = globals ? globals->request() : nullptr;
    return request ? request->feature<PryxRequest>() : nullptr;
}

}  // namespace

PryxPlugin::PryxPlugin(zval* object, std::string name_space) : namespace_(std::move(name_space)) {
    // Takes a reference, so the PHP object lives at least as long as this plugin; the destructor
    // gives it back.
    ZVAL_COPY(&object_, object);
    YLOG(YLogger::DEBUG, "Created Pryx plugin {}", namespace_);
}

PryxPlugin::~PryxPlugin() { zval_ptr_dtor(&object_); }

// Refused calls return false before anything is registered, so a failure leaves neither the plugin
// nor the request's callback maps changed.
bool PryxPlugin::traceFunction(const char* given, zval* enter, zval* leave) {
    YLOG(YLogger::DEBUG, "PryxPlugin::traceFunction({})", given);
    PryxRequest* pryx = current_pryx_request();
    if (pryx == nullptr)
        return false;
    if (enter == nullptr && leave == nullptr) {
        YLOG(YLogger::WARNING, "Adding a traced function without callables");
        return false;
    }
    const std::string name = strip_backslash(given);
    if (traced_functions_.contains(name)) {
        YLOG(YLogger::WARNING, "The function {} is already traced", name);
        return false;
    }
    // untraceFunction can remove a name while a call of it is still on the stack. Tracing it again
    // must wait until that call leaves, because leaveUserFunction matches stack entries by name
    // and could not tell the old traced function from the new one.
    for (const auto& active : active_traced_functions_)
        if (active->name() == name) {
            YLOG(YLogger::WARNING, "The function {} has been traced and callables are still active", name);
            return false;
        }
    auto traced = std::make_shared<PryxTracedFunction>(*this, name);
    traced_functions_.emplace(name, traced);
    if (enter != nullptr) {
        // The request's map refers to the callback only weakly (callCallbacks locks each entry),
        // so the callback is given to the traced function before it is registered there.
        auto callback = std::make_shared<PryxPhpCallback>(*traced, enter);
        traced->addCallback(callback);
        pryx->addEnterCallback(name, callback);
    }
    if (leave != nullptr) {
        auto callback = std::make_shared<PryxPhpCallback>(*traced, leave);
        traced->addCallback(callback);
        pryx->addLeaveCallback(name, callback);
    }
    YLOG(YLogger::DEBUG, "The function {} is now traced", name);
    return true;
}

bool PryxPlugin::untraceFunction(const char* given) {
    YLOG(YLogger::FINEST, "PryxPlugin::untraceFunction({})", given);
    const std::string name = strip_backslash(given);
    auto found = traced_functions_.find(name);
    if (found == traced_functions_.end()) {
        YLOG(YLogger::WARNING, "The function {} is not traced", name);
        return false;
    }
    // Removes only the map's reference. A call in progress has its own on the active stack, so its
    // leave can still report and pop. The request's callback maps are not touched: callCallbacks
    // discards an entry once its callback is gone.
    traced_functions_.erase(found);
    YLOG(YLogger::DEBUG, "The function {} is no more traced", name);
    return true;
}

bool PryxPlugin::hasTraceFunction(const char* given) const { return traced_functions_.contains(strip_backslash(given)); }

// Registers the plugin itself as an enter callback. PryxRequest tells the plugins of an enter
// before it runs the callbacks, so the call that triggers the enabling is not traced for this
// plugin, but calls made inside it can be.
void PryxPlugin::setEnabledAfter(const char* given) {
    if (PryxRequest* pryx = current_pryx_request())
        pryx->addEnterCallback(strip_backslash(given), shared_from_this());
}

bool PryxPlugin::operator()(std::shared_ptr<PryxFunction>) {
    YLOG(YLogger::TRACE, "PryxPlugin {} enable trigger function called", namespace_);
    enabled_ = true;
    // False makes callCallbacks erase this entry, so a later disable is not undone by the next
    // call of the same function.
    return false;
}

// The reference to the PHP object is not released here but in the destructor, after the manager
// has dropped its pointer.
void PryxPlugin::cleanup() {
    traced_functions_.clear();
    if (!active_traced_functions_.empty()) {
        YLOG(YLogger::WARNING, "Pryx plugin cleanup with traced functions in the call stack");
        active_traced_functions_.clear();
    }
}

void PryxPlugin::enterUserFunction(const std::shared_ptr<PryxFunction>& function) {
    if (!enabled_)
        return;
    auto found = traced_functions_.find(function->identifier());
    if (found == traced_functions_.end())
        return;
    const std::shared_ptr<PryxTracedFunction>& traced = found->second;
    // A name can be traced before any call of it has been seen, so the wrapper is bound at the
    // first traced enter.
    if (!traced->bound())
        traced->setFunction(function);
    YLOG(YLogger::TRACE, "Entering traced function {}", function->identifier());
    traced->pushStorage();
    // Recursion adds an entry for each call: f calling f leaves two entries and two storage
    // levels, and each leave removes one.
    active_traced_functions_.push_back(traced);
}

void PryxPlugin::leaveUserFunction(const std::shared_ptr<PryxFunction>& function) {
    // Only the innermost entry is compared. When traced a calls untraced b, the leave of b finds a
    // on top and changes nothing.
    if (active_traced_functions_.empty() || active_traced_functions_.back()->name() != function->identifier().view())
        return;
    YLOG(YLogger::TRACE, "Leaving traced function {}", function->identifier());
    const std::shared_ptr<PryxTracedFunction> traced = active_traced_functions_.back();
    // Disabling the plugin during the call suppresses only the report; the storage level and the
    // stack entry still go.
    if (enabled_)
        traced->reportStorage();
    traced->popStorage();
    active_traced_functions_.pop_back();
}

void register_pryx_plugin_class() { register_class_PryxPlugin(); }

// PHP methods. Each finds its native plugin through $this; none when the object has no plugin or
// the request that made it has ended.

PHP_METHOD(PryxPlugin, __construct) {
    char* name_space = nullptr;
    size_t name_space_len = 0;
    bool enabled = false;
    ZEND_PARSE_PARAMETERS_START(1, 2)
        Z_PARAM_STRING(name_space, name_space_len)
        Z_PARAM_OPTIONAL
        Z_PARAM_BOOL(enabled)
    ZEND_PARSE_PARAMETERS_END();
    NorvPHP::firewall("PryxPlugin::__construct", [&] {
        YLOG(YLogger::TRACE, "PryxPlugin::__construct({})", name_space);
        PryxRequest* pryx = current_pryx_request();
        // Without an enabled request the object is built but gets no native plugin, so its other
        // methods return false or do nothing.
        if (pryx == nullptr || !pryx->is_enabled()) {
            YLOG(YLogger::ERROR, "Constructing PryxPlugin without Pryx request");
            return;
        }
        auto plugin = pryx->plugin_manager().createPluginInstance(ZEND_THIS, name_space);
        if (plugin && enabled)
            plugin->enable();
    });
}

PHP_METHOD(PryxPlugin, traceFunction) {
    char* name = nullptr;
    size_t name_len = 0;
    zval* enter = nullptr;
    zval* leave = nullptr;
    ZEND_PARSE_PARAMETERS_START(3, 3)
        Z_PARAM_STRING(name, name_len)
        Z_PARAM_ZVAL(enter)
        Z_PARAM_ZVAL(leave)
    ZEND_PARSE_PARAMETERS_END();
    // The check stays outside the firewall's lambda because RETURN_THROWS must return from the PHP
    // method itself. Argument numbers count from 1, so enter is 2 and leave is 3.
    for (zval* callable : {enter, leave})
        if (Z_TYPE_P(callable) != IS_NULL && !zend_is_callable(callable, 0, nullptr)) {
            zend_argument_type_error(callable == enter ? 2 : 3, "must be a valid callback or null");
            RETURN_THROWS();
        }
    const bool traced = NorvPHP::firewall("PryxPlugin::traceFunction", [&] {
        auto plugin = PryxPluginManager::getPluginInstance(ZEND_THIS);
        // A PHP null becomes a null pointer, the form traceFunction tests. Two nulls pass the type
        // check above and end in a warning and false, not an exception.
        return plugin && plugin->traceFunction(name, Z_TYPE_P(enter) == IS_NULL ? nullptr : enter,
                                               Z_TYPE_P(leave) == IS_NULL ? nullptr : leave);
    }, [] { return false; });
    RETURN_BOOL(traced);
}

PHP_METHOD(PryxPlugin, untraceFunction) {
    char* name = nullptr;
    size_t name_len = 0;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STRING(name, name_len)
    ZEND_PARSE_PARAMETERS_END();
    const bool done = NorvPHP::firewall("PryxPlugin::untraceFunction", [&] {
        auto plugin = PryxPluginManager::getPluginInstance(ZEND_THIS);
        return plugin && plugin->untraceFunction(name);
    }, [] { return false; });
    RETURN_BOOL(done);
}

PHP_METHOD(PryxPlugin, hasTraceFunction) {
    char* name = nullptr;
    size_t name_len = 0;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STRING(name, name_len)
    ZEND_PARSE_PARAMETERS_END();
    const bool has = NorvPHP::firewall("PryxPlugin::hasTraceFunction", [&] {
        auto plugin = PryxPluginManager::getPluginInstance(ZEND_THIS);
        return plugin && plugin->hasTraceFunction(name);
    }, [] { return false; });
    RETURN_BOOL(has);
}

PHP_METHOD(PryxPlugin, setEnabledAfter) {
    char* name = nullptr;
    size_t name_len = 0;
    ZEND_PARSE_PARAMETERS_START(1, 1)
        Z_PARAM_STRING(name, name_len)
    ZEND_PARSE_PARAMETERS_END();
    NorvPHP::firewall("PryxPlugin::setEnabledAfter", [&] {
        if (auto plugin = PryxPluginManager::getPluginInstance(ZEND_THIS))
            plugin->setEnabledAfter(name);
    });
}

PHP_METHOD(PryxPlugin, setEnabled) {
    // Called without an argument, the method enables the plugin.
    bool enable = true;
    ZEND_PARSE_PARAMETERS_START(0, 1)
        Z_PARAM_OPTIONAL
        Z_PARAM_BOOL(enable)
    ZEND_PARSE_PARAMETERS_END();
    NorvPHP::firewall("PryxPlugin::setEnabled", [&] {
        if (auto plugin = PryxPluginManager::getPluginInstance(ZEND_THIS))
            enable ? plugin->enable() : plugin->disable();
    });
}

PHP_METHOD(PryxPlugin, isEnabled) {
    ZEND_PARSE_PARAMETERS_NONE();
    const bool enabled = NorvPHP::firewall("PryxPlugin::isEnabled", [&] {
        auto plugin = PryxPluginManager::getPluginInstance(ZEND_THIS);
        return plugin && plugin->isEnabled();
    }, [] { return false; });
    RETURN_BOOL(enabled);
}
