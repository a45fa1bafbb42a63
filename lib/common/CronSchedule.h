#pragma once
// A parsed cron expression: five fields (minute, hour, day of month, month, day of week), each
// "*", a number, a name (months jan-dec, days sun-sat), a range "a-b", a step "/n" on "*" or a
// range, or a comma-separated list of these. With shortcuts allowed, "@yearly", "@annually",
// "@monthly", "@weekly", "@daily", "@midnight" and "@hourly" stand for their five fields.
#include <bitset>
#include <optional>
#include <string>

class CronSchedule {
public:
    CronSchedule(std::string expression, bool allow_shortcuts);

    bool valid() const { return valid_; }
    // Why the expression is not valid; empty when it is.
    const std::string& error() const { return error_; }
    const std::string& expression() const { return expression_; }

    // The next minute strictly after `after` (seconds since the epoch, UTC) that the schedule
    // names; none for an invalid schedule or when no such minute exists within five years.
    std::optional<long long> next_after(long long after) const;

    bool operator==(const CronSchedule&) const = default;

private:
    bool parse(const std::string& fields);

    std::string expression_;
    bool valid_ = false;
    std::string error_;
    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> days_;     // 1 to 31
    std::bitset<13> months_;   // 1 to 12
    std::bitset<7> weekdays_;  // 0 (Sunday) to 6
    bool any_day_ = true;
    bool any_weekday_ = true;
};
