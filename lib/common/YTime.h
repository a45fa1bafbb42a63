#pragma once
// Clock readings as seconds and nanoseconds, and a stopwatch on the monotonic clock.
#include <cstdint>

class YTime {
public:
    struct Timestamp {
        int64_t sec = 0;
        int32_t nsec = 0;  // 0 to 999999999 for a clock reading; a difference may carry a sign

        bool operator==(const Timestamp&) const = default;
    };

    static Timestamp monotonicClock();
    static Timestamp now();

    // Exact arithmetic on seconds/nanoseconds pairs: the parts are combined separately and one
    // second is borrowed or given back so that a pair's value stays exact.
    static Timestamp difference(Timestamp a, Timestamp b);
    static Timestamp sum(Timestamp a, Timestamp b);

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
};
