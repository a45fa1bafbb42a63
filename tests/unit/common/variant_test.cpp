/*
 * Checks a variant that holds one typed value, and the exception class that carries a message, a
 * text and a code. The way a variant is constructed fixes its type; getters, equality, moves and
 * formatting are then tested against that type. Reading a value as another type gives a default
 * instead of a conversion.
 */
#include "YVariant.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "YException.h"

using Type = YVariant::Type;

TEST(YVariant, EachConstructorGivesItsTypeCodeAndText) {
    struct Case {
        YVariant value;
        // Written as a bare number, so that reordering the enumerators of Type is noticed; the
        // cache tests use the same codes as tags in the file.
        uint8_t code;
        std::string text;
    };
    // Lengths given apart from the text decide where it ends: three bytes keep the zero in "a\0b",
    // and two cut "{}xx" to "{}". A timestamp pads its nanoseconds to nine digits, 5 becoming
    // 000000005.
    const std::vector<Case> cases = {
        {YVariant(), 0, ""},
        {YVariant::createNull(), 1, "null"},
        {YVariant(true), 2, "true"},
        {YVariant(false), 2, "false"},
        {YVariant(int32_t{-7}), 3, "-7"},
        {YVariant(std::numeric_limits<uint32_t>::max()), 4, "4294967295"},
        {YVariant(std::numeric_limits<int64_t>::min()), 5, "-9223372036854775808"},
        {YVariant(std::numeric_limits<uint64_t>::max()), 6, "18446744073709551615"},
        {YVariant(0.1), 7, "0.1"},
        {YVariant("text"), 8, "text"},
        {YVariant("a\0b", 3), 8, std::string("a\0b", 3)},
        {YVariant(std::string("owned")), 8, "owned"},
        {YVariant::createJson("[1,2]"), 9, "[1,2]"},
        {YVariant::createJson("{}xx", 2), 9, "{}"},
        {YVariant(YTime::Timestamp{1700000000, 5}), 10, "1700000000.000000005"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<uint8_t>(c.value.type()), c.code) << c.text;
        EXPECT_EQ(c.value.toString(), c.text);
        EXPECT_EQ(c.value, YVariant(c.value)) << "copy of " << c.text;
    }
}

TEST(YVariant, GettersGiveTheValueOnlyForTheirOwnType) {
    const YVariant number(int64_t{42});
    EXPECT_EQ(number.getInt64(), 42);
    // 42 would fit into an int32_t, yet the caller's default comes back: a getter does not
    // convert.
    EXPECT_EQ(number.getInt32(-1), -1);
    EXPECT_EQ(number.getDouble(1.5), 1.5);
    EXPECT_TRUE(number.getString().empty());

    EXPECT_EQ(YVariant(2.5).getDouble(), 2.5);
    EXPECT_TRUE(YVariant(true).getBool());
    EXPECT_EQ(YVariant(uint64_t{7}).getUInt64(), 7u);
    EXPECT_EQ(YVariant(uint32_t{8}).getUInt32(), 8u);
    EXPECT_EQ(YVariant(YTime::Timestamp{3, 4}).getTimestamp(), (YTime::Timestamp{3, 4}));

    const YVariant json = YVariant::createJson("[]");
    EXPECT_EQ(json.getJson(), "[]");
    EXPECT_TRUE(json.getString().empty());
    EXPECT_EQ(YVariant("s").getString(), "s");
    EXPECT_TRUE(YVariant("s").getJson().empty());
}

TEST(YVariant, EqualityNeedsSameTypeAndValue) {
    EXPECT_EQ(YVariant("x"), YVariant(std::string_view("x")));
    EXPECT_NE(YVariant("x"), YVariant::createJson("x"));
    EXPECT_NE(YVariant(int32_t{1}), YVariant(int64_t{1}));
    EXPECT_NE(YVariant(int64_t{1}), YVariant(int64_t{2}));
    // Empty and null are separate types, codes 0 and 1.
    EXPECT_NE(YVariant(), YVariant::createNull());
    EXPECT_EQ(YVariant(), YVariant());
}

TEST(YVariant, MoveLeavesTheSourceEmpty) {
    YVariant source("a long enough text to live on the heap, not in the small buffer");
    // Copied before the move, to have something to compare the moved value with.
    const YVariant copy = source;
    YVariant target(std::move(source));
    EXPECT_EQ(target, copy);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)

    YVariant assigned(int64_t{1});
    assigned = std::move(target);
    EXPECT_EQ(assigned, copy);
    EXPECT_TRUE(target.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(YVariant, FormatterTreatsTheTextAsAStringField) {
    EXPECT_EQ(fmt::format("[{}]", YVariant(int64_t{12})), "[12]");
    EXPECT_EQ(fmt::format("[{:>6}]", YVariant("ab")), "[    ab]");
    // Precision 2 cuts [1,2] to its first two characters, then asterisks fill it to width 5 inside
    // the outer brackets.
    EXPECT_EQ(fmt::format("[{:*<5.2}]", YVariant::createJson("[1,2]")), "[[1***]");
    EXPECT_EQ(fmt::format("[{:3}]", YVariant()), "[   ]");
}

TEST(YException, CarriesMessageTextAndCode) {
    try {
        throw YException("connection failed", "timeout", 9);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "connection failed");
        // A cast to a reference throws std::bad_cast if the caught object is of another type, so
        // the test cannot go on with a wrong one.
        const auto& y = dynamic_cast<const YException&>(error);
        EXPECT_EQ(y.text(), "timeout");
        EXPECT_EQ(y.code(), 9);
    }
    const YException plain("message only");
    EXPECT_TRUE(plain.text().empty());
    EXPECT_EQ(plain.code(), 0);
}
