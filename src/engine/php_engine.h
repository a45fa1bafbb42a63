#pragma once
// The engine headers the extension uses, included the one way that compiles as C++, and the
// differences between engine versions.
#include <php.h>
#include <php_ini.h>
#include <SAPI.h>
#include <ext/standard/info.h>
#include <zend_extensions.h>
#include <zend_exceptions.h>
#include <zend_ini.h>
#include <zend_smart_str.h>
// Without its own C linkage block.
extern "C" {
#include <ext/json/php_json.h>
}

#include "engine/norvphp_compat.h"
