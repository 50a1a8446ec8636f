// The arrival input taken only once it has held still: a level counts once the input has shown it,
// without a change, for at least `hold_us`, so that a spike from the motor or a bouncing contact
// does not end a trip, and a contact that held that long is an arrival even when it is over by the
// time the program looks.
//
// The filter learns the input's level in one of two ways. By reads (a chip that cannot tell its
// input's changes): nothing is known between two reads, so a level counts as held only once a
// read at least `hold_us` after the first read that saw it sees it still. By the edges the kernel
// timed (a chip with an interrupt on the line): the level is known at every moment, and counts as
// held `hold_us` after its edge. Until a level has held, the input reads as it last held; at the
// start, and again after restart(), that is "not arrived".
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace pc {

class ArrivalFilter {
public:
    static constexpr std::uint64_t HOLD_US = 1000;

    explicit ArrivalFilter(std::uint64_t hold_us = HOLD_US) : hold_us_(hold_us) {}

    // A read of the input at `now_us` found `raw`; returns what take() returns.
    bool read(std::uint64_t now_us, bool raw) {
        if (raw != raw_) {
            raw_ = raw;
            since_us_ = now_us;
        }
        return take(now_us);
    }

    // The input went to `raw` at `at_us`, as the kernel timed its edge, and stays there until the
    // next edge. An edge to the level the input already shows (the kernel reports one edge for a
    // spike it saw only the end of) changes nothing.
    void edge(std::uint64_t at_us, bool raw) {
        at_us = std::max(at_us, since_us_);
        settle(at_us);
        if (raw != raw_) {
            raw_ = raw;
            since_us_ = at_us;
        }
    }

    // Whether the train counts as arrived at `now_us`: the level that has held, or an arrival that
    // held since the last call even if the input has left it since.
    bool take(std::uint64_t now_us) {
        settle(now_us);
        const bool arrived = held_ || arrived_;
        arrived_ = false;
        return arrived;
    }

    // The moment at which the level the input shows will have held, when it is not the one that
    // counts; nothing otherwise.
    std::optional<std::uint64_t> settles_at() const {
        if (raw_ == held_) return std::nullopt;
        return since_us_ + hold_us_;
    }

    // A new command at `at_us`: the input may now show another station's sensor, and nothing that
    // held before counts. With edges the level the input shows is still known, and holds from the
    // command on; with reads it is known again from the next read.
    void restart(std::uint64_t at_us, bool level_known) {
        held_ = false;
        arrived_ = false;
        if (!level_known) raw_ = false;
        since_us_ = std::max(since_us_, at_us);
    }

private:
    // The level shown since `since_us_` has held by `now_us`.
    void settle(std::uint64_t now_us) {
        if (raw_ == held_ || now_us < since_us_ + hold_us_) return;
        held_ = raw_;
        if (held_) arrived_ = true;
    }

    std::uint64_t hold_us_;
    bool raw_ = false;            // what the input shows ...
    std::uint64_t since_us_ = 0;  // ... since then
    bool held_ = false;           // the level that counts
    bool arrived_ = false;        // an arrival that held since the last take()
};

}  // namespace pc
