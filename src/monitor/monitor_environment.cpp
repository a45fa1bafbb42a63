#include "monitor/monitor_environment.h"

#include <string>

#include "config/lib/norvphp_config.h"
#include "hooks/norvphp_exec_handler.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"

namespace Monitor {

namespace {

// The rules come from the process's configuration store; without one the ID stays 0 and the
// rule book finds no rules.
class ProcessEnvironment : public Environment {
public:
    uint32_t config_id() const override {
        NorvPHP::Config* config = NorvPHP::Config::instance();
        return config != nullptr ? config->id() : 0;
    }

    YVariant config_value(std::string_view name_space, std::string_view key) const override {
        NorvPHP::Config* config = NorvPHP::Config::instance();
        if (config == nullptr)
            return {};
        return config->get_value(std::string(name_space), std::string(key));
    }

    bool reset_internal_function_filters() override {
        return on_exec_handler(&NorvPHP::ExecHandler::reset_internal_function_filters);
    }
    bool reset_user_function_filters() override {
        return on_exec_handler(&NorvPHP::ExecHandler::reset_user_function_filters);
    }

private:
    // Calls the process's execution hook; false without one.
    static bool on_exec_handler(void (NorvPHP::ExecHandler::*reset)()) {
        NorvPHP::ExecHandler* handler = NorvPHP::ExecHandler::instance();
        if (handler == nullptr)
            return false;
        (handler->*reset)();
        return true;
    }
};

}  // namespace

std::unique_ptr<Environment> make_process_environment() { return std::make_unique<ProcessEnvironment>(); }

}  // namespace Monitor
