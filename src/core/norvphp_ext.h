#pragma once
// The extension's entry: the zend_extension record, the "Pallix" module it starts, the handlers
// of every engine phase, the core's PHP functions and constants, and the phpinfo() section.
#include "engine/php_engine.h"

extern zend_module_entry norvphp_module_entry;
