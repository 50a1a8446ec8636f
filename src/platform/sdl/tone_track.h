// The PC speaker's tones as the sound card plays them: every change the program makes (a square
// wave at some frequency, or silence) is stamped with the host's clock when it is made, and the
// audio callback plays it at the sample that moment maps to. So a tone lasts exactly what the
// program timed, to the sample, and the tones keep their spacing, whatever the sound card's
// buffers and however late the sound device opened; the whole is played a little later than the
// program made it (LOOKAHEAD_NS, or the time the device took to open), always by the same amount
// while the device stays open.
//
// The program's thread calls change(); the audio thread render(); the speaker's own thread reads
// the last change to tell when to close the device. All of it under one lock, held for the
// length of one render.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace pc {

class ToneTrack {
public:
    // How far behind the program the samples play at least: enough for a change to be known
    // before the samples of its moment are rendered, the sound card's buffers ahead included.
    static constexpr std::uint64_t LOOKAHEAD_NS = 40000000;
    static constexpr std::int16_t AMPLITUDE = 6000;

    // A change of the speaker: `frequency` Hz from `at_ns` (the host's monotonic clock) on; 0 is
    // silence. Changes come in the order of their moments.
    void change(std::uint64_t at_ns, unsigned frequency);

    // The sound device (re)starts at `rate` samples a second: the next render fixes where its
    // samples stand on the clock. What was played before is forgotten; changes not yet played wait.
    void restart(int rate);
    // Fills the next `count` samples; `now_ns` is the host's clock as the callback runs.
    void render(std::int16_t* out, int count, std::uint64_t now_ns);

    // The last change asked for: its moment and its frequency.
    struct Last {
        std::uint64_t at_ns = 0;
        unsigned frequency = 0;
    };
    Last last() const;
    // Whether a change is still to be played.
    bool pending() const;
    // Forgets every change not yet played (no sound device).
    void drop_pending();

private:
    struct Change {
        std::uint64_t at_ns;
        unsigned frequency;
    };
    // The first sample at or after `at_ns`.
    std::uint64_t sample_of(std::uint64_t at_ns) const;
    void fill(std::int16_t* out, int count);

    mutable std::mutex lock_;
    std::deque<Change> changes_;
    Last last_;
    int rate_ = 44100;
    bool started_ = false;
    std::uint64_t origin_ns_ = 0;  // the moment sample 0 stands for
    std::uint64_t position_ = 0;   // samples rendered since the start
    unsigned frequency_ = 0;       // what the samples play now
    double phase_ = 0.0;
};

}  // namespace pc
