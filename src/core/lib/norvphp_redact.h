#pragma once
// The one scrubber that request data passes before it leaves the process: super globals, request
// and response headers, URLs and query strings, cookies and request bodies. The value of a known
// secret becomes kRedacted; its key stays, so that a report still shows it was there.
//
// Known secrets: every cookie value (the Cookie header, $_COOKIE, Set-Cookie and the cookies a
// response changes), the Authorization and Proxy-Authorization headers, $_SERVER's PHP_AUTH_PW
// and PHP_AUTH_DIGEST, the session cookie's name wherever it is a key, and every key one of whose
// words is password, passwd, pwd, secret, token, authorization or credential (or their plurals),
// or the pair api key, access key or private key (written as two words or one).
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace pallix::rpc::php::v1 {
class NorvArray;
}  // namespace pallix::rpc::php::v1

namespace NorvPHP::redact {

inline constexpr std::string_view kRedacted = "[redacted]";

// Whether a word of name names a secret. Words are runs of letters or of digits; a capital letter
// after a small one starts a new word, as does the last capital of a run followed by a small letter
// (XApiKey: x, api, key). So user_password, X-Api-Key, apikey and accessToken match; author does not.
bool is_secret_name(std::string_view name);

class Scrubber {
public:
    using ProtoArray = pallix::rpc::php::v1::NorvArray;

    Scrubber() = default;
    // session_name: the session cookie's name, a secret wherever it is a key (an empty name is none).
    explicit Scrubber(std::string session_name) : session_name_(std::move(session_name)) {}

    // The names of the request's cookies: in $_REQUEST they are secrets too.
    void add_cookie_name(std::string_view name) { cookie_names_.emplace(name); }

    // A key of a query string, a form or a super global (case-insensitive).
    bool is_secret(std::string_view key) const;

    // "a=1&api_key=x" -> "a=1&api_key=[redacted]"; keys are matched URL-decoded.
    std::string query(std::string_view query) const;
    // The query string of a URL (after its first '?'); the rest stays.
    std::string url(std::string_view url) const;
    // The value of a request or response header called name; its leading blanks stay.
    std::string header(std::string_view name, std::string_view value) const;
    // A whole header line "Name: value"; a line without ':' stays as it is.
    std::string header_line(std::string_view line) const;
    // A request body of this content type: form posts and JSON documents lose their secret values;
    // every other body stays as it is.
    std::string body(std::string_view content_type, std::string_view body) const;

    // Header elements (name key, string value) as reported, in place.
    void headers(ProtoArray& headers) const;
    // The reported elements of the super global called name ("_SERVER", "_COOKIE" ...), in place.
    void super_global(std::string_view name, ProtoArray& array) const;

    // "a=1; sid=2" -> "a=[redacted]; sid=[redacted]".
    static std::string cookie_header(std::string_view value);
    // "sid=2; Path=/" -> "sid=[redacted]; Path=/".
    static std::string set_cookie(std::string_view value);

private:
    // Secret keys' values at every depth; with_cookies: the request's cookie names count too.
    void scrub_array(ProtoArray& array, bool with_cookies) const;
    void scrub_server(ProtoArray& array) const;
    std::string json(std::string_view text) const;

    std::string session_name_;
    std::unordered_set<std::string> cookie_names_;
};

}  // namespace NorvPHP::redact
