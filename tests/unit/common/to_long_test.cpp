// The decimal number of a text, with its ok flag and its saturation.
#include <gtest/gtest.h>

#include <cstdint>

#include "YUtils.h"

TEST(ToLong, DecimalNumbersWithWhiteSpaceSignAndSaturation) {
    // "12a" yields the 12 read so far with ok false. INT64_MAX itself is accepted; one more gives
    // the same value, and only the flag tells the two apart.
    const struct {
        const char* text;
        int64_t value;
        bool ok;
    } cases[] = {
        {"", 0, false},
        {"   ", 0, false},
        {"-", 0, false},
        {"42", 42, true},
        {"  +7", 7, true},
        {"-12", -12, true},
        {"12a", 12, false},
        {"9223372036854775807", INT64_MAX, true},
        {"9223372036854775808", INT64_MAX, false},
        {"-9223372036854775808", INT64_MIN, true},
        {"-9223372036854775809", INT64_MIN, false},
        {"99999999999999999999", INT64_MAX, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so a call that does not set it fails.
        bool ok = !c.ok;
        EXPECT_EQ(YUtils::to_long(c.text, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    EXPECT_EQ(YUtils::to_long("5"), 5);  // without a flag
}
