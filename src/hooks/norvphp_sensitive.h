#pragma once
// Arguments of parameters marked #[\SensitiveParameter] travel wrapped in a
// PallixSensitiveValue object, which never shows the value it holds.
#include "engine/php_engine.h"

namespace NorvPHP {

class Globals;

class SensitiveDataHandler {
public:
    explicit SensitiveDataHandler(Globals& globals);
    ~SensitiveDataHandler();

    // The process globals' handler; null without process globals.
    static SensitiveDataHandler* instance();

    bool minit(int type, int module_number);
    void mshutdown(int, int) {}
    bool activate() { return true; }
    bool rinit(int, int) { return true; }
    void rshutdown(int, int) {}
    void deactivate() {}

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
