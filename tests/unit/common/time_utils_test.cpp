/*
 * Checks the clocks, the timer and the timestamp arithmetic, then the Base64, process, host and
 * error-text helpers. Timestamps consist of seconds and nanoseconds; the arithmetic test turns
 * them into one 64-bit nanosecond count and compares that with plain integer results.
 */
#include "YTime.h"
#include "YUtils.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {
bool inRange(YTime::Timestamp t) { return t.nsec >= 0 && t.nsec <= 999999999; }
}  // namespace

TEST(YTime, ClocksGiveNormalisedReadingsAndMonotonicNeverGoesBack) {
    YTime::Timestamp previous = YTime::monotonicClock();
    for (int i = 0; i < 1000; ++i) {
        const YTime::Timestamp next = YTime::monotonicClock();
        ASSERT_TRUE(inRange(next));
        ASSERT_GE(YTime::toNanoseconds(next), YTime::toNanoseconds(previous));
        previous = next;
    }
    const YTime::Timestamp wall = YTime::now();
    EXPECT_TRUE(inRange(wall));
    EXPECT_NEAR(static_cast<double>(wall.sec), static_cast<double>(time(nullptr)), 2.0);
}

TEST(YTime, TimerMeasuresAtLeastTheSleepAndStopFreezes) {
    YTime::Timer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const YTime::Timestamp elapsed = timer.stop();
    EXPECT_TRUE(inRange(elapsed));
    // sleep_for blocks for at least the given time, so 20 ms is a firm lower bound, while an upper
    // one would depend on the load.
    EXPECT_GE(YTime::toMicroseconds(elapsed), 20000);
    EXPECT_EQ(timer.stop(), elapsed);

    // start() begins a new measurement, which without a sleep should stay far below the 20 ms of
    // the first.
    timer.start();
    EXPECT_LT(YTime::toNanoseconds(timer.stop()), YTime::toNanoseconds(elapsed));
}

TEST(YTime, ArithmeticIsExact) {
    struct Case {
        YTime::Timestamp a, b;
    };
    // Seconds and nanoseconds may both be negative, and their signs may differ, so carry and
    // borrow run in either direction. For {1, -600000000} plus {-1, -600000000} the seconds cancel
    // and the nanoseconds give -1200000000, which must still carry into the seconds.
    const Case cases[] = {
        {{5, 100}, {3, 200}},        {{3, 200}, {5, 100}},  {{0, 5}, {0, 10}},
        {{1, 999999999}, {0, 1}},    {{-2, -5}, {1, 7}},    {{10, 0}, {0, 999999999}},
        {{-1, -999999999}, {0, -1}}, {{0, 0}, {0, 0}},
        // Seconds that add up to zero still carry.
        {{0, 600000000}, {0, 600000000}}, {{0, -600000000}, {0, -600000000}},
        {{1, -600000000}, {-1, -600000000}},
    };
    for (const auto& c : cases) {
        const int64_t a = YTime::toNanoseconds(c.a), b = YTime::toNanoseconds(c.b);
        const YTime::Timestamp d = YTime::difference(c.a, c.b);
        const YTime::Timestamp s = YTime::sum(c.a, c.b);
        EXPECT_EQ(YTime::toNanoseconds(d), a - b) << c.a.sec << "." << c.a.nsec;
        EXPECT_EQ(YTime::toNanoseconds(s), a + b) << c.a.sec << "." << c.a.nsec;
        EXPECT_LT(std::abs(d.nsec), 1000000000);
        EXPECT_LT(std::abs(s.nsec), 1000000000);
    }
    // The parts differ by 2 and -100, so one second is borrowed: 1 and 1000000000 - 100 =
    // 999999900.
    EXPECT_EQ(YTime::difference({5, 100}, {3, 200}), (YTime::Timestamp{1, 999999900}));
    EXPECT_EQ(YTime::sum({1, 600000000}, {0, 500000000}), (YTime::Timestamp{2, 100000000}));
    // Call statistics add durations from zero.
    YTime::Timestamp total;
    // The sums run 0.6, 1.2, 1.8 and 2.4 s, with a carry into the seconds on the second and fourth
    // step.
    for (int i = 0; i < 4; ++i)
        total = YTime::sum(total, {0, 600000000});
    EXPECT_EQ(total, (YTime::Timestamp{2, 400000000}));
}

TEST(YUtils, Base64MatchesTheStandardVectorsBothWays) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe\x80", 4), "AP/+gA=="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(YUtils::base64Encode(plain.data(), plain.size()), encoded) << encoded;
        EXPECT_EQ(YUtils::base64Decode(encoded), plain) << encoded;
    }
    // Missing or misplaced padding, a foreign character, data after the padding and a trailing
    // newline all give nullopt, not a partly decoded text.
    for (const char* malformed : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Z=g=", "Zm9v\n"})
        EXPECT_EQ(YUtils::base64Decode(malformed), std::nullopt) << malformed;
}

TEST(YUtils, ProcessThreadAndHost) {
    EXPECT_EQ(YUtils::get_pid(), getpid());
    EXPECT_EQ(YUtils::get_tid(), getpid());  // the main thread's id is the process id
    pid_t other = 0;
    std::thread([&] { other = YUtils::get_tid(); }).join();
    EXPECT_NE(other, YUtils::get_tid());
    EXPECT_GT(other, 0);

    // One byte is held back from gethostname, so the zeroed buffer stays terminated even if the
    // name is cut.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
    EXPECT_EQ(YUtils::getHostname(), name);
}

TEST(YUtils, StrerrorGivesTheTextOptionallyWithContext) {
    EXPECT_EQ(YUtils::strerror(ENOENT, nullptr), "No such file or directory");
    EXPECT_EQ(YUtils::strerror(EACCES, "open"), "open: Permission denied");
    EXPECT_FALSE(YUtils::strerror(123456, nullptr).empty());
}
