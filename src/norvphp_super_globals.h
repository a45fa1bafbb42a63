#pragma once
// PHP's super globals: the selection mask and the letters that name its bits in settings, and
// the look-ups of a super global ($_SERVER, $_GET ...) by name and by name and key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "NorvArray.h"
#include "ZVal.h"
#include "php_engine.h"
#include <php_globals.h>

namespace NorvPHP {

enum SuperGlobal : uint64_t {
    SG_SERVER = 1,   // S
    SG_GET = 2,      // G
    SG_POST = 4,     // P
    SG_REQUEST = 8,  // R
    SG_COOKIE = 16,  // C
    SG_ENV = 32,     // E
    SG_FILES = 64,   // F
};

// The mask a text of letters selects; letters are case-insensitive, every other byte is skipped.
uint64_t parse_super_globals(const char* text, size_t length);

// The look-ups are inline: they are a few engine calls each, and the selection mask above stays
// usable without the engine.
class SuperGlobals {
public:
    // The engine array of "_POST", "_GET", "_COOKIE", "_SERVER", "_ENV", "_FILES" or "_REQUEST",
    // created first when the engine creates it on demand; null for any other name and when the
    // super global is not an array.
    static zend_array* fetch_superglobal(std::string_view name) {
        for (const auto& [global, slot] : kTrackedGlobals) {
            if (global == name) {
                zend_is_auto_global_str(name.data(), name.size());
                return array_of(&PG(http_globals)[slot]);
            }
        }
        if (name == kRequestGlobal) {
            zend_is_auto_global_str(name.data(), name.size());
            return array_of(zend_hash_str_find(&EG(symbol_table), name.data(), name.size()));
        }
        return nullptr;
    }

    // The named super global; an empty wrapper when absent.
    static NorvArray find(std::string_view name) { return NorvArray(fetch_superglobal(name)); }

    // The element under key in the named super global, references resolved; undefined when the
    // super global or the key is absent.
    static ZVal find(std::string_view name, std::string_view key) {
        zval* value = find(name).at(key);
        if (value != nullptr)
            ZVAL_DEREF(value);
        return ZVal(value);
    }

private:
    // The engine keeps these in its http-globals array ...
    static constexpr std::array<std::pair<std::string_view, int>, 6> kTrackedGlobals{{
        {"_POST", TRACK_VARS_POST},
        {"_GET", TRACK_VARS_GET},
        {"_COOKIE", TRACK_VARS_COOKIE},
        {"_SERVER", TRACK_VARS_SERVER},
        {"_ENV", TRACK_VARS_ENV},
        {"_FILES", TRACK_VARS_FILES},
    }};
    // ... and $_REQUEST only in the symbol table.
    static constexpr std::string_view kRequestGlobal = "_REQUEST";

    static zend_array* array_of(zval* value) {
        if (value == nullptr)
            return nullptr;
        ZVAL_DEREF(value);
        return Z_TYPE_P(value) == IS_ARRAY ? Z_ARRVAL_P(value) : nullptr;
    }
};

}  // namespace NorvPHP
