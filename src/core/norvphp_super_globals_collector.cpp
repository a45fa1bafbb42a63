#include <array>
#include <cctype>
#include <cstring>

#include <SAPI.h>
#include <php_variables.h>

#include "core/norvphp_redact.h"
#include "core/norvphp_request.h"
#include "core/norvphp_response_headers.h"
#include "core/norvphp_super_globals.h"
#include "engine/norvphp_sandbox.h"
#include "hooks/norvphp_value_conversion.h"
#include "pallix/rpc/php/v1/php.pb.h"

namespace NorvPHP {

namespace {

// The order in which the selected super globals are reported.
constexpr std::array<std::pair<SuperGlobal, std::string_view>, 7> kReportOrder{{
    {SG_COOKIE, "_COOKIE"},
    {SG_ENV, "_ENV"},
    {SG_FILES, "_FILES"},
    {SG_GET, "_GET"},
    {SG_POST, "_POST"},
    {SG_REQUEST, "_REQUEST"},
    {SG_SERVER, "_SERVER"},
}};

// A PHP string up to its first NUL byte.
std::string_view c_text(const zend_string* text) { return {ZSTR_VAL(text), std::strlen(ZSTR_VAL(text))}; }


// The copies of the super globals that the script has not made; undefined until built.
struct PrivateCopies {
    zval server;
    zval env;
    zval request;
    bool open = false;
};
PrivateCopies g_copies;

zend_auto_global* auto_global(std::string_view name) {
    return static_cast<zend_auto_global*>(zend_hash_str_find_ptr(CG(auto_globals), name.data(), name.size()));
}

bool order_has(const char* order, char letter) {
    return order != nullptr && (std::strchr(order, letter) || std::strchr(order, std::tolower(letter)));
}

// As the engine does for the server and environment arrays: an HTTP_PROXY that a request header
// set gives way to the process's own, or goes.
void keep_http_proxy_local(zend_array* table) {
    constexpr std::string_view key = "HTTP_PROXY";
    if (!zend_hash_str_exists(table, key.data(), key.size()))
        return;
    if (const char* local = getenv("HTTP_PROXY")) {
        zval value;
        ZVAL_STRING(&value, local);
        zend_hash_str_update(table, key.data(), key.size(), &value);
    } else {
        zend_hash_str_del(table, key.data(), key.size());
    }
}

void set_string(zend_array* table, std::string_view key, const char* text) {
    if (text == nullptr)
        return;
    zval value;
    ZVAL_STRING(&value, text);
    zend_hash_str_update(table, key.data(), key.size(), &value);
}

zend_string* ZEND_FASTCALL plain_string(const char* text, size_t length, bool permanent) {
    return zend_string_init(text, length, permanent);
}

// Runs fill on the engine's own slot of the super global, as the engine does when it makes it
// (the SAPI's functions look at these slots), then puts the slot back as it was. The keys are
// plain strings meanwhile: interned ones would make the request's table of interned strings
// (40 KB), which lives to the request's end.
template <typename Fill>
void build_in_slot(int slot, zval& out, Fill&& fill) {
    zval kept;
    ZVAL_COPY_VALUE(&kept, &PG(http_globals)[slot]);
    array_init(&PG(http_globals)[slot]);
    const zend_string_init_interned_func_t interned = zend_string_init_interned;
    zend_string_init_interned = plain_string;
    // What is swapped is put back also after a bailout (the firewall resumes it).
    Sandbox::catch_bailout([&] { fill(&PG(http_globals)[slot]); });
    zend_string_init_interned = interned;
    ZVAL_COPY_VALUE(&out, &PG(http_globals)[slot]);
    ZVAL_COPY_VALUE(&PG(http_globals)[slot], &kept);
    keep_http_proxy_local(Z_ARRVAL(out));
}

// As the engine does for scripts that name $_SERVER: what the SAPI registers, the request's
// credentials and time, and argv and argc when register_argc_argv is on.
void build_server(zval& out) {
    build_in_slot(TRACK_VARS_SERVER, out, [&](zval* array) {
        if (!order_has(PG(variables_order), 'S'))
            return;
        // The CGI SAPIs ask for the environment's array while they fill the server's: it is not
        // made for the script either (the SAPI then imports the same variables itself).
        zend_auto_global* env = auto_global("_ENV");
        const bool env_armed = env != nullptr && env->armed;
        if (env_armed)
            env->armed = false;
        if (sapi_module.register_server_variables != nullptr)
            Sandbox::catch_bailout([&] { sapi_module.register_server_variables(array); });
        if (env_armed)
            env->armed = true;
        zend_array* table = Z_ARRVAL_P(array);
        set_string(table, "PHP_AUTH_USER", SG(request_info).auth_user);
        set_string(table, "PHP_AUTH_PW", SG(request_info).auth_password);
        set_string(table, "PHP_AUTH_DIGEST", SG(request_info).auth_digest);
        zval time;
        ZVAL_DOUBLE(&time, sapi_get_request_time());
        zend_hash_str_update(table, "REQUEST_TIME_FLOAT", sizeof("REQUEST_TIME_FLOAT") - 1, &time);
        ZVAL_LONG(&time, zend_dval_to_lval(Z_DVAL(time)));
        zend_hash_str_update(table, "REQUEST_TIME", sizeof("REQUEST_TIME") - 1, &time);
        if (!PG(register_argc_argv))
            return;
        if (SG(request_info).argc == 0) {
            php_build_argv(SG(request_info).query_string, array);
            return;
        }
        // A command line's arguments: the request's start put them in the symbol table.
        for (std::string_view name : {"argv", "argc"}) {
            if (zval* value = zend_hash_str_find_ind(&EG(symbol_table), name.data(), name.size())) {
                Z_TRY_ADDREF_P(value);
                zend_hash_str_update(table, name.data(), name.size(), value);
            }
        }
    });
}

void build_env(zval& out) {
    build_in_slot(TRACK_VARS_ENV, out, [](zval* array) {
        if (order_has(PG(variables_order), 'E'))
            php_import_environment_variables(array);
    });
}

// src into dest as the engine merges the request's input: arrays under the same key merge,
// anything else replaces.
void merge_input(zend_array* dest, zend_array* src) {
    zend_string* key = nullptr;
    zend_ulong index = 0;
    zval* entry = nullptr;
    ZEND_HASH_FOREACH_KEY_VAL(src, index, key, entry) {
        zval* existing = key ? zend_hash_find(dest, key) : zend_hash_index_find(dest, index);
        if (Z_TYPE_P(entry) == IS_ARRAY && existing != nullptr && Z_TYPE_P(existing) == IS_ARRAY) {
            SEPARATE_ARRAY(existing);
            merge_input(Z_ARRVAL_P(existing), Z_ARRVAL_P(entry));
            continue;
        }
        Z_TRY_ADDREF_P(entry);
        if (key)
            zend_hash_update(dest, key, entry);
        else
            zend_hash_index_update(dest, index, entry);
    }
    ZEND_HASH_FOREACH_END();
}

void build_request(zval& out) {
    array_init(&out);
    constexpr std::pair<char, int> kInputs[] = {{'G', TRACK_VARS_GET}, {'P', TRACK_VARS_POST}, {'C', TRACK_VARS_COOKIE}};
    bool merged[std::size(kInputs)] = {};
    const char* order = PG(request_order) != nullptr ? PG(request_order) : PG(variables_order);
    for (const char* p = order; p != nullptr && *p != '\0'; ++p) {
        for (size_t i = 0; i < std::size(kInputs); ++i) {
            const auto [letter, slot] = kInputs[i];
            if (std::toupper(static_cast<unsigned char>(*p)) != letter || merged[i])
                continue;
            merged[i] = true;
            if (Z_TYPE(PG(http_globals)[slot]) == IS_ARRAY)
                merge_input(Z_ARRVAL(out), Z_ARRVAL(PG(http_globals)[slot]));
        }
    }
}

// True until the script has made the super global (or when it is none that the engine makes).
bool not_made_yet(std::string_view name) {
    const zend_auto_global* global = auto_global(name);
    return global != nullptr && global->armed;
}

}  // namespace

zend_array* SuperGlobals::on_demand(std::string_view name) {
    const bool request = name == kRequestGlobal;
    if (!not_made_yet(name)) {
        if (request)
            return array_of(zend_hash_str_find(&EG(symbol_table), name.data(), name.size()));
        return array_of(&PG(http_globals)[name == "_SERVER" ? TRACK_VARS_SERVER : TRACK_VARS_ENV]);
    }
    if (!g_copies.open)
        return nullptr;
    zval& copy = request ? g_copies.request : name == "_SERVER" ? g_copies.server : g_copies.env;
    if (Z_TYPE(copy) == IS_UNDEF) {
        if (request)
            build_request(copy);
        else if (name == "_SERVER")
            build_server(copy);
        else
            build_env(copy);
    }
    return array_of(&copy);
}

void SuperGlobals::release_private_copies() {
    for (zval* copy : {&g_copies.server, &g_copies.env, &g_copies.request}) {
        zval_ptr_dtor(copy);
        ZVAL_UNDEF(copy);
    }
}

void SuperGlobals::forget_private_copies() {
    for (zval* copy : {&g_copies.server, &g_copies.env, &g_copies.request})
        ZVAL_UNDEF(copy);
    g_copies.open = true;
}

void SuperGlobals::close_private_copies() {
    release_private_copies();
    g_copies.open = false;
}


bool SuperGlobals::init() {
    if (initialised_)
        return true;
    ResponseHeaders* headers = request_.response_headers();
    if (headers == nullptr)
        return true;
    initialised_ = true;
    headers->add_changed_cb("set-cookie", [this](std::string_view value) { on_set_cookie(value); });
    return true;
}

bool SuperGlobals::split_header(std::string_view header, std::string_view& name, std::string_view& value) {
    const size_t equals = header.find('=');
    if (header.empty() || equals == std::string_view::npos)
        return false;
    name = header.substr(0, equals);
    value = header.substr(equals + 1);
    value = value.substr(0, value.find(';'));
    return true;
}

void SuperGlobals::on_set_cookie(std::string_view header) {
    std::string_view name;
    std::string_view value;
    if (!split_header(header, name, value))
        return;
    // A Set-Cookie header set before RINIT DATA was built is compared with the request's cookies
    // too, so that a cookie sent back unchanged (the session cookie) is no change.
    if (selection & SG_COOKIE)
        store_cookies(fetch_superglobal("_COOKIE"));
    if (const auto sent = request_cookies_.find(name); sent != request_cookies_.end() && sent->second == value)
        return;
    changed_cookies_.insert_or_assign(std::string(name), std::string(value));
}

void SuperGlobals::store_cookies(zend_array* cookies) {
    if (cookies == nullptr || cookies_stored_)
        return;
    cookies_stored_ = true;
    zend_string* key = nullptr;
    zval* value = nullptr;
    ZEND_HASH_FOREACH_STR_KEY_VAL(cookies, key, value) {
        ZVAL_DEREF(value);
        if (key == nullptr || Z_TYPE_P(value) != IS_STRING)
            continue;
        request_cookies_.try_emplace(std::string(c_text(key)), std::string(c_text(Z_STR_P(value))));
    }
    ZEND_HASH_FOREACH_END();
}

void SuperGlobals::to_protobuf(pallix::rpc::php::v1::NorvArrayElement& out, std::string_view name,
                               zend_array* array) const {
    out.set_string_key(name.data(), name.size());
    pallix::rpc::php::v1::NorvArray* value = out.mutable_value()->mutable_array_value();
    if (array != nullptr)
        to_proto_norv_array(*value, array);
    request_scrubber().super_global(name, *value);
}

void SuperGlobals::to_protobuf(ProtoArray& out) {
    for (const auto& [bit, name] : kReportOrder) {
        if (!(selection & bit))
            continue;
        zend_array* array = fetch_superglobal(name);
        to_protobuf(*out.add_elements(), name, array);
        if (bit == SG_COOKIE)
            store_cookies(array);
    }
}

void SuperGlobals::changes_to_protobuf(ProtoArray& out) const {
    if (changed_cookies_.empty())
        return;
    pallix::rpc::php::v1::NorvArrayElement* cookies = out.add_elements();
    cookies->set_string_key("_COOKIE");
    pallix::rpc::php::v1::NorvArray* values = cookies->mutable_value()->mutable_array_value();
    for (const auto& [name, value] : changed_cookies_) {
        pallix::rpc::php::v1::NorvArrayElement* element = values->add_elements();
        element->set_string_key(name);
        element->mutable_value()->set_string_value(value);
    }
    request_scrubber().super_global("_COOKIE", *values);
}

}  // namespace NorvPHP
