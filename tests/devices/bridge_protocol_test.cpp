// The frames of the serial bridge's line: no single fault of the line (a flipped bit, a lost byte,
// a doubled byte) in a stream of valid frames makes a frame that was not sent, in either direction.
// The receiver here takes bytes as both ends do: a frame starts at its mark, any other byte outside
// a frame is a fault, and a frame that fails its check is a fault; after a fault it looks for the
// next mark.
#include "bridge_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<std::uint8_t>;

struct Direction {
    const char* name;
    std::uint8_t mark;
    std::size_t size;
    bool (*valid)(const std::uint8_t*);
};
const Direction DOWN{"computer to bridge", bridge::DOWN_MARK, bridge::DOWN_SIZE, bridge::down_valid};
const Direction UP{"bridge to computer", bridge::UP_MARK, bridge::UP_SIZE, bridge::up_valid};

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", b);
        text += h;
    }
    return text;
}

// The frames a receiver takes from `bytes`.
std::vector<Frame> receive(const Direction& d, const std::vector<std::uint8_t>& bytes) {
    std::vector<Frame> taken;
    Frame f;
    for (const std::uint8_t b : bytes) {
        if (f.empty() && b != d.mark) continue;  // a fault: the next mark starts afresh
        f.push_back(b);
        if (f.size() == d.size) {
            if (d.valid(f.data())) taken.push_back(f);
            f.clear();
        }
    }
    return taken;
}

Frame down(std::uint8_t kind, std::uint8_t value) {
    Frame f(bridge::DOWN_SIZE);
    bridge::make_down(kind, value, f.data());
    return f;
}
Frame up(std::uint8_t kind, std::uint8_t value, std::uint8_t state) {
    Frame f(bridge::UP_SIZE);
    bridge::make_up(kind, value, state, f.data());
    return f;
}

// Every frame a computer sends: each command, and the arm of this version and of others.
std::vector<Frame> every_down_frame() {
    std::vector<Frame> all;
    for (int v = 0; v < 0x80; ++v) all.push_back(down(bridge::COMMAND, static_cast<std::uint8_t>(v)));
    for (const int v : {int(bridge::VERSION), 1, 3, 0x7F})
        all.push_back(down(bridge::ARM, static_cast<std::uint8_t>(v)));
    return all;
}

// Every frame a bridge sends, for every value and every state.
std::vector<Frame> every_up_frame() {
    std::vector<Frame> all;
    for (const std::uint8_t kind :
         {bridge::ANSWER, bridge::ARMED, bridge::REPORT, bridge::LATCHED, bridge::HELLO})
        for (int v = 0; v < 0x80; ++v)
            for (const bool latched : {false, true})
                for (const bool arrived : {false, true})
                    all.push_back(
                        up(kind, static_cast<std::uint8_t>(v), bridge::state_byte(arrived, latched)));
    return all;
}

// The stream before, the frame with one fault, and the frame after: whatever is taken must be a
// frame that was sent, in the order sent.
void expect_no_false_frame(const Direction& d, const Frame& before, const Frame& frame, const Frame& after,
                           int& tried) {
    std::vector<std::vector<std::uint8_t>> faulty;
    for (std::size_t at = 0; at < frame.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Frame f = frame;
            f[at] ^= static_cast<std::uint8_t>(1 << bit);
            faulty.push_back(f);
        }
        Frame lost = frame;
        lost.erase(lost.begin() + static_cast<long>(at));
        faulty.push_back(lost);
        Frame doubled = frame;
        doubled.insert(doubled.begin() + static_cast<long>(at), frame[at]);
        faulty.push_back(doubled);
    }
    const std::vector<Frame> sent = {before, frame, after};
    for (const Frame& f : faulty) {
        std::vector<std::uint8_t> stream(before);
        stream.insert(stream.end(), f.begin(), f.end());
        stream.insert(stream.end(), after.begin(), after.end());
        std::size_t next = 0;
        for (const Frame& got : receive(d, stream)) {
            while (next < sent.size() && sent[next] != got) ++next;
            ASSERT_LT(next, sent.size())
                << d.name << ": a frame that was not sent was taken: " << hex(got) << " from " << hex(stream);
            ++next;
        }
        ++tried;
    }
}

TEST(BridgeFrames, NoSingleFaultOfTheLineMakesACommandThatWasNotSent) {
    const std::vector<Frame> all = every_down_frame();
    int tried = 0;
    for (const Frame& frame : all)
        for (const Frame& after : all) expect_no_false_frame(DOWN, all[0x45], frame, after, tried);
    EXPECT_EQ(tried, static_cast<int>(all.size() * all.size() * bridge::DOWN_SIZE * 10));
}

TEST(BridgeFrames, NoSingleFaultOfTheLineMakesAnAnswerThatWasNotSent) {
    const std::vector<Frame> all = every_up_frame();
    const std::vector<Frame> afters = {
        up(bridge::ANSWER, 0x45, bridge::state_byte(false, false)),
        up(bridge::REPORT, 0x45, bridge::state_byte(true, false)),
        up(bridge::LATCHED, bridge::CAUSE_TRIPPED, bridge::state_byte(false, true)),
        up(bridge::HELLO, bridge::VERSION, bridge::state_byte(false, true))};
    int tried = 0;
    for (const Frame& frame : all)
        for (const Frame& after : afters) expect_no_false_frame(UP, afters[0], frame, after, tried);
    EXPECT_GT(tried, 0);
}

// The check itself: every frame that differs from a valid one in one, two or three bits fails it
// (the frames are short enough for CRC-8 with this polynomial to tell them all).
TEST(BridgeFrames, UpToThreeFlippedBitsInAFrameAreAlwaysFound) {
    for (const Frame& frame : {down(bridge::COMMAND, 0x45), down(bridge::ARM, bridge::VERSION),
                               up(bridge::ANSWER, 0x45, bridge::state_byte(true, false))}) {
        const int bits = static_cast<int>(frame.size()) * 8;
        for (int a = 0; a < bits; ++a)
            for (int b = a; b < bits; ++b)
                for (int c = b; c < bits; ++c) {
                    Frame f = frame;
                    f[a / 8] ^= static_cast<std::uint8_t>(1 << (a % 8));
                    if (b != a) f[b / 8] ^= static_cast<std::uint8_t>(1 << (b % 8));
                    if (c != b) f[c / 8] ^= static_cast<std::uint8_t>(1 << (c % 8));
                    const std::uint8_t crc = bridge::crc8(f.data(), static_cast<std::uint8_t>(f.size() - 1));
                    ASSERT_NE(crc, f.back()) << "bits " << a << " " << b << " " << c;
                }
    }
}

}  // namespace
