#include "core/norvphp_super_globals.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Case {
    std::string_view letters;
    uint64_t mask;
};

TEST(SuperGlobals, LettersSelectTheirBits) {
    const Case cases[] = {
        {"SRC", 25},       // the setting's default
        {"sgp", 7},        // case-insensitive
        {"S, C", 17},      // comma and blank are skipped
        {"", 0},
        {"xyz", 0},        // no letter of the table
        {"F", 64},
        {"SGPRCEF", 127},
        {"SS", 1},         // a repeated letter selects its bit once
    };
    for (const Case& c : cases)
        EXPECT_EQ(NorvPHP::parse_super_globals(c.letters.data(), c.letters.size()), c.mask)
            << '"' << c.letters << '"';
}

TEST(SuperGlobals, StopsAtTheGivenLengthNotAtZeroBytes) {
    const char text[] = {'S', '\0', 'G', 'P'};
    EXPECT_EQ(NorvPHP::parse_super_globals(text, 3), 1u | 2u);
}

}  // namespace
