/*
 * Averages durations pair by pair in integer arithmetic and turns one into text, with the unit
 * picked by its size.
 */
#include "config/lib/norvphp_info_round_trip.h"

#include <fmt/format.h>

namespace Pallix::RoundTrip {

bool valid(Duration d) {
    if (d.nsec > 999999999 || d.nsec < -999999999)
        return false;
    return !((d.sec > 0 && d.nsec < 0) || (d.sec < 0 && d.nsec > 0));
}

Duration average(Duration a, Duration b) {
    if (!valid(a))
        return b;
    if (!valid(b))
        return a;
    const int64_t seconds = a.sec + b.sec;
    // An odd sum of seconds leaves half a second to the nanoseconds: 1.9 s and 2.9 s give 3 and
    // 900000000 + 500000000, which carries over to 2.4 s.
    int64_t nanoseconds = (static_cast<int64_t>(a.nsec) + b.nsec) / 2 + 500000000 * (seconds % 2);
    int64_t whole = seconds / 2;
    if (nanoseconds > 999999999) {
        whole += 1;
        nanoseconds %= 1000000000;
    }
    return {whole, static_cast<int32_t>(nanoseconds)};
}

std::string text(Duration d) {
    if (d.sec >= 1)
        return fmt::format("{:.3f} s", static_cast<double>(d.sec) + d.nsec / 1e9);
    if (d.nsec >= 500000)
        return fmt::format("{:.3f} ms", d.nsec / 1e6);
    if (d.nsec >= 500)
        return fmt::format("{:.3f} µs", d.nsec / 1e3);
    return fmt::format("{} ns", d.nsec);
}

}  // namespace Pallix::RoundTrip
