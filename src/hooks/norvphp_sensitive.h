#pragma once
// Arguments of parameters marked #[\SensitiveParameter] travel wrapped in a
// PallixSensitiveValue object, which never shows the value it holds.
#include "core/norvphp_hook.h"
#include "engine/php_engine.h"

namespace NorvPHP {

class Globals;

class SensitiveDataHandler : public Hook, public HookInstance<SensitiveDataHandler> {
public:
    explicit SensitiveDataHandler(Globals& globals);
    ~SensitiveDataHandler() override;

    // Registers the PallixSensitiveValue class.
    bool minit(int type, int module_number) override;

    // index counts the passed arguments from 0; an extra argument of a variadic function takes
    // the marking of the variadic parameter.
    bool is_sensitive_param(const zend_execute_data& call, unsigned int index) const;
    // out = a new PallixSensitiveValue holding value (a counted copy).
    static void wrap(zval* out, zval* value);

    static zend_class_entry* class_entry();

private:
    Globals& globals_;
};

zend_class_entry* register_class_PallixSensitiveValue();

}  // namespace NorvPHP
