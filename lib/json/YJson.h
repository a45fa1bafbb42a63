#pragma once
// Read-only JSON documents: parse a text once, then walk it through light views. Views point
// into their document and stay valid as long as it lives. Nothing here throws.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace YJson {

class Array;
class Object;

// One value of a document, or no value at all (an absent member, an index past the end).
class Value {
public:
    Value() = default;

    // False for the view of an absent value; every test below is then false.
    bool exists() const { return node_ != nullptr; }
    bool is_null() const;
    bool is_bool() const;
    bool is_number() const;
    // A number written without fraction or exponent, within 64-bit signed or unsigned range.
    bool is_integer() const;
    bool is_string() const;
    bool is_array() const;
    bool is_object() const;

    // The integer when the value is an integer that T can hold exactly; otherwise nothing.
    template <typename T>
    std::optional<T> to_integer() const
        requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
    {
        if (const auto value = signed_value(); value && std::in_range<T>(*value))
            return static_cast<T>(*value);
        if (const auto value = unsigned_value(); value && std::in_range<T>(*value))
            return static_cast<T>(*value);
        return std::nullopt;
    }
    // Any number as a double (large integers are rounded); fallback for anything else.
    double to_double(double fallback = 0.0) const;
    bool to_bool(bool fallback = false) const;
    // The text of a string value; fallback for anything else.
    std::string_view to_string(std::string_view fallback = {}) const;
    // The value written as compact JSON ("-1", "1.5", "\"a\"", "[1,2]"); empty when absent.
    std::string to_json() const;

    // Views of the value as an array or an object; empty views for any other type.
    Array to_array() const;
    Object to_object() const;

private:
    friend class Document;
    friend class Array;
    friend class Object;
    explicit Value(const nlohmann::json* node) : node_(node) {}
    std::optional<int64_t> signed_value() const;
    std::optional<uint64_t> unsigned_value() const;

    const nlohmann::json* node_ = nullptr;
};

class Array {
public:
    Array() = default;

    size_t size() const;
    bool empty() const { return size() == 0; }
    // The element at index, or an absent value past the end.
    Value operator[](size_t index) const;

    class iterator {
    public:
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        Value operator*() const { return (*array_)[index_]; }
        iterator& operator++() {
            ++index_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }

    private:
        friend class Array;
        iterator(const Array* array, size_t index) : array_(array), index_(index) {}
        const Array* array_ = nullptr;
        size_t index_ = 0;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

private:
    friend class Value;
    explicit Array(const nlohmann::json* node) : node_(node) {}
    const nlohmann::json* node_ = nullptr;
};

class Object {
public:
    struct Member {
        std::string_view key;
        Value value;
    };

    Object() = default;

    size_t size() const;
    bool empty() const { return size() == 0; }
    bool contains(std::string_view key) const { return get(key).exists(); }
    // The member's value, or an absent value.
    Value get(std::string_view key) const;
    Value operator[](std::string_view key) const { return get(key); }
    // Every member, in ascending key order (of the last occurrence of a repeated key).
    std::vector<Member> members() const;

private:
    friend class Value;
    explicit Object(const nlohmann::json* node) : node_(node) {}
    const nlohmann::json* node_ = nullptr;
};

// A parsed text. A text that is not one complete JSON value (or nests deeper than kMaxDepth)
// gives a document that is not valid, with the reason in error().
class Document {
public:
    static constexpr int kMaxDepth = 512;

    Document();
    explicit Document(std::string_view text);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

    bool valid() const { return root_ != nullptr; }
    const std::string& error() const { return error_; }
    // The top value; absent when the document is not valid.
    Value root() const;

private:
    std::unique_ptr<nlohmann::json> root_;
    std::string error_;
};

}  // namespace YJson
