#pragma once
// The round-trip time that pallixinfo() reports: durations averaged call by call, and their text.
#include <string>

#include "YTime.h"

namespace Pallix::RoundTrip {

using Duration = YTime::Timestamp;

// Nanoseconds within +-999,999,999 and the two parts not of opposite signs.
bool valid(Duration d);
// The mean of a and b; when one of them is not valid, the other.
Duration average(Duration a, Duration b);
// "1.500 s", "0.500 ms", "499.999 µs", "499 ns", by size.
std::string text(Duration d);

}  // namespace Pallix::RoundTrip
