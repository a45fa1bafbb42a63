/*
 * Builds, moves and prints typed values. The type code and the stored alternative must always
 * change together, because the getters pick the alternative by the code alone.
 */
#include "YVariant.h"

// Null stores the same monostate as Empty; only the type code tells them apart.
YVariant YVariant::createNull() { return YVariant(Type::Null, std::monostate{}); }

YVariant YVariant::createJson(std::string_view text) {
    return YVariant(Type::Json, std::string(text));
}

YVariant::YVariant(YVariant&& other) noexcept
    : type_(other.type_), value_(std::move(other.value_)) {
    // Moving a std::variant leaves its old alternative in place, so the source is reset by hand to
    // match its Empty code.
    other.type_ = Type::Empty;
    other.value_ = std::monostate{};
}

YVariant& YVariant::operator=(YVariant&& other) noexcept {
    if (this != &other) {
        type_ = other.type_;
        value_ = std::move(other.value_);
        other.type_ = Type::Empty;
        other.value_ = std::monostate{};
    }
    return *this;
}

std::string YVariant::toString() const {
    switch (type_) {
    case Type::Empty:
        return {};
    case Type::Null:
        return "null";
    case Type::Bool:
        return std::get<bool>(value_) ? "true" : "false";
    case Type::String:
    case Type::Json:
        return std::get<std::string>(value_);
    case Type::Timestamp: {
        const auto& t = std::get<YTime::Timestamp>(value_);
        // Nanoseconds are padded to nine digits: 3 s and 50 ns print as 3.000000050, not 3.50.
        return fmt::format("{}.{:09d}", t.sec, t.nsec);
    }
    case Type::Int32:
        return fmt::format("{}", std::get<int32_t>(value_));
    case Type::UInt32:
        return fmt::format("{}", std::get<uint32_t>(value_));
    case Type::Int64:
        return fmt::format("{}", std::get<int64_t>(value_));
    case Type::UInt64:
        return fmt::format("{}", std::get<uint64_t>(value_));
    case Type::Double:
        return fmt::format("{}", std::get<double>(value_));
    }
    return {};
}
