// The speaker's tones on the sound card's samples: a tone lasts what the program timed, to the
// sample, and tones keep their spacing, however the sound card asks for its samples and however
// late the device opened.
#include "platform/sdl/tone_track.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int RATE = 44100;
constexpr std::uint64_t MS = 1000000;
constexpr std::uint64_t T0 = 5000 * MS;  // the host's clock when the program makes its first tone

struct Tone {
    std::size_t first;   // its first sample
    std::size_t length;  // in samples
    int periods;         // whole periods of the square wave
};

// The tones in `samples`: runs of samples that are not silence (the wave is never 0).
std::vector<Tone> tones(const std::vector<std::int16_t>& samples) {
    std::vector<Tone> found;
    for (std::size_t i = 0; i < samples.size();) {
        if (samples[i] == 0) {
            ++i;
            continue;
        }
        Tone t{i, 0, 0};
        for (; i < samples.size() && samples[i] != 0; ++i) {
            if (i > t.first && samples[i - 1] < 0 && samples[i] > 0) t.periods++;
        }
        t.length = i - t.first;
        t.periods++;  // the last period ends with the tone
        found.push_back(t);
    }
    return found;
}

// Renders `total` samples in buffers of `buffer` samples, the callback running on time: the k-th
// buffer at the host moment `first_callback` + its first sample's time.
std::vector<std::int16_t> play(pc::ToneTrack& track, std::uint64_t first_callback, std::size_t total,
                               int buffer) {
    std::vector<std::int16_t> out(total);
    for (std::size_t at = 0; at < total; at += static_cast<std::size_t>(buffer)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(buffer), total - at));
        track.render(out.data() + at, n, first_callback + at * 1000000000ULL / RATE);
    }
    return out;
}

std::size_t samples_in(std::uint64_t ns) {
    return static_cast<std::size_t>(ns * RATE / 1000000000ULL);
}

TEST(ToneTrack, TonesLastWhatTheProgramTimedAndKeepTheirSpacingInBuffersOfAnySize) {
    // The refused key's beep (500 Hz, 100 ms) and two countdown ticks (400 Hz, 50 ms) 950 ms apart.
    for (const int buffer : {1, 7, 512, 1024, 4096}) {
        SCOPED_TRACE(buffer);
        pc::ToneTrack track;
        track.restart(RATE);
        track.change(T0, 500);
        track.change(T0 + 100 * MS, 0);
        track.change(T0 + 300 * MS, 400);
        track.change(T0 + 350 * MS, 0);
        track.change(T0 + 1250 * MS, 400);
        track.change(T0 + 1300 * MS, 0);
        const auto found = tones(play(track, T0 + 5 * MS, samples_in(1500 * MS), buffer));
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[0].length, samples_in(100 * MS));
        EXPECT_EQ(found[0].periods, 50);
        EXPECT_EQ(found[1].length, samples_in(50 * MS));
        EXPECT_EQ(found[1].periods, 20);
        EXPECT_EQ(found[2].length, samples_in(50 * MS));
        EXPECT_EQ(found[1].first - found[0].first, samples_in(300 * MS));
        EXPECT_EQ(found[2].first - found[1].first, samples_in(950 * MS));
    }
}

TEST(ToneTrack, TheFirstToneStartsAfterTheLookaheadOrAtOnceWhenTheDeviceWasSlowToOpen) {
    struct Case {
        const char* what;
        std::uint64_t first_callback;  // after the tone began
        std::size_t first_sample;
    };
    const Case cases[] = {
        // The device was quick: the samples stand the lookahead behind the clock.
        {"opened at once", 2 * MS, samples_in(pc::ToneTrack::LOOKAHEAD_NS - 2 * MS)},
        // It took longer than the lookahead: the tone starts at the first sample, whole.
        {"opened late", 120 * MS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::ToneTrack track;
        track.restart(RATE);
        track.change(T0, 500);
        track.change(T0 + 100 * MS, 0);
        const auto found = tones(play(track, T0 + c.first_callback, samples_in(400 * MS), 512));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(static_cast<double>(found[0].first), static_cast<double>(c.first_sample), 1.0);
        EXPECT_EQ(found[0].length, samples_in(100 * MS));
    }
}

TEST(ToneTrack, AChangeTooLateForItsSampleComesWithTheNextSampleRendered) {
    // A driver that asks for a burst of samples far ahead of the clock while a tone sounds: the
    // silence after the beep is not known yet when the samples of its moment are rendered, and
    // comes with the first sample rendered after it was made.
    pc::ToneTrack track;
    track.restart(RATE);
    track.change(T0, 500);
    std::vector<std::int16_t> out(5 * 2048);
    for (int k = 0; k < 4; ++k)
        track.render(out.data() + k * 2048, 2048, T0 + static_cast<std::uint64_t>(k + 1) * MS);
    track.change(T0 + 100 * MS, 0);
    track.render(out.data() + 4 * 2048, 2048, T0 + 200 * MS);
    const auto found = tones(out);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, samples_in(pc::ToneTrack::LOOKAHEAD_NS - 1 * MS) + 1);
    EXPECT_EQ(found[0].first + found[0].length, 4u * 2048);
}

TEST(ToneTrack, ADriverThatAsksForSamplesFasterThanItPlaysThemStillGetsEveryToneWhole) {
    // Blocks of 512 samples (11.6 ms) asked for every 11 ms, as SDL's disk driver does: the
    // silences between the tones stretch, the tones do not.
    pc::ToneTrack track;
    track.restart(RATE);
    for (int k = 0; k < 4; ++k) {
        track.change(T0 + static_cast<std::uint64_t>(k) * 1000 * MS, 500);
        track.change(T0 + static_cast<std::uint64_t>(k) * 1000 * MS + 100 * MS, 0);
    }
    std::vector<std::int16_t> out(samples_in(4500 * MS));
    std::uint64_t now = T0 + 1 * MS;
    for (std::size_t at = 0; at + 512 <= out.size(); at += 512, now += 11 * MS)
        track.render(out.data() + at, 512, now);
    const auto found = tones(out);
    ASSERT_EQ(found.size(), 4u);
    for (std::size_t k = 0; k < found.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(found[k].length, samples_in(100 * MS));
        if (k == 0) continue;
        EXPECT_GE(found[k].first - found[k - 1].first, samples_in(1000 * MS));
        EXPECT_LE(found[k].first - found[k - 1].first, samples_in(1070 * MS));
    }
}

TEST(ToneTrack, WhatTheCardCannotCarryIsSilenceAndARepeatedFrequencyIsNoChange) {
    pc::ToneTrack track;
    track.restart(8000);
    track.change(T0, 5000);  // above half of 8000 samples a second
    track.change(T0 + 10 * MS, 0);
    track.change(T0 + 20 * MS, 0);
    std::vector<std::int16_t> out(4000);
    for (std::size_t at = 0; at < out.size(); at += 100) track.render(out.data() + at, 100, T0 + 50 * MS);
    EXPECT_TRUE(tones(out).empty());
    EXPECT_FALSE(track.pending());
    EXPECT_EQ(track.last().frequency, 0u);
    EXPECT_EQ(track.last().at_ns, T0 + 10 * MS);
}

TEST(ToneTrack, AfterARestartTheNextToneIsPlayedWholeOnTheNewDevice) {
    pc::ToneTrack track;
    track.restart(RATE);
    track.change(T0, 500);
    track.change(T0 + 100 * MS, 0);
    play(track, T0 + 1 * MS, samples_in(300 * MS), 512);
    // The device closed, and opens again at another rate for a tone ten seconds later.
    track.change(T0 + 10000 * MS, 400);
    track.change(T0 + 10050 * MS, 0);
    track.restart(48000);
    std::vector<std::int16_t> out(48000 / 5);
    for (std::size_t at = 0; at < out.size(); at += 480)
        track.render(out.data() + at, 480, T0 + 10070 * MS + at * 1000000000ULL / 48000);
    const auto found = tones(out);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 0u);
    EXPECT_EQ(found[0].length, 48000u / 20);
    EXPECT_EQ(found[0].periods, 20);
}

}  // namespace
