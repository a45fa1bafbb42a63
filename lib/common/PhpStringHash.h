#pragma once
// The engine's string hash (DJBX33A) for the containers that the extension keys by name, usable on
// std::string, string views and engine strings alike (pallix_common_engine).
#include <cstddef>
#include <string_view>

#include "NorvString.h"

namespace NorvPHP {

struct PhpStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return zend_inline_hash_func(text.data(), text.size()); }
    // The same hash, kept in the engine string once computed.
    size_t operator()(const NorvString& text) const {
        return text.get() ? zend_string_hash_val(text.get()) : (*this)(std::string_view());
    }
};

// Equality of the keys that PhpStringHash hashes.
struct PhpStringEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(const NorvString& a, std::string_view b) const { return a.view() == b; }
    bool operator()(std::string_view a, const NorvString& b) const { return a == b.view(); }
};

}  // namespace NorvPHP
