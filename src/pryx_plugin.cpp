/*
 * Registers PryxPlugin with the engine, without methods or a parent.
 */
#include "pryx_plugin.h"

#include "php_engine.h"

void register_class_PryxPlugin() {
    zend_class_entry entry;
    INIT_CLASS_ENTRY(entry, "PryxPlugin", nullptr);
    zend_register_internal_class_ex(&entry, nullptr);
}
