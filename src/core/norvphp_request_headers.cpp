#include "core/norvphp_request_headers.h"

#include "NorvArray.h"
#include "YLogger.h"
#include "YUtils.h"
#include "core/norvphp_redact.h"
#include "core/norvphp_super_globals.h"
#include "engine/php_engine.h"
#include "pallix/rpc/php/v1/php.pb.h"

namespace NorvPHP {

namespace {

constexpr std::string_view kHttpPrefix = "HTTP_";

// Handles ASCII letters only, whatever the locale; other bytes pass unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A text up to its first NUL byte.
std::string_view text_of(const zend_string* text) {
    // The collected headers end at the first NUL, whereas find() uses the full stored length.
    return std::string_view(ZSTR_VAL(text), std::char_traits<char>::length(ZSTR_VAL(text)));
}

// Calls visit(key, value) for every $_SERVER entry whose key and value are strings, in order,
// until it returns true; false without $_SERVER.
template <typename Visit>
bool for_each_server_string(Visit&& visit) {
    zend_array* server = SuperGlobals::fetch_superglobal("_SERVER");
    if (server == nullptr)
        return false;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_STR_KEY_VAL(server, key, value) {
        // An entry may be a PHP reference; without this step its type would not read as a string
        // and it would be skipped.
        ZVAL_DEREF(value);
        if (key != nullptr && Z_TYPE_P(value) == IS_STRING && visit(key, Z_STR_P(value)))
            break;
    }
    ZEND_HASH_FOREACH_END();
    // Says only that $_SERVER was there, not that a visitor matched or stopped the loop.
    return true;
}

}  // namespace

// Capitalises the first letter of each word and turns underscores into hyphens: "ACCEPT_LANGUAGE"
// becomes "Accept-Language".
std::string normalize_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    bool word_start = true;
    for (char c : key) {
        if (c == '_' || c == '-') {
            out += '-';
            word_start = true;
        } else {
            out += word_start ? ascii_upper(c) : ascii_lower(c);
            word_start = false;
        }
    }
    return out;
}

// Gives both sides of a comparison one form: "ACCEPT_LANGUAGE" and "Accept-Language" both become
// "accept-language".
std::string lowercase_key(std::string_view key) {
    std::string out(key);
    for (char& c : out)
        c = c == '_' ? '-' : ascii_lower(c);
    return out;
}

bool RequestHeaders::init() {
    if (initialised_)
        return true;
    // Set before the reading, so $_SERVER is read at most once for each object.
    initialised_ = true;
    const bool found = for_each_server_string([this](zend_string* key, zend_string* value) {
        const std::string_view name = text_of(key);
        std::string header;
        // HTTP_CONTENT_TYPE and CONTENT_TYPE both end up as "Content-Type"; the one that comes
        // first in $_SERVER is kept.
        if (name.starts_with(kHttpPrefix))
            header = normalize_key(name.substr(kHttpPrefix.size()));
        else if (name == "CONTENT_TYPE" || name == "CONTENT_LENGTH")
            header = normalize_key(name);
        else
            return false;
        headers_.emplace(std::move(header), std::string(text_of(value)));  // the first stays
        return false;
    });
    if (!found)
        YLOG(YLogger::WARNING, "No $_SERVER variable found");
    return found;
}

void RequestHeaders::to_protobuf(pallix::rpc::php::v1::NorvArray& out) const {
    const redact::Scrubber scrubber = request_scrubber();
    for (const auto& [name, value] : headers_) {
        pallix::rpc::php::v1::NorvArrayElement* element = out.add_elements();
        element->set_string_key(name);
        element->mutable_value()->set_string_value(scrubber.header(name, value));
    }
}

std::optional<std::string> RequestHeaders::find(std::string_view name) {
    const std::string wanted = lowercase_key(name);
    std::optional<std::string> found;
    for_each_server_string([&](zend_string* key, zend_string* value) {
        const std::string_view text(ZSTR_VAL(key), ZSTR_LEN(key));
        // Only keys with the prefix count, so "Content-Type" is found through HTTP_CONTENT_TYPE
        // but not through CONTENT_TYPE.
        if (!text.starts_with(kHttpPrefix) || lowercase_key(text.substr(kHttpPrefix.size())) != wanted)
            return false;
        found.emplace(ZSTR_VAL(value), ZSTR_LEN(value));
        return true;
    });
    return found;
}

bool RawPostData::init() {
    if (initialised_)
        return true;
    initialised_ = true;
    php_stream* stream = php_stream_open_wrapper_ex("php://input", "rb", REPORT_ERRORS, nullptr, nullptr);
    if (stream == nullptr) {
        YLOG(YLogger::ERROR, "Failed to open php://input stream");
        return false;
    }
    std::string body;
    char chunk[8192];
    while (body.size() < kCarriedBodyLimit) {
        // Never asks for more than the room left, so the body cannot pass the limit and the
        // equality test after the loop is enough. End of stream and a read error both end the
        // loop, keeping what was read.
        const ssize_t got = php_stream_read(stream, chunk, std::min(sizeof(chunk), kCarriedBodyLimit - body.size()));
        if (got <= 0)
            break;
        body.append(chunk, static_cast<size_t>(got));
    }
    // At the limit the stream may end exactly there: one byte more tells.
    if (body.size() == kCarriedBodyLimit)
        cut_ = php_stream_read(stream, chunk, 1) > 0;
    php_stream_close(stream);
    // Stored only after the stream was opened and read; otherwise body_ stays empty and
    // to_protobuf writes no data.
    body_ = std::move(body);
    return true;
}

void RawPostData::to_protobuf(pallix::rpc::php::v1::PostData& out) const {
    if (SG(request_info).content_type != nullptr)
        out.set_content_type(SG(request_info).content_type);
    if (SG(request_info).content_length > 0)
        out.set_content_length(static_cast<int32_t>(SG(request_info).content_length));
    if (!body_ || body_->empty())
        return;
    const std::string_view content_type = SG(request_info).content_type ? SG(request_info).content_type : "";
    // Scrubbing must come before the encoding, which would hide the names to look for. A whole
    // body then goes out as base64, "a=1" as "YT0x"; a cut one goes as plain text with the marker
    // at its end.
    const std::string body = request_scrubber().body(content_type, *body_);
    if (cut_)
        out.set_data(body + std::string(kCutMarker));
    else
        out.set_data(YUtils::base64Encode(body.data(), body.size()));
}

}  // namespace NorvPHP
