#include <array>

#include "core/norvphp_redact.h"
#include "core/norvphp_request.h"
#include "core/norvphp_response_headers.h"
#include "core/norvphp_super_globals.h"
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

}  // namespace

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
