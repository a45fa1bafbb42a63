/*
 * Checks how round-trip durations are printed and averaged, and which seconds and nanoseconds
 * pairs count as valid.
 */
#include "config/lib/norvphp_info_round_trip.h"

#include <gtest/gtest.h>

namespace RT = Pallix::RoundTrip;

TEST(RoundTrip, TextBySize) {
    // The unit changes at half of the next one: 500000 ns prints as 0.500 ms, 499999 ns still in
    // µs.
    const std::pair<RT::Duration, const char*> cases[] = {
        {{1, 500000000}, "1.500 s"},   {{0, 999999999}, "1000.000 ms"}, {{0, 500000}, "0.500 ms"},
        {{0, 499999}, "499.999 µs"}, {{0, 500}, "0.500 µs"},          {{0, 499}, "499 ns"},
    };
    for (const auto& [d, text] : cases)
        EXPECT_EQ(RT::text(d), text);
}

TEST(RoundTrip, AveragesCallByCall) {
    const RT::Duration ping{0, 2000000}, uuid{0, 4000000}, id{0, 6000000};
    // Each step halves the running value with the new one: (2+4)/2 = 3, then (3+6)/2 = 4.5 ms, not
    // the mean of 4.
    EXPECT_EQ(RT::text(RT::average(RT::average(ping, uuid), id)), "4.500 ms");
    EXPECT_EQ(RT::average({1, 0}, {2, 0}), (RT::Duration{1, 500000000}));
    // The nanoseconds add up to 1.8 s and must carry: 4.8 s / 2 = 2.4 s.
    EXPECT_EQ(RT::average({1, 900000000}, {2, 900000000}), (RT::Duration{2, 400000000}));
    EXPECT_EQ(RT::average({-1, 0}, {0, 0}), (RT::Duration{0, -500000000}));
}

TEST(RoundTrip, AnInvalidDurationGivesWayToTheOther) {
    const RT::Duration valid{0, 7}, bad_range{0, 1000000000}, opposite_signs{1, -5};
    EXPECT_FALSE(RT::valid(bad_range));
    EXPECT_FALSE(RT::valid(opposite_signs));
    EXPECT_TRUE(RT::valid({-2, 0}));
    EXPECT_EQ(RT::average(bad_range, valid), valid);
    EXPECT_EQ(RT::average(valid, opposite_signs), valid);
}
