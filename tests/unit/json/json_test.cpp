/*
 * Parses JSON text into a Document and reads it through Value and its array and object views. A
 * parse failure shows up as an absent root and an error text, and a conversion that does not fit
 * yields a fallback or an empty optional, so callers can chain lookups without checking each step.
 * The views refer to the document's storage, so the tests keep each document in a named variable
 * while they read from it.
 */
#include "YJson.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using YJson::Document;
using YJson::Value;

// The three answers must agree for each text: a valid document has a root and no error, an invalid
// one has an error and no root. Blanks around the value are allowed, a second value after it is
// not.
TEST(YJsonDocument, ValidOnlyForOneCompleteValue) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"[]", true},
        {" {\"a\": [1, 2.5, \"x\", null, true]} ", true},
        {"42", true},
        {"\"text\"", true},
        {"", false},
        {"[1, 2", false},
        {"[1] [2]", false},
        {"{'a': 1}", false},
        {"[1,]", false},
        {"\"\xff\"", false},  // not UTF-8
        {"[NaN]", false},
    };
    for (const auto& c : cases) {
        const Document document(c.text);
        EXPECT_EQ(document.valid(), c.valid) << c.text;
        EXPECT_EQ(document.root().exists(), c.valid) << c.text;
        EXPECT_EQ(document.error().empty(), c.valid) << c.text;
    }
    // A document made from no text counts as invalid, like one made from an empty string.
    EXPECT_FALSE(Document().valid());
}

TEST(YJsonDocument, DeepNestingIsRefusedNotFollowed) {
    const auto nested = [](int depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The limit itself is still accepted; only deeper nesting fails.
    EXPECT_TRUE(Document(nested(Document::kMaxDepth)).valid());
    // A parser or a destructor that recursed once per level could exhaust the stack at 200000
    // levels, so the refusal has to come as an ordinary error.
    const Document deep(nested(200000));
    EXPECT_FALSE(deep.valid());
    EXPECT_NE(deep.error().find("nested deeper"), std::string::npos) << deep.error();
}

TEST(YJsonValue, TypeTestsAgreeWithTheText) {
    struct Case {
        std::string text;
        bool null, boolean, number, integer, string, array, object;
    };
    // Whether a number is an integer depends on its spelling and size: 2.0 and 1e3 are whole but
    // written as doubles, and 18446744073709551615 is the last value that fits in 64 bits.
    const std::vector<Case> cases = {
        {"null", 1, 0, 0, 0, 0, 0, 0},
        {"false", 0, 1, 0, 0, 0, 0, 0},
        {"-3", 0, 0, 1, 1, 0, 0, 0},
        {"18446744073709551615", 0, 0, 1, 1, 0, 0, 0},
        {"18446744073709551616", 0, 0, 1, 0, 0, 0, 0},  // beyond 64 bits: a double
        {"2.0", 0, 0, 1, 0, 0, 0, 0},
        {"1e3", 0, 0, 1, 0, 0, 0, 0},
        {"\"7\"", 0, 0, 0, 0, 1, 0, 0},
        {"[]", 0, 0, 0, 0, 0, 1, 0},
        {"{}", 0, 0, 0, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        const Document document(c.text);
        const Value v = document.root();
        EXPECT_EQ(v.is_null(), c.null) << c.text;
        EXPECT_EQ(v.is_bool(), c.boolean) << c.text;
        EXPECT_EQ(v.is_number(), c.number) << c.text;
        EXPECT_EQ(v.is_integer(), c.integer) << c.text;
        EXPECT_EQ(v.is_string(), c.string) << c.text;
        EXPECT_EQ(v.is_array(), c.array) << c.text;
        EXPECT_EQ(v.is_object(), c.object) << c.text;
    }
    // An absent value is not the same as a JSON null: it answers no to each type test, is_null()
    // included.
    const Value absent;
    EXPECT_FALSE(absent.exists() || absent.is_null() || absent.is_number() || absent.is_object());
}

TEST(YJsonValue, IntegersConvertOnlyWithinTheTargetRange) {
    struct Case {
        std::string text;
        std::optional<int32_t> i32;
        std::optional<uint32_t> u32;
        std::optional<int64_t> i64;
        std::optional<uint64_t> u64;
    };
    // The rows sit on both sides of each type's limits, so a conversion that wrapped or truncated
    // would be caught: 4294967296 cut to 32 bits would read as 0. Doubles such as 3.0, strings and
    // booleans are refused outright.
    const std::vector<Case> cases = {
        {"0", 0, 0u, 0, 0u},
        {"-1", -1, std::nullopt, -1, std::nullopt},
        {"2147483647", INT32_MAX, 2147483647u, INT32_MAX, 2147483647u},
        {"2147483648", std::nullopt, 2147483648u, 2147483648LL, 2147483648u},
        {"-2147483648", INT32_MIN, std::nullopt, INT32_MIN, std::nullopt},
        {"-2147483649", std::nullopt, std::nullopt, -2147483649LL, std::nullopt},
        {"4294967296", std::nullopt, std::nullopt, 4294967296LL, 4294967296u},
        {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt, 9223372036854775808u},
        {"-9223372036854775808", std::nullopt, std::nullopt, INT64_MIN, std::nullopt},
        {"1.5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"3.0", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"\"5\"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const Document document(c.text);
        const Value v = document.root();
        EXPECT_EQ(v.to_integer<int32_t>(), c.i32) << c.text;
        EXPECT_EQ(v.to_integer<uint32_t>(), c.u32) << c.text;
        EXPECT_EQ(v.to_integer<int64_t>(), c.i64) << c.text;
        EXPECT_EQ(v.to_integer<uint64_t>(), c.u64) << c.text;
    }
}

TEST(YJsonValue, OtherConversionsFallBackOnAnotherType) {
    const Document document(R"({"d": 1.25, "i": -4, "u": 18446744073709551615, "s": "abc",
                               "b": true, "n": null, "a": [1, "x"]})");
    const auto object = document.root().to_object();
    EXPECT_DOUBLE_EQ(object["d"].to_double(), 1.25);
    EXPECT_DOUBLE_EQ(object["i"].to_double(), -4.0);
    // A double cannot hold 2^64 - 1 exactly; both sides round to 2^64 and so compare equal.
    EXPECT_DOUBLE_EQ(object["u"].to_double(), 18446744073709551615.0);
    EXPECT_DOUBLE_EQ(object["s"].to_double(9.5), 9.5);
    EXPECT_EQ(object["s"].to_string(), "abc");
    EXPECT_EQ(object["d"].to_string("none"), "none");
    EXPECT_TRUE(object["b"].to_bool());
    // Null is not taken for false: the caller's fallback is returned.
    EXPECT_TRUE(object["n"].to_bool(true));
    EXPECT_EQ(object["i"].to_json(), "-4");
    EXPECT_EQ(object["d"].to_json(), "1.25");
    EXPECT_EQ(object["a"].to_json(), "[1,\"x\"]");
    EXPECT_EQ(object["missing"].to_json(), "");
    // A view of the wrong kind is empty, not an error.
    EXPECT_TRUE(object["s"].to_array().empty());
    // An array seen as an object has no members, so its index 0 does not turn into a key "0".
    EXPECT_FALSE(object["a"].to_object().contains("0"));
}

TEST(YJsonContainers, ArraysAndObjectsAreWalkedInOrder) {
    // The keys are out of order and "a" occurs twice, to show what the walk does with both.
    const Document document(R"({"list": [10, "x", {"k": 1}], "b": 2, "a": 1, "a": 3})");
    const auto root = document.root().to_object();
    EXPECT_TRUE(root.contains("list"));
    EXPECT_FALSE(root.contains("lis"));
    EXPECT_FALSE(root.get("zz").exists());

    const auto list = root["list"].to_array();
    ASSERT_EQ(list.size(), 3u);
    std::vector<std::string> seen;
    for (const Value element : list)
        seen.push_back(element.to_json());
    EXPECT_EQ(seen, (std::vector<std::string>{"10", "\"x\"", "{\"k\":1}"}));
    // An index past the end, here 3 in a list of three, gives an absent value.
    EXPECT_FALSE(list[3].exists());
    EXPECT_EQ(list[2].to_object()["k"].to_integer<int>(), 1);

    std::vector<std::string> keys;
    // Two characters of each value are enough to tell them apart; the list [10,"x",...] becomes
    // "[1".
    for (const auto& member : root.members())
        keys.push_back(std::string(member.key) + "=" + member.value.to_json().substr(0, 2));
    // Members come sorted by key, not in the order of the text, and the last "a" wins.
    EXPECT_EQ(keys, (std::vector<std::string>{"a=3", "b=2", "list=[1"}));
}

TEST(YJsonDocument, ViewsSurviveAMoveOfTheirDocument) {
    Document first(R"(["kept"])");
    const Value element = first.root().to_array()[0];
    // The move has to hand over the storage itself. If it copied the values to a new place, the
    // element taken before would point at freed or emptied memory.
    Document second = std::move(first);
    EXPECT_EQ(element.to_string(), "kept");
    EXPECT_TRUE(second.valid());
}
