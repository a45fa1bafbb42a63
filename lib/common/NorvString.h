#pragma once
// A reference to an engine string.
#include <cstddef>
#include <string_view>

#include <fmt/format.h>
#include <php.h>
#include <zend_smart_str.h>

#include "NorvRefCounted.h"

class NorvString : public NorvRefCounted<zend_string> {
public:
    NorvString() = default;
    // Shares an engine string (adds a reference); null gives an empty wrapper.
    explicit NorvString(zend_string* value) : NorvRefCounted(value) {}
    // A new engine string holding a copy of text, in request or persistent memory.
    explicit NorvString(std::string_view text, bool persistent = false);

    // Takes over a reference the caller owns.
    static NorvString adopt(zend_string* value) { return NorvString(value, Adopt{}); }
    // Finishes the string a smart_str built (terminated, trimmed to its length) and takes it
    // over; the smart_str is left empty. Without any text the engine's empty string.
    static NorvString smartStrExtract(smart_str& buffer, bool persistent = false);

    // The text, zero-terminated; "" for an empty wrapper.
    const char* c_str() const { return get() ? ZSTR_VAL(get()) : ""; }
    size_t size() const { return get() ? ZSTR_LEN(get()) : 0; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {c_str(), size()}; }
    // Byte-wise comparison: 0 when equal, negative when this text sorts first.
    int compare(std::string_view text) const { return view().compare(text); }

private:
    NorvString(zend_string* value, Adopt adopt) : NorvRefCounted(value, adopt) {}
};

// Writes the string's bytes with a string field's format options (fill, alignment, width,
// precision); an empty wrapper writes an empty text.
template <>
struct fmt::formatter<NorvString> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const NorvString& value, FormatContext& ctx) const -> decltype(ctx.out()) {
        return fmt::formatter<std::string_view>::format(value.view(), ctx);
    }
};
