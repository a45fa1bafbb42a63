/*
 * Turns a cron expression into one bit set per field and searches those sets for the next matching
 * minute in UTC. The constructor expands a shortcut if allowed, then parse splits the text and
 * parse_field fills each set, using parse_value for single numbers and names. The first failure
 * leaves its text in error_ and the schedule invalid, and next_after then returns nothing. The
 * search steps by minutes but jumps over months and hours that cannot match.
 */
#include "CronSchedule.h"

#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace {

// The inclusive range that a field's values must lie in, with the name used in error texts.
struct Field {
    const char* name;
    int low;
    int high;
    const char* const* names;  // indexed from `low`; null when the field has no names
};

constexpr const char* kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// In the order of the expression's fields; parse pairs them by index.
constexpr std::array<Field, 5> kFields = {{
    {"minute", 0, 59, nullptr},
    {"hour", 0, 23, nullptr},
    {"day of month", 1, 31, nullptr},
    {"month", 1, 12, kMonthNames},
    {"day of week", 0, 7, kDayNames},  // 7 is Sunday as well
}};

constexpr std::pair<std::string_view, std::string_view> kShortcuts[] = {
    {"@yearly", "0 0 1 1 *"},  {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"},  {"@daily", "0 0 * * *"},    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One value of a field: a number or, where the field has them, a three-letter name.
bool parse_value(std::string_view text, const Field& field, int& out, std::string& error) {
    // Only a leading digit starts a number, so "-5" is refused rather than read as negative.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec != std::errc() || end != text.data() + text.size()) {
            error = fmt::format("Invalid {} value '{}'", field.name, text);
            return false;
        }
        if (out < field.low || out > field.high) {
            error = fmt::format("{} value {} out of range {}-{}", field.name, out, field.low, field.high);
            return false;
        }
        return true;
    }
    if (field.names != nullptr) {
        const std::string name = lower(text);
        // The day field reaches 7 but has seven names, so one is taken off: 7 - 0 + 1 - 1 = 7.
        // Otherwise the loop would read past the name table. Months give 12 - 1 + 1 = 12.
        const int count = field.high - field.low + 1 - (field.high == 7 ? 1 : 0);
        for (int i = 0; i < count; ++i)
            if (name == field.names[i]) {
                // Names count from the field's low end: "feb" is index 1, and 1 + 1 gives month 2.
                out = field.low + i;
                return true;
            }
    }
    error = fmt::format("Invalid {} value '{}'", field.name, text);
    return false;
}

// Sets the bits that one field text names; false with an error text otherwise.
template <size_t N>
bool parse_field(std::string_view text, const Field& field, std::bitset<N>& bits, std::string& error) {
    size_t start = 0;
    // Running up to and including text.size() gives a trailing comma its empty item, so "1," is an
    // error; after the last item start is size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (item.empty()) {
            error = fmt::format("Empty item in {} field '{}'", field.name, text);
            return false;
        }
        int step = 1;
        if (size_t slash = item.find('/'); slash != std::string_view::npos) {
            std::string_view step_text = item.substr(slash + 1);
            auto [end, ec] = std::from_chars(step_text.data(), step_text.data() + step_text.size(), step);
            if (step_text.empty() || ec != std::errc() || end != step_text.data() + step_text.size() ||
                step < 1) {
                error = fmt::format("Invalid step '{}' in {} field", step_text, field.name);
                return false;
            }
            item = item.substr(0, slash);
        }
        int low = field.low;
        int high = field.high;
        if (item != "*") {
            size_t dash = item.find('-');
            if (!parse_value(item.substr(0, dash), field, low, error))
                return false;
            // A single value is a range of one unless a dash or a step widens it.
            high = low;
            if (dash != std::string_view::npos && !parse_value(item.substr(dash + 1), field, high, error))
                return false;
            // Ranges do not wrap: "sat-sun" is 6 to 0 and fails, while "sat-7" works.
            if (high < low) {
                error = fmt::format("Invalid range '{}' in {} field", item, field.name);
                return false;
            }
            // "5/10" runs from 5 to the end of the field.
            if (dash == std::string_view::npos && step > 1)
                high = field.high;
        }
        // Day 7 is stored in bit 0, so "5-7" sets bits 5, 6 and 0.
        for (int v = low; v <= high; v += step)
            bits.set(static_cast<size_t>(field.high == 7 && v == 7 ? 0 : v));
    }
    return true;
}

}  // namespace

CronSchedule::CronSchedule(std::string expression, bool allow_shortcuts) : expression_(std::move(expression)) {
    // Expansion works on a copy; expression_ keeps the text as given for messages and callers.
    std::string fields = expression_;
    if (allow_shortcuts && !fields.empty() && fields.front() == '@') {
        const std::string name = lower(fields);
        bool known = false;
        for (auto [shortcut, expansion] : kShortcuts)
            if (name == shortcut) {
                fields = expansion;
                known = true;
            }
        if (!known) {
            error_ = fmt::format("Unknown cron shortcut '{}'", expression_);
            return;
        }
    }
    valid_ = parse(fields);
}

bool CronSchedule::parse(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> fields;
    // Any run of white space separates fields, so a list written "1, 2" counts as two fields.
    for (std::string field; in >> field;)
        fields.push_back(field);
    if (fields.size() != kFields.size()) {
        error_ = fmt::format("A cron expression has 5 fields, '{}' has {}", expression_, fields.size());
        return false;
    }
    // Has eight bits because the field's range includes 7; that bit is never set, and the seven
    // others are copied to weekdays_.
    std::bitset<8> weekdays;
    if (!parse_field(fields[0], kFields[0], minutes_, error_) || !parse_field(fields[1], kFields[1], hours_, error_) ||
        !parse_field(fields[2], kFields[2], days_, error_) || !parse_field(fields[3], kFields[3], months_, error_) ||
        !parse_field(fields[4], kFields[4], weekdays, error_))
        return false;
    for (size_t d = 0; d < 7; ++d)
        weekdays_[d] = weekdays[d];
    any_day_ = fields[2] == "*";
    any_weekday_ = fields[4] == "*";
    return true;
}

std::optional<long long> CronSchedule::next_after(long long after) const {
    if (!valid_)
        return std::nullopt;
    // Starts at the next whole minute, even from an exact one: 120 and 179 both give 180.
    long long t = (after / 60 + 1) * 60;
    // Bounds the search, since a valid expression such as "0 0 30 2 *" names a day that never
    // comes.
    const long long end = after + 5LL * 366 * 24 * 3600;
    for (; t <= end; t += 60) {
        const std::time_t now = static_cast<std::time_t>(t);
        std::tm tm{};
        gmtime_r(&now, &tm);
        if (!months_[static_cast<size_t>(tm.tm_mon + 1)]) {
            // Skip to the first minute of the next month's first day.
            tm.tm_mday = 1;
            // Minute -1 of the first day is 23:59 of the day before, and the loop's 60 seconds
            // then reach 00:00. timegm normalises this, and also turns month 12 into January of
            // the next year.
            tm.tm_hour = 0;
            tm.tm_min = -1;
            tm.tm_mon += 1;
            t = static_cast<long long>(timegm(&tm));
            continue;
        }
        const bool day = days_[static_cast<size_t>(tm.tm_mday)];
        const bool weekday = weekdays_[static_cast<size_t>(tm.tm_wday)];
        // As cron does: with both day fields restricted, either one matching is enough.
        const bool day_ok = any_day_ || any_weekday_ ? day && weekday : day || weekday;
        // From 10:20 this goes to 10:59, and the loop moves on to 11:00. A day that does not match
        // is thus passed hour by hour.
        if (!day_ok || !hours_[static_cast<size_t>(tm.tm_hour)]) {
            t += (59 - tm.tm_min) * 60;  // the loop adds the last minute of the hour
            continue;
        }
        if (minutes_[static_cast<size_t>(tm.tm_min)])
            return t;
    }
    return std::nullopt;
}
