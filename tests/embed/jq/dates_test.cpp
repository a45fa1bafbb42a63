// The job queue's dates: daemon timestamps as DateTimeImmutable objects, rounded to microseconds.
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "jq/jq_utils.h"

extern "C" {
#include <ext/date/php_date.h>
}

namespace {

std::string formatted(const YTime::Timestamp& time) {
    zval date;
    if (!NorvPHP::JQ::create_php_date_time_immutable(date, time))
        return "none";
    const timelib_time* parsed = php_date_obj_from_obj(Z_OBJ(date))->time;
    std::string out = fmt::format("{}.{:06d}", parsed->sse, parsed->us);
    zval_ptr_dtor(&date);
    return out;
}

TEST(JobQueueDates, NanosecondsRoundToTheNearestMicrosecondWithoutPassingTheLastSecond) {
    pallix_embed::Request request;
    struct Case {
        YTime::Timestamp time;
        const char* expected;
    } cases[] = {
        {{1700000000, 123456499}, "1700000000.123456"},
        {{1700000000, 123456500}, "1700000000.123457"},
        {{1700000000, 999999500}, "1700000001.000000"},
        // The last second there is: rounding up stays in it instead of wrapping to the first.
        {{INT64_MAX, 999999999}, "9223372036854775807.999999"},
        {{0, 0}, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatted(c.time), c.expected) << c.time.sec << "." << c.time.nsec;
}

}  // namespace
