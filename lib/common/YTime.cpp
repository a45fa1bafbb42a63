/*
 * Start and stop of the stopwatch; a flag lets only the first stop read the clock.
 */
#include "YTime.h"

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
