/*
 * Records the response headers as the script sets them. init() subscribes to the SAPI dispatcher,
 * which feeds on_header(); that keeps the full line for the report and the latest value by
 * lower-cased name for find(), then runs the callbacks for that name. to_protobuf() replays the
 * kept lines in order. set_cookie() stands apart: it uses no collector state and hands its header
 * straight to the SAPI.
 */
#include "core/norvphp_response_headers.h"

#include <cctype>

#include "YLogger.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_redact.h"
#include "hooks/norvphp_sapi_handler.h"
#include "pallix/rpc/php/v1/php.pb.h"

namespace NorvPHP {

namespace {

std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// RFC 6265 cookie-octets (no blank, quote, comma, semicolon or backslash); a name is a token.
bool cookie_text(std::string_view text, bool name) {
    // An empty value is allowed, an empty name is not.
    if (text.empty() && name)
        return false;
    for (unsigned char c : text) {
        if (c < 0x21 || c > 0x7e || c == '"' || c == ',' || c == ';' || c == '\\')
            return false;
        if (name && (c == '=' || c == '(' || c == ')' || c == '<' || c == '>' || c == '@' || c == ':' || c == '/' ||
                     c == '[' || c == ']' || c == '?' || c == '{' || c == '}'))
            return false;
    }
    return true;
}

}  // namespace

bool ResponseHeaders::set_cookie(std::string_view name, std::string_view value, long max_age, bool secure) {
    if (max_age <= 0)
        return false;
    // Both go into the header line unescaped, so a ';' or line break in them would end the value
    // early or split the line.
    if (!cookie_text(name, true) || !cookie_text(value, false)) {
        YLOG(YLogger::WARNING, "Cookie {} not set: its name or value is not a cookie's", name);
        return false;
    }
    std::string header = fmt::format("Set-Cookie: {}={}; Max-Age={}; Path=/; HttpOnly; SameSite=Lax{}", name, value,
                                     max_age, secure ? "; Secure" : "");
    // Added beside the application's own cookies (a session cookie), never in their place.
    return sapi_add_header_ex(header.data(), header.size(), 1, 0) == SUCCESS;
}

bool ResponseHeaders::init() {
    if (initialised_)
        return true;
    SapiHandler* sapi = SapiHandler::instance();
    initialised_ = true;
    if (sapi == nullptr)
        return false;
    // The callback holds this, so the collector must stay alive and in place for as long as the
    // dispatcher can call it.
    sapi->onSapiHeader([this](sapi_header_struct* header, sapi_header_op_enum op, sapi_headers_struct*) {
        if ((op == SAPI_HEADER_REPLACE || op == SAPI_HEADER_ADD) && header != nullptr && header->header != nullptr)
            on_header({header->header, header->header_len});
    });
    return true;
}

void ResponseHeaders::add_changed_cb(std::string_view name, ChangedCallback callback) {
    // Lower-cased as in on_header(), or the look-up there would miss it.
    changed_callbacks_[lower(name)].push_back(std::move(callback));
}

const std::string* ResponseHeaders::find(std::string_view lower_name) const {
    const auto found = values_.find(lower_name);
    // The pointer goes to the stored string itself: a later header of the same name changes the
    // text behind it.
    return found == values_.end() ? nullptr : &found->second;
}

void ResponseHeaders::on_header(std::string_view line) {
    if (line.empty())
        return;
    const size_t colon = line.find(':');
    // A line without a colon, such as "HTTP/1.1 404 Not Found", and one with a blank name both end
    // up with an empty name and are dropped.
    const std::string_view name = colon == std::string_view::npos ? std::string_view() : trim(line.substr(0, colon));
    if (name.empty()) {
        YLOG(YLogger::DEBUG, "Invalid reponse header: '{}'", line);
        return;
    }
    const std::string_view value = trim(line.substr(colon + 1));
    lines_.emplace_back(line);
    std::string key = lower(name);
    // A repeated name overwrites here, while lines_ keeps each line: two Set-Cookie headers leave
    // two lines but one value.
    values_[key] = std::string(value);
    // The value is stored first, so a callback that calls find() sees the new one. A callback must
    // not register another for the same name, as that could reallocate the vector being walked.
    if (const auto callbacks = changed_callbacks_.find(key); callbacks != changed_callbacks_.end())
        for (const ChangedCallback& callback : callbacks->second)
            callback(value);
}

void ResponseHeaders::to_protobuf(pallix::rpc::php::v1::NorvArray& out) const {
    for (const std::string& line : lines_) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        pallix::rpc::php::v1::NorvArrayElement* element = out.add_elements();
        element->set_string_key(line.substr(0, colon));
        // Untrimmed, unlike values_: "X-A: 1" gives the key "X-A" and the value " 1".
        element->mutable_value()->set_string_value(line.substr(colon + 1));
    }
    request_scrubber().headers(out);
}

}  // namespace NorvPHP
