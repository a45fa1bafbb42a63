#include "monitor_environment.h"

#include "norvphp_exec_handler.h"
#include "norvphp_globals.h"
#include "norvphp_ini.h"

namespace Monitor {

namespace {

// The process keeps no configuration store yet: the configuration ID stays 0 and the rule book
// finds no rules.
class ProcessEnvironment : public Environment {
public:
    uint32_t config_id() const override { return 0; }
    YVariant config_value(std::string_view, std::string_view) const override { return {}; }

    bool reset_internal_function_filters() override {
        NorvPHP::ExecHandler* handler = NorvPHP::ExecHandler::instance();
        if (handler == nullptr)
            return false;
        handler->reset_internal_function_filters();
        return true;
    }

    bool reset_user_function_filters() override {
        NorvPHP::ExecHandler* handler = NorvPHP::ExecHandler::instance();
        if (handler == nullptr)
            return false;
        handler->reset_user_function_filters();
        return true;
    }
};

}  // namespace

std::unique_ptr<Environment> make_process_environment() { return std::make_unique<ProcessEnvironment>(); }

}  // namespace Monitor
