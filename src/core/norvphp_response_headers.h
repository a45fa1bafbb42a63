#pragma once
// The response headers collector: follows every header the script sets through the SAPI hook
// dispatcher, keeps the header lines for RSHUTDOWN DATA and calls per-name change callbacks (the
// super-globals collector watches "set-cookie" with one).
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "PhpStringHash.h"

namespace pallix::rpc::php::v1 {
class NorvArray;
}

namespace NorvPHP {


class ResponseHeaders {
public:
    using ChangedCallback = std::function<void(std::string_view value)>;

    ResponseHeaders() = default;

    // Registers the header callback once; false without process globals.
    bool init();
    void done() {}

    // Calls callback with the trimmed value of every header of that name (case-insensitive).
    void add_changed_cb(std::string_view name, ChangedCallback callback);
    // The last value of a header by lower-cased name; null when none was set.
    const std::string* find(std::string_view lower_name) const;
    // One element per header line with a colon: the text before it, and everything after it.
    void to_protobuf(pallix::rpc::php::v1::NorvArray& out) const;

    // Adds "Set-Cookie: name=value; Max-Age=max_age; Path=/; HttpOnly; SameSite=Lax" (and
    // "; Secure" when secure) beside the response's other cookies; nothing when max_age is 0 or
    // below. A name or value outside the cookie grammar is refused with a warning. True when added.
    static bool set_cookie(std::string_view name, std::string_view value, long max_age, bool secure);

    // One header line as the engine handles it (replace and add only).
    void on_header(std::string_view line);

private:
    template <typename Value>
    using NameMap = std::unordered_map<std::string, Value, PhpStringHash, std::equal_to<>>;

    bool initialised_ = false;
    std::vector<std::string> lines_;
    NameMap<std::string> values_;
    NameMap<std::vector<ChangedCallback>> changed_callbacks_;
};

}  // namespace NorvPHP
