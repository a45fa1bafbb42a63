#pragma once
// Clock readings as seconds and nanoseconds, and a stopwatch on the monotonic clock.
#include <cstdint>
#include <ctime>

class YTime {
public:
    struct Timestamp {
        int64_t sec = 0;
        int32_t nsec = 0;  // 0 to 999999999 for a clock reading; a difference may carry a sign

        bool operator==(const Timestamp&) const = default;
    };

    // Inline: the execution hook reads the clock and adds times on every call.
    static Timestamp monotonicClock() { return readClock(CLOCK_MONOTONIC); }
    static Timestamp now() { return readClock(CLOCK_REALTIME); }

    // Exact arithmetic on seconds/nanoseconds pairs: the parts are combined separately and one
    // second is borrowed or given back so that a pair's value stays exact.
    static Timestamp difference(Timestamp a, Timestamp b) {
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

    // Always normalised: the nanoseconds carry into the seconds whatever the seconds add up to,
    // and both parts end with the same sign.
    static Timestamp sum(Timestamp a, Timestamp b) {
        int64_t nsec = int64_t{a.nsec} + b.nsec;
        int64_t sec = a.sec + b.sec;
        // Two normalised pairs carry at most one second: no division on the common path.
        if (nsec >= kNanosPerSecond || nsec <= -kNanosPerSecond) {
            sec += nsec / kNanosPerSecond;
            nsec %= kNanosPerSecond;
        }
        if (sec > 0 && nsec < 0) {
            sec -= 1;
            nsec += kNanosPerSecond;
        } else if (sec < 0 && nsec > 0) {
            sec += 1;
            nsec -= kNanosPerSecond;
        }
        return {sec, static_cast<int32_t>(nsec)};
    }

    static double toSeconds(Timestamp t) { return static_cast<double>(t.sec) + t.nsec / 1e9; }
    static int64_t toMicroseconds(Timestamp t) { return t.sec * 1000000 + t.nsec / 1000; }
    static int64_t toNanoseconds(Timestamp t) { return t.sec * 1000000000 + t.nsec; }

    // Runs from construction or start(); stop() freezes the elapsed time and returns it, and
    // returns the same value again until the next start().
    class Timer {
    public:
        Timer() { start(); }
        void start();
        Timestamp stop();

    private:
        Timestamp started_;
        Timestamp elapsed_;
        bool running_ = false;
    };

private:
    static constexpr int32_t kNanosPerSecond = 1000000000;

    static Timestamp readClock(clockid_t clock) {
        timespec ts{};
        clock_gettime(clock, &ts);
        return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
    }
};
