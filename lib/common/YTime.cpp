#include "YTime.h"

#include <ctime>

namespace {
constexpr int32_t kNanosPerSecond = 1000000000;

YTime::Timestamp readClock(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}
}  // namespace

YTime::Timestamp YTime::monotonicClock() { return readClock(CLOCK_MONOTONIC); }

YTime::Timestamp YTime::now() { return readClock(CLOCK_REALTIME); }

YTime::Timestamp YTime::difference(Timestamp a, Timestamp b) {
    Timestamp d{a.sec - b.sec, a.nsec - b.nsec};
    if (d.sec >= 0 && d.nsec < 0) {
        d.sec -= 1;
        d.nsec += kNanosPerSecond;
    } else if (d.sec < 0 && d.nsec > 0) {
        d.sec += 1;
        d.nsec -= kNanosPerSecond;
    }
    return d;
}

YTime::Timestamp YTime::sum(Timestamp a, Timestamp b) {
    // Always normalised: the nanoseconds carry into the seconds whatever the seconds add up to,
    // and both parts end with the same sign.
    int64_t nsec = int64_t{a.nsec} + b.nsec;
    int64_t sec = a.sec + b.sec + nsec / kNanosPerSecond;
    nsec %= kNanosPerSecond;
    if (sec > 0 && nsec < 0) {
        sec -= 1;
        nsec += kNanosPerSecond;
    } else if (sec < 0 && nsec > 0) {
        sec += 1;
        nsec -= kNanosPerSecond;
    }
    return {sec, static_cast<int32_t>(nsec)};
}

void YTime::Timer::start() {
    started_ = monotonicClock();
    elapsed_ = {};
    running_ = true;
}

YTime::Timestamp YTime::Timer::stop() {
    if (running_) {
        elapsed_ = difference(monotonicClock(), started_);
        running_ = false;
    }
    return elapsed_;
}
