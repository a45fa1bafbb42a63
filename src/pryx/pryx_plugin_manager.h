#pragma once
// The plugins of one served request: finds the scripts "pryx.php" under pallix.pryx.plugin_dir,
// runs them in the sandbox (a script that fails is skipped for the rest of the process, and the
// application's answer stays its own), and holds the PryxPlugin objects they create.
#include <memory>
#include <vector>

#include "engine/php_engine.h"

namespace NorvPHP {
class Request;
}

class PryxFunction;
class PryxPlugin;

class PryxPluginManager {
public:
    // Registers the resource type "Internal PryxPlugin Data".
    static bool minit(int type, int module_number);
    static void mshutdown(int, int) {}

    explicit PryxPluginManager(NorvPHP::Request& request) : request_(request) {}
    ~PryxPluginManager();

    // Loads the plugins; always true.
    bool rinit(int type, int module_number);
    bool rshutdown(int, int) {
        cleanup();
        return true;
    }
    void cleanup();
    void enterUserFunction(const std::shared_ptr<PryxFunction>& function);
    void leaveUserFunction(const std::shared_ptr<PryxFunction>& function);

    // A new native plugin for a PHP object, linked through its "_objectData" property.
    std::shared_ptr<PryxPlugin> createPluginInstance(zval* object, const char* name_space);
    // The native plugin behind a PHP object; null when it has none or it is gone.
    static std::shared_ptr<PryxPlugin> getPluginInstance(zval* object);

private:
    void loadPlugins(const char* directory);
    void loadPlugin(const std::string& path);

    NorvPHP::Request& request_;
    std::vector<std::shared_ptr<PryxPlugin>> plugins_;
};
