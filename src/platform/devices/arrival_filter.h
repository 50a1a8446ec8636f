// The arrival input taken only once it has held still: a level counts when every read of the input
// over at least `hold_us` has seen it, so that a spike from the motor or a bouncing contact that
// one read happens to catch does not end a trip. Until a level has held, the input reads as it
// last held; at the start, and again after restart(), that is "not arrived".
#pragma once

#include <cstdint>

namespace pc {

class ArrivalFilter {
public:
    static constexpr std::uint64_t HOLD_US = 1000;

    explicit ArrivalFilter(std::uint64_t hold_us = HOLD_US) : hold_us_(hold_us) {}

    // A read of the input at `now_us` found `raw`; returns the level that counts.
    bool read(std::uint64_t now_us, bool raw) {
        if (raw == held_) {
            pending_ = false;
        } else if (!pending_) {
            pending_ = true;
            since_us_ = now_us;
        } else if (now_us - since_us_ >= hold_us_) {
            held_ = raw;
            pending_ = false;
        }
        return held_;
    }

    // A new command: the input may now show another sensor, and what held before counts no more.
    void restart() {
        held_ = false;
        pending_ = false;
    }

    bool held() const { return held_; }

private:
    std::uint64_t hold_us_;
    bool held_ = false;
    bool pending_ = false;  // the reads since `since_us_` all saw the other level
    std::uint64_t since_us_ = 0;
};

}  // namespace pc
