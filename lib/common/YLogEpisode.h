#pragma once
// A lasting condition (the daemon down, the queue full, a bound reached) is logged when it starts
// and when it ends, with the number of times it occurred meanwhile; never once per occurrence.
// Used by one thread at a time.
#include <cstdint>
#include <utility>

class YLogEpisode {
public:
    // Counts one occurrence; true for the first of an episode, which the caller logs.
    bool occurred() {
        calm_turns_ = 0;
        return count_++ == 0;
    }
    // Ends the episode and gives the number of its occurrences; 0 when none was going on.
    uint64_t end() {
        calm_turns_ = 0;
        return std::exchange(count_, 0);
    }
    // For a bound crossed on and off: notes a turn that stayed within it. The episode ends (and
    // gives its count, else 0) only after `calm` such turns in a row, so that it does not flap.
    uint64_t calm_turn(uint32_t calm) {
        if (count_ == 0 || ++calm_turns_ < calm)
            return 0;
        return end();
    }
    bool active() const { return count_ != 0; }
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
    uint32_t calm_turns_ = 0;
};
