// The bridge's firmware on a simulated ATmega328P with faults put on its line, its input and its
// chip: the test is the computer, in the simulation's own time. Whatever happens, the pins show a
// running command only when the computer asked for it, after an arm, and nothing since has gone
// wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bridge_protocol.h"
#include "simulated_board.h"

namespace {

using bridge_test::Byte;
using bridge_test::SimulatedBoard;
using bridge_test::UpFrame;

constexpr std::uint8_t RUN = 0x40;
constexpr std::uint8_t FAST_RIGHT_TO_5 = 0x45;
constexpr std::uint8_t SLOW_LEFT_TO_2 = 0x72;

[[maybe_unused]] std::vector<std::uint8_t> down(std::uint8_t kind, std::uint8_t value) {
    std::vector<std::uint8_t> f(bridge::DOWN_SIZE);
    bridge::make_down(kind, value, f.data());
    return f;
}

std::string describe(const UpFrame& f) {
    const char* kind = f.kind == bridge::ANSWER    ? "answer"
                       : f.kind == bridge::ARMED   ? "armed"
                       : f.kind == bridge::REPORT  ? "report"
                       : f.kind == bridge::LATCHED ? "latched"
                       : f.kind == bridge::HELLO   ? "hello"
                                                   : "?";
    char text[48];
    std::snprintf(text, sizeof text, "%s 0x%02X%s%s", kind, f.value,
                  (f.state & bridge::ARRIVED) ? " arrived" : "",
                  (f.state & bridge::LATCHED_BIT) ? " latched" : "");
    return text;
}

class Faults : public testing::Test {
protected:
    void SetUp() override { make(VELKOR_BRIDGE_ELF); }

    void make(const char* elf) {
        board_ = std::make_unique<SimulatedBoard>(elf, SimulatedBoard::Line::direct);
        ASSERT_EQ(board_->error(), "");
        board_->hold_arrival(false);
    }

    // The frames the firmware sent since `from` (an index into frames()), described.
    std::vector<std::string> said(std::size_t from = 0) const {
        std::vector<std::string> out;
        const std::vector<UpFrame> f = board_->frames();
        for (std::size_t k = from; k < f.size(); ++k) out.push_back(describe(f[k]));
        return out;
    }
    std::size_t frames_so_far() const { return board_->frames().size(); }

    // Sends a frame and runs until the line has carried it and the firmware had time to answer.
    void frame(std::uint8_t kind, std::uint8_t value, std::uint64_t then_us = 3000) {
        board_->send_frame(kind, value);
        board_->run_until(board_->line_free_at() + then_us);
    }
    // Starts the board, arms it and puts `command` on the pins.
    void running(std::uint8_t command) {
        board_->run_for(20'000);
        frame(bridge::ARM, bridge::VERSION);
        frame(bridge::COMMAND, command);
        ASSERT_EQ(board_->pins(), command);
    }
    // The pins' states from `from_us` on.
    std::vector<Byte> pins_since(std::uint64_t from_us) const {
        std::vector<Byte> out;
        for (const Byte& b : board_->pin_states())
            if (b.at_us >= from_us) out.push_back(b);
        return out;
    }
    // When the pins first showed no run bit from `from_us` on; 0 if they never did (or never ran).
    std::uint64_t stopped_at(std::uint64_t from_us) const {
        for (const Byte& b : pins_since(from_us))
            if (!(b.value & RUN)) return b.at_us;
        return 0;
    }
    // Whether the pins showed the run bit at any moment from `from_us` on (their state at that
    // moment included).
    bool ran_since(std::uint64_t from_us) const {
        std::uint8_t state = 0;
        for (const Byte& b : board_->pin_states()) {
            if (b.at_us <= from_us)
                state = b.value;
            else if (b.value & RUN)
                return true;
        }
        return (state & RUN) != 0;
    }

    void TearDown() override {
        if (board_) {
            EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});
        }
    }

    std::unique_ptr<SimulatedBoard> board_;
};

TEST_F(Faults, TheBridgeStartsLatchedSaysWhoItIsAndRunsOnlyOnceArmed) {
    board_->run_for(20'000);
    EXPECT_EQ(said(), (std::vector<std::string>{"hello 0x02 latched", "latched 0x02 latched"}))
        << "the version, and the power-up as the cause";
    frame(bridge::COMMAND, FAST_RIGHT_TO_5);
    EXPECT_EQ(board_->pins(), 0) << "latched: the command is not taken";
    frame(bridge::ARM, bridge::VERSION);
    frame(bridge::COMMAND, FAST_RIGHT_TO_5);
    EXPECT_EQ(board_->pins(), FAST_RIGHT_TO_5);
    EXPECT_EQ(said(2), (std::vector<std::string>{"answer 0x00 latched", "armed 0x00", "answer 0x45"}));
}

// The latch's cause as the LATCHED frame names it.
std::string latched(std::uint8_t cause) {
    char text[32];
    std::snprintf(text, sizeof text, "latched 0x%02X latched", cause);
    return text;
}

// Noise from power-up on: no run bit ever, however many bytes and framing errors come.
TEST_F(Faults, RandomBytesFromPowerUpNeverRunTheTrain) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255), one_in(0, 19);
    for (int burst = 0; burst < 50; ++burst) {
        std::vector<std::uint8_t> noise(4000);
        for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(byte(random));
        board_->send(noise);
        // Now and then a byte that the UART takes with a framing error.
        if (one_in(random) == 0) board_->send({static_cast<std::uint8_t>(byte(random))}, true);
        board_->run_until(board_->line_free_at());
    }
    board_->run_for(2000);
    EXPECT_GE(board_->received().size(), 199'000u) << "all but those before the UART was on reached it";
    EXPECT_FALSE(ran_since(0));
    EXPECT_EQ(board_->pins(), 0);
    // It said who it is and stayed latched: nothing it answered was unlatched.
    for (const UpFrame& f : board_->frames()) EXPECT_TRUE(f.state & bridge::LATCHED_BIT) << describe(f);
}

// A running train, then noise on the line: the first byte outside a frame stops it.
TEST_F(Faults, NoiseOnTheLineStopsARunningTrainAtItsFirstByte) {
    running(FAST_RIGHT_TO_5);
    const std::size_t before = frames_so_far();
    const std::uint64_t noise_at = board_->line_free_at();
    board_->send({'A', 'T', '\r'});  // a modem probe
    board_->run_for(3000);
    EXPECT_EQ(board_->pins(), 0);
    ASSERT_NE(stopped_at(noise_at), 0u);
    EXPECT_LE(stopped_at(noise_at) - noise_at, 40u) << "within the byte's own time and a little";
    EXPECT_FALSE(ran_since(stopped_at(noise_at)));
    EXPECT_EQ(said(before), (std::vector<std::string>{latched(bridge::CAUSE_STRAY)}));
    frame(bridge::COMMAND, FAST_RIGHT_TO_5);
    EXPECT_EQ(board_->pins(), 0) << "latched until armed";
}

// Every single flipped bit of a command frame, in a train running with another command: the flipped
// frame is never taken, the train stops and stays stopped until the next arm.
TEST_F(Faults, EverySingleFlippedBitOfAFrameStopsTheTrainAndIsNeverTaken) {
    for (const std::uint8_t kind : {bridge::COMMAND, bridge::ARM}) {
        for (int bit = 0; bit < 8 * bridge::DOWN_SIZE; ++bit) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " bit " + std::to_string(bit));
            make(VELKOR_BRIDGE_ELF);
            running(FAST_RIGHT_TO_5);
            std::uint8_t f[bridge::DOWN_SIZE];
            bridge::make_down(kind, kind == bridge::COMMAND ? SLOW_LEFT_TO_2 : bridge::VERSION, f);
            f[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
            const std::uint64_t sent_at = board_->line_free_at();
            board_->send(std::vector<std::uint8_t>(f, f + bridge::DOWN_SIZE));
            board_->run_until(board_->line_free_at() + 10'000);
            // It stopped, within the frame's time: a bad byte is found at once, a bad check once
            // the frame is whole, a lost mark at the next byte, a shortened frame at its gap.
            ASSERT_EQ(board_->pins(), 0);
            const std::uint64_t stop = stopped_at(sent_at);
            ASSERT_NE(stop, 0u);
            EXPECT_LE(stop - sent_at, bridge::FRAME_GAP_US + 200u);
            EXPECT_FALSE(ran_since(stop)) << "it stayed stopped";
            // What follows is not taken until an arm.
            frame(bridge::COMMAND, SLOW_LEFT_TO_2);
            EXPECT_EQ(board_->pins(), 0);
            frame(bridge::ARM, bridge::VERSION);
            frame(bridge::COMMAND, SLOW_LEFT_TO_2);
            EXPECT_EQ(board_->pins(), SLOW_LEFT_TO_2);
            EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});
        }
    }
}

// A byte of a frame with a framing error, a byte lost, a byte doubled: never a command that was
// not sent; the train stops.
TEST_F(Faults, FramingErrorsLostAndDoubledBytesStopTheTrain) {
    struct Case {
        const char* what;
        int at;  // the byte of the frame
        enum { framing, lost, doubled } fault;
        std::uint8_t cause;
        bool taken = false;  // the frame itself came whole (a byte after it is the fault)
    };
    const Case cases[] = {
        {"the mark with a framing error", 0, Case::framing, bridge::CAUSE_FRAMING},
        {"the value with a framing error", 2, Case::framing, bridge::CAUSE_FRAMING},
        {"the check with a framing error", 3, Case::framing, bridge::CAUSE_FRAMING},
        {"the mark lost", 0, Case::lost, bridge::CAUSE_STRAY},
        {"the kind lost", 1, Case::lost, bridge::CAUSE_CORRUPT},
        {"the value lost", 2, Case::lost, bridge::CAUSE_CORRUPT},
        {"the check lost", 3, Case::lost, bridge::CAUSE_CORRUPT},
        {"the mark doubled", 0, Case::doubled, bridge::CAUSE_CORRUPT},
        {"the kind doubled", 1, Case::doubled, bridge::CAUSE_CORRUPT},
        {"the value doubled", 2, Case::doubled, bridge::CAUSE_CORRUPT},
        {"the check doubled", 3, Case::doubled, bridge::CAUSE_STRAY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(VELKOR_BRIDGE_ELF);
        running(FAST_RIGHT_TO_5);
        const std::size_t before = frames_so_far();
        std::vector<std::uint8_t> f = down(bridge::COMMAND, SLOW_LEFT_TO_2);
        const std::vector<std::uint8_t> next = down(bridge::COMMAND, FAST_RIGHT_TO_5);
        if (c.fault == Case::framing) {
            board_->send(std::vector<std::uint8_t>(f.begin(), f.begin() + c.at));
            board_->send({f[static_cast<std::size_t>(c.at)]}, true);
            board_->send(std::vector<std::uint8_t>(f.begin() + c.at + 1, f.end()));
        } else {
            if (c.fault == Case::lost) f.erase(f.begin() + c.at);
            if (c.fault == Case::doubled) f.insert(f.begin() + c.at, f[static_cast<std::size_t>(c.at)]);
            if (c.taken) board_->ask(SLOW_LEFT_TO_2);
            board_->send(f);
        }
        board_->send(next);  // the next frame comes straight after, as the computer's next would
        board_->run_until(board_->line_free_at() + 10'000);
        EXPECT_EQ(board_->pins(), 0);
        const std::vector<std::string> now_said = said(before);
        ASSERT_FALSE(now_said.empty());
        if (c.taken) {
            // Taken as sent, and answered; the stray byte after it stops the train.
            EXPECT_EQ(now_said[0], "answer 0x72");
            ASSERT_GE(now_said.size(), 2u);
            EXPECT_EQ(now_said[1], latched(c.cause));
        } else {
            EXPECT_EQ(now_said[0], latched(c.cause));
            for (const Byte& b : board_->shown())
                EXPECT_NE(b.value, SLOW_LEFT_TO_2) << "the faulty frame was taken";
        }
        EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});
    }
}

// A frame that stops half-way is found out by its gap, whatever comes later.
TEST_F(Faults, AFrameCutShortStopsTheTrainAfterItsGap) {
    running(FAST_RIGHT_TO_5);
    const std::size_t before = frames_so_far();
    const std::vector<std::uint8_t> f = down(bridge::COMMAND, SLOW_LEFT_TO_2);
    const std::uint64_t sent_at = board_->line_free_at();
    board_->send({f[0], f[1]});
    board_->run_until(sent_at + 40 + bridge::FRAME_GAP_US - 200);
    EXPECT_EQ(board_->pins(), FAST_RIGHT_TO_5) << "still within the gap";
    board_->run_for(2000);
    EXPECT_EQ(board_->pins(), 0);
    EXPECT_EQ(said(before), (std::vector<std::string>{latched(bridge::CAUSE_CUT_SHORT)}));
}

// The computer's repeats, every REPEAT_US while a train runs, from now until `until_us`; returns
// when the last one went out.
constexpr std::uint64_t REPEAT_US = 50'000;

// The program holds still with the train running: a stop shorter than the bridge's watchdog
// leaves the train running; a longer one stops it a second after the last frame, and the repeats
// that come afterwards do not start it again.
TEST_F(Faults, AProgramHeldStillPastTheWatchdogLeavesTheTrainStoppedUntilArmed) {
    struct Case {
        std::uint64_t held_us;
        bool trips;
    };
    for (const Case c : {Case{900'000, false}, Case{1'100'000, true}, Case{5'000'000, true}}) {
        SCOPED_TRACE("held " + std::to_string(c.held_us) + " us");
        make(VELKOR_BRIDGE_ELF);
        running(FAST_RIGHT_TO_5);
        // Repeats for a while, then nothing for the time the program is held, then repeats again.
        for (int k = 0; k < 10; ++k) frame(bridge::COMMAND, FAST_RIGHT_TO_5, REPEAT_US);
        const std::uint64_t last_byte = board_->received().back().at_us;
        board_->run_until(last_byte + c.held_us);
        const std::size_t before = frames_so_far();
        for (int k = 0; k < 10; ++k) frame(bridge::COMMAND, FAST_RIGHT_TO_5, REPEAT_US);
        const std::uint64_t stop = stopped_at(last_byte);
        if (!c.trips) {
            EXPECT_EQ(stop, 0u) << "the train ran on";
            EXPECT_EQ(board_->pins(), FAST_RIGHT_TO_5);
            continue;
        }
        ASSERT_NE(stop, 0u);
        // From the program's last byte to the all-stop: the watchdog's second, give or take the
        // millisecond tick it counts by (1.024 ms, which now and then steps by two).
        EXPECT_GE(stop - last_byte, 997'000u);
        EXPECT_LE(stop - last_byte, 1'004'000u);
        EXPECT_FALSE(ran_since(stop)) << "the repeats after the stall did not start it again";
        const std::vector<std::string> after = said(before);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.front(), "answer 0x00 latched");
        EXPECT_EQ(said(before - 1).front(), latched(bridge::CAUSE_TRIPPED));
        frame(bridge::ARM, bridge::VERSION);
        frame(bridge::COMMAND, FAST_RIGHT_TO_5);
        EXPECT_EQ(board_->pins(), FAST_RIGHT_TO_5) << "the person's act starts it again";
    }
}

// The RESET line in the middle of a run: the pins fall to the all-stop at once (the chip's pins are
// inputs, held low by their pull-downs), and the bridge starts again latched and says so.
TEST_F(Faults, AResetInTheMiddleOfARunStopsTheTrainAndTheBridgeSaysSo) {
    running(FAST_RIGHT_TO_5);
    const std::size_t before = frames_so_far();
    const std::uint64_t reset_at = board_->now_us();
    board_->reset();
    EXPECT_EQ(board_->pins(), 0);
    board_->run_for(20'000);
    EXPECT_EQ(said(before),
              (std::vector<std::string>{"hello 0x02 latched", latched(bridge::CAUSE_RESET_PIN)}));
    EXPECT_EQ(stopped_at(reset_at), reset_at);
    frame(bridge::COMMAND, FAST_RIGHT_TO_5);
    EXPECT_EQ(board_->pins(), 0);
    EXPECT_EQ(board_->resets(), 1);
}

// A sketch that stops running its loop (a test build that hangs once 0x4E is on its pins): the
// chip's watchdog puts the all-stop on the pins, resets the chip, and the bridge says why.
TEST_F(Faults, AHungSketchIsStoppedByTheChipsWatchdog) {
    make(VELKOR_BRIDGE_HANG_ELF);
    running(FAST_RIGHT_TO_5);
    const std::size_t before = frames_so_far();
    const std::uint64_t hang_at = board_->line_free_at();
    frame(bridge::COMMAND, 0x4E, 0);
    board_->run_until(hang_at + 400'000);
    std::uint64_t hung_at = 0;  // when 0x4E was on the pins
    for (const Byte& b : board_->shown())
        if (b.value == 0x4E) hung_at = b.at_us;
    ASSERT_NE(hung_at, 0u);
    const std::uint64_t stop = stopped_at(hung_at + 1);
    ASSERT_NE(stop, 0u);
    EXPECT_GE(stop - hung_at, 100'000u) << "the watchdog's 120 ms";
    EXPECT_LE(stop - hung_at, 150'000u) << "the watchdog's 120 ms";
    EXPECT_FALSE(ran_since(stop));
    EXPECT_EQ(board_->resets(), 1);
    EXPECT_EQ(said(before),
              (std::vector<std::string>{"answer 0x4E", "hello 0x02 latched", latched(bridge::CAUSE_HUNG)}));
}

// The arrival input: a spike or a bouncing contact is not an arrival; a real one is reported once,
// within 2 ms of the contact's first touch.
TEST_F(Faults, TheArrivalInputCountsOnlyWhenSteady) {
    running(FAST_RIGHT_TO_5);
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, bool>> input;  // from the case's start, in us
        bool reported;
        std::uint64_t within_us;  // of the first change
    };
    const Case cases[] = {
        {"a 20 us spike", {{0, true}, {20, false}}, false, 0},
        {"a 500 us spike", {{0, true}, {500, false}}, false, 0},
        {"a 900 us spike", {{0, true}, {900, false}}, false, 0},
        {"a burst of motor noise",
         {{0, true}, {30, false}, {200, true}, {230, false}, {700, true}, {720, false}},
         false,
         0},
        {"a clean arrival", {{0, true}}, true, 1'300},
        {"a contact that bounces for 0.6 ms",
         {{0, true}, {100, false}, {180, true}, {300, false}, {350, true}, {500, false}, {600, true}},
         true,
         2'000},
        {"a contact that opens again after 1.5 ms", {{0, true}, {1'500, false}}, true, 1'300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board_->hold_arrival(false);
        board_->run_for(20'000);
        const std::size_t before = frames_so_far();
        const std::uint64_t start = board_->now_us() + 100;
        for (const auto& [at, level] : c.input) board_->arrival_at(start + at, level);
        board_->run_until(start + 20'000);
        std::vector<UpFrame> reports;
        const std::vector<UpFrame> all = board_->frames();
        for (std::size_t k = before; k < all.size(); ++k) reports.push_back(all[k]);
        if (!c.reported) {
            EXPECT_TRUE(reports.empty()) << describe(reports.front());
            continue;
        }
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(describe(reports[0]), "report 0x45 arrived");
        EXPECT_GE(reports[0].at_us - start, bridge::FILTER_US);
        EXPECT_LE(reports[0].at_us - start, c.within_us);
        // Gone again after 1.5 ms: reported as gone once it is steady.
        EXPECT_EQ(reports.size(), c.input.back().second ? 1u : 2u);
    }
    EXPECT_EQ(board_->pins(), FAST_RIGHT_TO_5) << "the input changes nothing on the pins";
}

// The answer to a command that may select another sensor waits until the input has settled on it:
// a station's "arrived" is never answered for the next one.
TEST_F(Faults, AnAnswerToANewCommandTellsTheInputTheNewCommandSelects) {
    running(FAST_RIGHT_TO_5);
    board_->hold_arrival(true);  // the train stands at 5
    board_->run_for(20'000);
    const std::size_t before = frames_so_far();
    board_->send_frame(bridge::COMMAND, SLOW_LEFT_TO_2);
    board_->run_until(board_->line_free_at() + 300);
    board_->hold_arrival(false);  // the new station's sensor, 300 us after the command
    board_->run_for(5'000);
    EXPECT_EQ(said(before), (std::vector<std::string>{"answer 0x72"}))
        << "not arrived, and no report in between";
}

// A thousand commands at the line's full rate, sent as the program sends them (at most eight
// unanswered): all of them taken, in order, each answered. Sent with no care for the answers they
// overrun the bridge's buffer: it stops the train and says so, and never takes one out of order.
TEST_F(Faults, AThousandCommandsInABurst) {
    board_->run_for(20'000);
    frame(bridge::ARM, bridge::VERSION);
    const std::size_t before = frames_so_far();
    const auto command = [](int k) { return static_cast<std::uint8_t>(0x40 + (k % 30)); };
    int sent = 0;
    while (sent < 1000 || frames_so_far() - before < 1000) {
        const auto answered = static_cast<int>(frames_so_far() - before);
        while (sent < 1000 && sent - answered < 8) board_->send_frame(bridge::COMMAND, command(sent++));
        board_->run_for(100);
    }
    const std::vector<UpFrame> all = board_->frames();
    for (int k = 0; k < 1000; ++k) {
        const UpFrame& f = all[before + static_cast<std::size_t>(k)];
        ASSERT_EQ(describe(f),
                  describe(UpFrame{0, bridge::ANSWER, command(k), bridge::state_byte(false, false)}))
            << "answer " << k;
    }
    std::vector<int> shown;
    for (const Byte& b : board_->shown())
        if (b.value != 0) shown.push_back(b.value);
    ASSERT_EQ(shown.size(), 1000u);
    for (int k = 0; k < 1000; ++k) EXPECT_EQ(shown[static_cast<std::size_t>(k)], command(k));

    make(VELKOR_BRIDGE_ELF);
    board_->run_for(20'000);
    frame(bridge::ARM, bridge::VERSION);
    const std::size_t unthrottled = frames_so_far();
    for (int k = 0; k < 1000; ++k) board_->send_frame(bridge::COMMAND, command(k));
    board_->run_until(board_->line_free_at() + 50'000);
    std::vector<std::string> overrun;
    for (const std::string& f : said(unthrottled))
        if (f.rfind("latched 0x", 0) == 0) overrun.push_back(f);
    EXPECT_EQ(overrun, (std::vector<std::string>{latched(bridge::CAUSE_OVERRUN)}));
    EXPECT_EQ(board_->pins(), 0);
}

// Debian's Optiboot for the Uno: the .hex that arduino-core-avr ships, when it fits the chip's
// 512-byte boot section. Debian builds it with a newer compiler than Arduino did, and the one of
// Debian 12 runs 20 bytes past the flash's end (its last instructions cannot be on a chip, and the
// version word lands on one of them): then the same source, shipped beside it, built by the
// firmware's build without the LED's start-up flashes, which fits.
std::string bootloader() {
    SimulatedBoard shipped({"", VELKOR_OPTIBOOT_HEX, "", SimulatedBoard::Line::direct});
    if (shipped.error().empty()) return VELKOR_OPTIBOOT_HEX;
    return VELKOR_OPTIBOOT_BUILT_HEX;
}

// Debian's Optiboot as the Uno's bootloader, with the sketch in the flash: after the RESET line
// the bootloader waits for an upload for about a second with every command pin an input (the
// pull-downs hold them at the all-stop), then the sketch starts latched and says so.
TEST(Bootloader, AfterAResetThePinsStayAtTheAllStopUntilTheSketchSaysHello) {
    SimulatedBoard board({"", bootloader(), VELKOR_BRIDGE_HEX, SimulatedBoard::Line::direct});
    ASSERT_EQ(board.error(), "");
    board.hold_arrival(false);
    board.reset();
    board.run_for(3'000'000);
    const std::vector<UpFrame> frames = board.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(describe(frames[0]), "hello 0x02 latched");
    EXPECT_GT(frames[0].at_us, 500'000u) << "the bootloader waits first";
    EXPECT_LT(frames[0].at_us, 2'000'000u);
    EXPECT_TRUE(board.pin_states().empty()) << "the pins never left the all-stop";
    EXPECT_EQ(board.unsafe_states(), std::vector<std::string>{});
    board.send_frame(bridge::COMMAND, FAST_RIGHT_TO_5);
    board.run_for(5'000);
    EXPECT_EQ(board.pins(), 0) << "latched";
}

}  // namespace
