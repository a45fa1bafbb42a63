#pragma once
// A typed value: empty, null, bool, integers, double, text, JSON text or a point in time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "YTime.h"

class YVariant {
public:
    // The codes are stored as they stand (configuration cache file, daemon messages).
    enum class Type : uint8_t {
        Empty = 0,
        Null = 1,
        Bool = 2,
        Int32 = 3,
        UInt32 = 4,
        Int64 = 5,
        UInt64 = 6,
        Double = 7,
        String = 8,
        Json = 9,
        Timestamp = 10,
    };

    YVariant() = default;
    YVariant(bool value) : type_(Type::Bool), value_(value) {}
    YVariant(int32_t value) : type_(Type::Int32), value_(value) {}
    YVariant(uint32_t value) : type_(Type::UInt32), value_(value) {}
    YVariant(int64_t value) : type_(Type::Int64), value_(value) {}
    YVariant(uint64_t value) : type_(Type::UInt64), value_(value) {}
    YVariant(double value) : type_(Type::Double), value_(value) {}
    YVariant(const char* text) : YVariant(std::string(text ? text : "")) {}
    YVariant(const char* text, size_t length) : YVariant(std::string(text, length)) {}
    YVariant(std::string_view text) : YVariant(std::string(text)) {}
    YVariant(std::string text) : type_(Type::String), value_(std::move(text)) {}
    YVariant(YTime::Timestamp value) : type_(Type::Timestamp), value_(value) {}

    static YVariant createNull();
    static YVariant createJson(std::string_view text);
    static YVariant createJson(const char* text, size_t length) {
        return createJson(std::string_view(text, length));
    }

    YVariant(const YVariant&) = default;
    YVariant& operator=(const YVariant&) = default;
    // A moved-from variant is empty.
    YVariant(YVariant&& other) noexcept;
    YVariant& operator=(YVariant&& other) noexcept;

    Type type() const { return type_; }
    bool empty() const { return type_ == Type::Empty; }

    // Each getter gives the value when the variant has that type, otherwise the fallback.
    bool getBool(bool fallback = false) const { return get<bool>(Type::Bool, fallback); }
    int32_t getInt32(int32_t fallback = 0) const { return get<int32_t>(Type::Int32, fallback); }
    uint32_t getUInt32(uint32_t fallback = 0) const { return get<uint32_t>(Type::UInt32, fallback); }
    int64_t getInt64(int64_t fallback = 0) const { return get<int64_t>(Type::Int64, fallback); }
    uint64_t getUInt64(uint64_t fallback = 0) const { return get<uint64_t>(Type::UInt64, fallback); }
    double getDouble(double fallback = 0) const { return get<double>(Type::Double, fallback); }
    YTime::Timestamp getTimestamp(YTime::Timestamp fallback = {}) const {
        return get<YTime::Timestamp>(Type::Timestamp, fallback);
    }
    // The text of a String or a Json variant respectively; empty for any other type.
    std::string_view getString() const { return text(Type::String); }
    std::string_view getJson() const { return text(Type::Json); }

    // Empty "" , null "null", bool "true"/"false", numbers in decimal, texts as they are,
    // a timestamp as seconds.nanoseconds.
    std::string toString() const;

    bool operator==(const YVariant& other) const {
        return type_ == other.type_ && value_ == other.value_;
    }

private:
    using Value = std::variant<std::monostate, bool, int32_t, uint32_t, int64_t, uint64_t, double,
                               std::string, YTime::Timestamp>;

    YVariant(Type type, Value value) : type_(type), value_(std::move(value)) {}

    template <typename T>
    T get(Type type, T fallback) const {
        return type_ == type ? std::get<T>(value_) : fallback;
    }
    std::string_view text(Type type) const {
        return type_ == type ? std::string_view(std::get<std::string>(value_)) : std::string_view();
    }

    Type type_ = Type::Empty;
    Value value_;
};

// Formats toString() as a string field (fill, alignment, width, precision apply).
template <>
struct fmt::formatter<YVariant> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const YVariant& value, FormatContext& ctx) const -> decltype(ctx.out()) {
        return fmt::formatter<std::string_view>::format(value.toString(), ctx);
    }
};
