/*
 * Checks two parsers with tables of cases: CronSchedule, which finds the next run time of a cron
 * expression, and YUtils::CmdLine, which splits a command line into words. Each has one table of
 * accepted input with its exact result and one of refused input with its exact error. The wording
 * of the messages is therefore part of what is tested, and changing it means changing these
 * tables.
 */
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CronSchedule.h"
#include "YUtils.h"

namespace {

// Takes the date as people write it and shifts it to what std::tm expects: January 2024 becomes
// tm_year 124 and tm_mon 0. timegm reads the fields as UTC, where mktime would apply the machine's
// time zone.
long long utc(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return static_cast<long long>(timegm(&tm));
}

}  // namespace

TEST(CronSchedule, ValidExpressionsKeepTheirTextAndNameTheirNextMinute) {
    struct Case {
        const char* expression;
        long long after;
        long long next;
    };
    const long long start = utc(2024, 1, 31, 10, 30);  // a Wednesday
    const std::vector<Case> cases = {
        {"* * * * *", start, utc(2024, 1, 31, 10, 31)},
        {"*/15 * * * *", start, utc(2024, 1, 31, 10, 45)},
        {"5 */6 * * *", start, utc(2024, 1, 31, 12, 5)},
        {"0 9-17/4 * * mon-fri", start, utc(2024, 1, 31, 13, 0)},
        {"0 0 1 feb *", start, utc(2024, 2, 1, 0, 0)},
        {"0 0 29 2 *", start, utc(2024, 2, 29, 0, 0)},
        {"0 12 * * 7", start, utc(2024, 2, 4, 12, 0)},       // 7 is Sunday
        {"0 0 13 * FRI", start, utc(2024, 2, 2, 0, 0)},       // day or weekday
        {"1,2,3 10 31 1 *", start, utc(2025, 1, 31, 10, 1)},
        {"@hourly", start, utc(2024, 1, 31, 11, 0)},
        {"@DAILY", start, utc(2024, 2, 1, 0, 0)},
    };
    for (const Case& c : cases) {
        CronSchedule cron(c.expression, true);
        ASSERT_TRUE(cron.valid()) << c.expression << ": " << cron.error();
        EXPECT_TRUE(cron.error().empty());
        // The text comes back as given: "@DAILY" is recognised despite its capitals but is not
        // rewritten.
        EXPECT_EQ(cron.expression(), c.expression);
        EXPECT_EQ(cron.next_after(c.after), c.next) << c.expression;
    }
}

TEST(CronSchedule, InvalidExpressionsSayWhy) {
    struct Case {
        const char* expression;
        bool shortcuts;
        const char* error;
    };
    // With shortcuts off, "@hourly" is read as an ordinary expression, so the error is about its
    // single field and not about an unknown shortcut.
    const std::vector<Case> cases = {
        {"", true, "A cron expression has 5 fields, '' has 0"},
        {"* * * *", true, "A cron expression has 5 fields, '* * * *' has 4"},
        {"60 * * * *", true, "minute value 60 out of range 0-59"},
        {"* 24 * * *", true, "hour value 24 out of range 0-23"},
        {"* * 0 * *", true, "day of month value 0 out of range 1-31"},
        {"* * * 13 *", true, "month value 13 out of range 1-12"},
        {"* * * foo *", true, "Invalid month value 'foo'"},
        {"* * * * 8", true, "day of week value 8 out of range 0-7"},
        {"*/0 * * * *", true, "Invalid step '0' in minute field"},
        {"5-1 * * * *", true, "Invalid range '5-1' in minute field"},
        {"1,,2 * * * *", true, "Empty item in minute field '1,,2'"},
        {"1x * * * *", true, "Invalid minute value '1x'"},
        {"@often", true, "Unknown cron shortcut '@often'"},
        {"@hourly", false, "A cron expression has 5 fields, '@hourly' has 1"},
    };
    for (const Case& c : cases) {
        CronSchedule cron(c.expression, c.shortcuts);
        EXPECT_FALSE(cron.valid()) << c.expression;
        EXPECT_EQ(cron.error(), c.error) << c.expression;
        EXPECT_EQ(cron.expression(), c.expression);
        EXPECT_EQ(cron.next_after(0), std::nullopt);
    }
}

TEST(CmdLine, SplitsWordsAsAShellWould) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // No variables are expanded, so $d stays as it is. Within double quotes a backslash escapes a
    // quote or another backslash but is kept before n; outside quotes it makes the following space
    // part of the word. Adjacent pieces join, so a''b gives ab, while a lone "" still counts as an
    // empty word.
    const std::vector<Case> cases = {
        {"php /srv/job.php --now", {"php", "/srv/job.php", "--now"}},
        {"  echo   'a  b' \"c $d\"  ", {"echo", "a  b", "c $d"}},
        {R"(printf "q\"uote\\ \n" x\ y)", {"printf", "q\"uote\\ \\n", "x y"}},
        {"a''b \"\"", {"ab", ""}},
    };
    for (const Case& c : cases) {
        YUtils::CmdLine line(c.text);
        EXPECT_TRUE(line.success()) << c.text;
        EXPECT_FALSE(line.error().has_value());
        EXPECT_EQ(line.words(), c.words) << c.text;
    }
}

TEST(CmdLine, RefusesUnfinishedOrEmptyLines) {
    // A blank line is an error, not a successful split into no words.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"echo 'open", "Unterminated single quote in command line"},
        {"echo \"open", "Unterminated double quote in command line"},
        {"echo \\", "Trailing backslash in command line"},
        {"   ", "Empty command line"},
        {"", "Empty command line"},
    };
    for (auto [text, error] : cases) {
        YUtils::CmdLine line(text);
        EXPECT_FALSE(line.success()) << text;
        EXPECT_EQ(line.error(), std::optional<std::string>(error)) << text;
    }
}
