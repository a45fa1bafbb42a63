#pragma once
// PHP's super globals: the selection mask and the letters that name its bits in settings, the
// look-ups of a super global ($_SERVER, $_GET ...) by name and by name and key, and the request
// collector that reports the selected super globals (RINIT DATA) and the cookies that the
// response sets (RSHUTDOWN DATA).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "NorvArray.h"
#include "PhpStringHash.h"
#include "ZVal.h"
#include "engine/php_engine.h"
#include <php_globals.h>

namespace pallix::rpc::php::v1 {
class NorvArray;
class NorvArrayElement;
}  // namespace pallix::rpc::php::v1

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

class Request;

// The look-ups are inline: they are a few engine calls each, and the selection mask above stays
// usable without the engine.
class SuperGlobals {
public:
    using ProtoArray = pallix::rpc::php::v1::NorvArray;

    explicit SuperGlobals(Request& request) : request_(request) {}
    SuperGlobals(const SuperGlobals&) = delete;
    SuperGlobals& operator=(const SuperGlobals&) = delete;

    // Watches the response's Set-Cookie headers once the request has a response-headers
    // collector; true in every case.
    bool init();
    void done() {}

    // "name=value; attributes" into its name and value (neither trimmed); false without '='.
    static bool split_header(std::string_view header, std::string_view& name, std::string_view& value);
    // A Set-Cookie value: a change unless the request sent the cookie with this value.
    void on_set_cookie(std::string_view header);
    // The cookies the request sent (string keys and values; the first of a name wins); taken
    // once per request.
    void store_cookies(zend_array* cookies);
    // The selected super globals, in the order _COOKIE, _ENV, _FILES, _GET, _POST, _REQUEST, _SERVER.
    void to_protobuf(ProtoArray& out);
    void to_protobuf(pallix::rpc::php::v1::NorvArrayElement& out, std::string_view name, zend_array* array) const;
    // The changed cookies as one "_COOKIE" element; nothing when none changed.
    void changes_to_protobuf(ProtoArray& out) const;

    // Features OR super-global bits into it.
    uint8_t selection = 0;

    // The engine array of "_POST", "_GET", "_COOKIE", "_SERVER", "_ENV", "_FILES" or "_REQUEST";
    // null for any other name and when the super global is not an array. "_SERVER", "_ENV" and
    // "_REQUEST", which the engine makes only for scripts that name them (auto_globals_jit), are
    // never made here: until the script has them, a private copy built as the engine builds them
    // stands in (kept until release_private_copies()).
    static zend_array* fetch_superglobal(std::string_view name) {
        for (const auto& [global, slot] : kTrackedGlobals)
            if (global == name)
                return slot == TRACK_VARS_SERVER || slot == TRACK_VARS_ENV ? on_demand(name)
                                                                            : array_of(&PG(http_globals)[slot]);
        return name == kRequestGlobal ? on_demand(name) : nullptr;
    }

    // The private copies are request memory, counted against the script's memory_limit: they are
    // freed once the request's start has read them (and at its end), and built again if needed.
    static void release_private_copies();
    // A new request: the copies of the one before went with its memory; copies may be built.
    static void forget_private_copies();
    // The request is over: nothing more is built.
    static void close_private_copies();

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
    using CookieMap = std::unordered_map<std::string, std::string, PhpStringHash, std::equal_to<>>;

    Request& request_;
    bool initialised_ = false;
    bool cookies_stored_ = false;
    CookieMap request_cookies_;
    CookieMap changed_cookies_;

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

    // A super global that the engine makes on demand: its own array once made, else the copy.
    static zend_array* on_demand(std::string_view name);

    static zend_array* array_of(zval* value) {
        if (value == nullptr)
            return nullptr;
        ZVAL_DEREF(value);
        return Z_TYPE_P(value) == IS_ARRAY ? Z_ARRVAL_P(value) : nullptr;
    }
};

}  // namespace NorvPHP
