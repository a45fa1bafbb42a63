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

    // The parameters of function marked #[\SensitiveParameter], a fact of the function that its
    // callers keep: bit i for parameter i; bit 63 for any parameter from 63 on. 0 without the
    // handler.
    static uint64_t sensitive_params(const zend_function& function);
    // Whether the passed argument at index (from 0) falls under a marked parameter; an extra
    // argument of a variadic function takes the marking of the variadic parameter.
    static bool is_sensitive(uint64_t params, const zend_function& function, uint32_t index);
    // out = a new PallixSensitiveValue holding value (a counted copy).
    static void wrap(zval* out, zval* value);

    static zend_class_entry* class_entry();

private:
    Globals& globals_;
};

zend_class_entry* register_class_PallixSensitiveValue();

}  // namespace NorvPHP
