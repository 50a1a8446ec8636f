// The speaker's tones on the sound card's samples: the changes' moments mapped to samples, and
// the square wave between them.
#include "platform/sdl/tone_track.h"

#include <algorithm>

namespace pc {

void ToneTrack::change(std::uint64_t at_ns, unsigned frequency) {
    std::lock_guard<std::mutex> hold(lock_);
    if (frequency == last_.frequency) return;
    changes_.push_back({std::max(at_ns, last_.at_ns), frequency});
    last_ = {changes_.back().at_ns, frequency};
}

void ToneTrack::restart(int rate) {
    std::lock_guard<std::mutex> hold(lock_);
    rate_ = rate > 0 ? rate : 44100;
    started_ = false;
    position_ = 0;
    frequency_ = 0;
    phase_ = 0.0;
}

ToneTrack::Last ToneTrack::last() const {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
}

bool ToneTrack::pending() const {
    std::lock_guard<std::mutex> hold(lock_);
    return !changes_.empty();
}

void ToneTrack::drop_pending() {
    std::lock_guard<std::mutex> hold(lock_);
    changes_.clear();
}

std::uint64_t ToneTrack::sample_of(std::uint64_t at_ns) const {
    if (at_ns <= origin_ns_) return 0;
    const std::uint64_t since = at_ns - origin_ns_;
    const auto rate = static_cast<std::uint64_t>(rate_);
    // In two parts, so that a device open for days does not overflow.
    return since / 1000000000ULL * rate + ((since % 1000000000ULL) * rate + 999999999ULL) / 1000000000ULL;
}

void ToneTrack::render(std::int16_t* out, int count, std::uint64_t now_ns) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_) {
        // The samples stand LOOKAHEAD_NS behind the clock, or further when the first tone came
        // longer ago than that (the device was slow to open): it then starts at the first sample.
        origin_ns_ = now_ns > LOOKAHEAD_NS ? now_ns - LOOKAHEAD_NS : 0;
        if (!changes_.empty()) origin_ns_ = std::min(origin_ns_, changes_.front().at_ns);
        started_ = true;
    } else if (frequency_ == 0) {
        // A sound card driver that asks for samples faster than it plays them (SDL's dummy and disk
        // drivers sleep whole milliseconds per block) would run into the moments of changes not
        // made yet: while silent, the samples are held back to the lookahead again.
        const std::uint64_t here = origin_ns_ + position_ * 1000000000ULL / static_cast<std::uint64_t>(rate_);
        if (here + LOOKAHEAD_NS / 2 > now_ns && now_ns > LOOKAHEAD_NS)
            origin_ns_ -= here - (now_ns - LOOKAHEAD_NS);
    }
    int done = 0;
    while (done < count) {
        int until = count;
        if (!changes_.empty()) {
            const std::uint64_t at = sample_of(changes_.front().at_ns);
            const std::uint64_t here = position_ + static_cast<std::uint64_t>(done);
            if (at <= here) {
                // Its moment has come (or passed, when it came too late for its own sample).
                const unsigned next = changes_.front().frequency;
                if (frequency_ == 0 && next != 0) phase_ = 0.0;
                frequency_ = next;
                changes_.pop_front();
                continue;
            }
            until =
                static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), at - position_));
        }
        fill(out + done, until - done);
        done = until;
    }
    position_ += static_cast<std::uint64_t>(count);
}

void ToneTrack::fill(std::int16_t* out, int count) {
    if (frequency_ == 0 || frequency_ > static_cast<unsigned>(rate_ / 2)) {
        std::fill(out, out + count, std::int16_t{0});
        return;
    }
    const double step = static_cast<double>(frequency_) / rate_;
    double phase = phase_;
    for (int i = 0; i < count; ++i) {
        out[i] = phase < 0.5 ? AMPLITUDE : static_cast<std::int16_t>(-AMPLITUDE);
        phase += step;
        if (phase >= 1.0) phase -= 1.0;
    }
    phase_ = phase;
}

}  // namespace pc
