#include "pryx/pryx_plugin.h"

#include "engine/php_engine.h"
#include "pryx_plugin_arginfo.h"

void register_pryx_plugin_class() { register_class_PryxPlugin(); }
