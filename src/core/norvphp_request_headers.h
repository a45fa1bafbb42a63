#pragma once
// The collectors of what the client sent: the request headers (from $_SERVER) and the raw
// request body (php://input), carried in RINIT DATA.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pallix::rpc::php::v1 {
class NorvArray;
class PostData;
}  // namespace pallix::rpc::php::v1

namespace NorvPHP {

// The most of a request or response body that one report carries: the daemon channel's messages
// are bounded (4 MiB), and a request's RINIT DATA or RSHUTDOWN DATA must fit whole. A longer body
// is cut there and marked "...cut...".
inline constexpr size_t kCarriedBodyLimit = 1024 * 1024;
inline constexpr std::string_view kCutMarker = "...cut...";

// ACCEPT_LANGUAGE -> Accept-Language, X_FORWARDED__FOR -> X-Forwarded--For.
std::string normalize_key(std::string_view key);
// Each '_' becomes '-', ASCII letters are lower-cased.
std::string lowercase_key(std::string_view key);

class RequestHeaders {
public:
    // Fills the headers from $_SERVER once; false (warned) without $_SERVER.
    bool init();
    // One element per header, in name order.
    void to_protobuf(pallix::rpc::php::v1::NorvArray& out) const;
    // One header's value straight from $_SERVER ("pryx-disable", PRYX_DISABLE and Pryx-Disable
    // alike); none when absent. Needs no init().
    static std::optional<std::string> find(std::string_view name);

private:
    bool initialised_ = false;
    std::map<std::string, std::string> headers_;
};

class RawPostData {
public:
    // Copies the body once, at most kCarriedBodyLimit bytes, outside request memory (a large body
    // never counts against memory_limit); false (logged) when php://input cannot be opened.
    bool init();
    void to_protobuf(pallix::rpc::php::v1::PostData& out) const;
    void done() { body_.reset(); }

private:
    bool initialised_ = false;
    bool cut_ = false;
    std::optional<std::string> body_;
};

}  // namespace NorvPHP
