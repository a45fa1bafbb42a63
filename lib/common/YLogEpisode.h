#pragma once
// A lasting condition (the daemon down, the queue full, a bound reached) is logged when it starts
// and when it ends, with the number of times it occurred meanwhile; never once per occurrence.
// Used by one thread at a time.
#include <cstdint>
#include <utility>

class YLogEpisode {
public:
    // Counts one occurrence; true for the first of an episode, which the caller logs.
    bool occurred() { return count_++ == 0; }
    // Ends the episode and gives the number of its occurrences; 0 when none was going on.
    uint64_t end() { return std::exchange(count_, 0); }
    bool active() const { return count_ != 0; }
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
};
