/*
 * Parses JSON text into a tree and reads it through light views. Document owns the tree; Value,
 * Array and Object hold only a pointer into it, so they and the texts they return must not outlive
 * it. A missing member, a wrong type or a failed parse gives an empty view or the fallback, so
 * lookups can be chained without a test at each step.
 */
#include "YJson.h"

#include <exception>

#include <nlohmann/json.hpp>

namespace YJson {

namespace {

using json = nlohmann::json;

// Thrown by the parse callback to stop at the first value nested too deep.
struct TooDeep {};

}  // namespace

bool Value::is_null() const { return node_ && node_->is_null(); }
bool Value::is_bool() const { return node_ && node_->is_boolean(); }
bool Value::is_number() const { return node_ && node_->is_number(); }
bool Value::is_integer() const { return node_ && node_->is_number_integer(); }
bool Value::is_string() const { return node_ && node_->is_string(); }
bool Value::is_array() const { return node_ && node_->is_array(); }
bool Value::is_object() const { return node_ && node_->is_object(); }

// The parser stores integers without a minus sign as unsigned, so -5 is found here and 5 only by
// unsigned_value().
std::optional<int64_t> Value::signed_value() const {
    // The signed-integer pointer also answers for unsigned numbers: test those first.
    if (!node_ || node_->is_number_unsigned())
        return std::nullopt;
    if (const auto* value = node_->get_ptr<const json::number_integer_t*>())
        return *value;
    return std::nullopt;
}

// The library's typed pointer is null for any other kind of number, so a negative one gives no
// value and is not wrapped.
std::optional<uint64_t> Value::unsigned_value() const {
    if (const auto* value = node_ ? node_->get_ptr<const json::number_unsigned_t*>() : nullptr)
        return *value;
    return std::nullopt;
}

// Tries the three number kinds in turn. Integers beyond 2^53 may be rounded, as a double has no
// room for all their digits.
double Value::to_double(double fallback) const {
    if (const auto value = signed_value())
        return static_cast<double>(*value);
    if (const auto value = unsigned_value())
        return static_cast<double>(*value);
    if (const auto* value = node_ ? node_->get_ptr<const json::number_float_t*>() : nullptr)
        return *value;
    return fallback;
}

bool Value::to_bool(bool fallback) const {
    if (const auto* value = node_ ? node_->get_ptr<const json::boolean_t*>() : nullptr)
        return *value;
    return fallback;
}

std::string_view Value::to_string(std::string_view fallback) const {
    if (const auto* value = node_ ? node_->get_ptr<const json::string_t*>() : nullptr)
        return *value;
    return fallback;
}

std::string Value::to_json() const {
    if (!node_)
        return {};
    try {
        // Parsed strings are valid UTF-8; replacing keeps dump() from throwing in any case.
        return node_->dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception&) {
        return {};
    }
}

// A value of another type becomes an array or object without a node, which has size 0 and finds
// nothing.
Array Value::to_array() const { return Array(is_array() ? node_ : nullptr); }
Object Value::to_object() const { return Object(is_object() ? node_ : nullptr); }

size_t Array::size() const { return node_ ? node_->size() : 0; }

Value Array::operator[](size_t index) const {
    // The library does not check the index of a constant array, so it has to be tested here.
    if (!node_ || index >= node_->size())
        return Value();
    return Value(&(*node_)[index]);
}

size_t Object::size() const { return node_ ? node_->size() : 0; }

Value Object::get(std::string_view key) const {
    if (!node_)
        return Value();
    const auto& members = node_->get_ref<const json::object_t&>();
    const auto found = members.find(key);
    return found == members.end() ? Value() : Value(&found->second);
}

std::vector<Object::Member> Object::members() const {
    std::vector<Member> result;
    if (!node_)
        return result;
    result.reserve(node_->size());
    // The library keeps members sorted by key, so they come in that order and not in the order of
    // the text.
    for (const auto& [key, value] : node_->get_ref<const json::object_t&>())
        result.push_back({key, Value(&value)});
    return result;
}

Document::Document() : error_("empty document") {}

Document::Document(std::string_view text) {
    // The callback runs during the parse, so text nested too deep is given up before the whole
    // tree is built. Returning true keeps each value.
    const json::parser_callback_t limit_depth = [](int depth, json::parse_event_t, json&) {
        if (depth > kMaxDepth)
            throw TooDeep{};
        return true;
    };
    try {
        root_ = std::make_unique<json>(json::parse(text.begin(), text.end(), limit_depth));
    } catch (const TooDeep&) {
        error_ = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    } catch (const std::exception& e) {
        error_ = e.what();
    }
}

// Defaulted here because deleting the tree needs the complete json type.
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Value Document::root() const { return Value(root_.get()); }

}  // namespace YJson
