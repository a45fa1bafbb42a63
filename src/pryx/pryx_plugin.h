#pragma once
// A toolbar plugin: the native side of one PHP PryxPlugin object. It keeps the plugin's traced
// functions and, on every user-function enter and leave of a served request, starts or ends
// their traced calls with a storage level each. The PHP object reaches it through its property
// "_objectData", a resource that holds only a weak reference: an object that outlives the
// request finds no plugin.
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/php_engine.h"
#include "hooks/norvphp_exec_handler.h"
#include "pryx/pryx_request.h"

class PryxTracedFunction;

class PryxPlugin : public PryxCallback, public std::enable_shared_from_this<PryxPlugin> {
public:
    PryxPlugin(zval* object, std::string name_space);
    ~PryxPlugin() override;

    void enable() { enabled_ = true; }
    void disable() { enabled_ = false; }
    bool isEnabled() const { return enabled_; }
    const std::string& name_space() const { return namespace_; }
    zval* object() { return &object_; }

    bool traceFunction(const char* name, zval* enter, zval* leave);
    bool untraceFunction(const char* name);
    bool hasTraceFunction(const char* name) const;
    void setEnabledAfter(const char* name);
    // End of the request: drops the traced functions and the PHP object.
    void cleanup();
    void enterUserFunction(const std::shared_ptr<PryxFunction>& function);
    void leaveUserFunction(const std::shared_ptr<PryxFunction>& function);
    // The enable trigger: enables the plugin once.
    bool operator()(std::shared_ptr<PryxFunction> function) override;

private:
    zval object_;
    std::string namespace_;
    bool enabled_ = false;
    std::unordered_map<std::string, std::shared_ptr<PryxTracedFunction>, NorvPHP::PhpStringHash,
                       NorvPHP::PhpStringEqual>
        traced_functions_;
    std::deque<std::shared_ptr<PryxTracedFunction>> active_traced_functions_;
};

// The PryxPlugin class.
void register_pryx_plugin_class();
