#pragma once
// The PHP class PryxPlugin, base of developer-toolbar plugins.

void register_pryx_plugin_class();
