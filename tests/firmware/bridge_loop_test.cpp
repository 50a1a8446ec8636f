// The bridge's firmware in the loop: the real program on the real clock, --port=serial: on the pty
// of a simulated Uno that runs the built ELF, paced to the real clock, whose pins drive the
// simulated layout. What the program asks for must reach the pins, in order and with no unsafe
// state between; what the layout's sensor does must reach the program; and when the program or
// the board fails with the train running, the train stops and stays stopped until the person acts.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bridge_protocol.h"
#include "platform/devices/devices.h"
#include "program_steps.h"
#include "session.h"
#include "simulated_board.h"

namespace {

using namespace program_steps;
using bridge_test::Byte;
using bridge_test::SimulatedBoard;
using testing_support::Session;
using Ms = std::chrono::milliseconds;

constexpr std::uint8_t RUN = 0x40;
constexpr std::uint8_t FAST_RIGHT = 0x4F;

// A sequence of commands as the pins can show it: from the all-stop they start at, each once
// however often it came in a row.
std::vector<int> as_pins_show(const std::vector<int>& commands) {
    std::vector<int> shown = {0};
    for (const int c : commands)
        if ((c & 0xFF) != shown.back()) shown.push_back(c & 0xFF);
    return shown;
}

std::vector<int> values(const std::vector<Byte>& bytes) {
    std::vector<int> v;
    for (const Byte& b : bytes) v.push_back(b.value);
    return v;
}

class BridgeLoop : public testing::Test {
protected:
    void SetUp() override {
        board_ = std::make_unique<SimulatedBoard>(VELKOR_BRIDGE_ELF);
        ASSERT_EQ(board_->error(), "");
    }

    // Runs a session of the program over the board, on the real clock.
    int run(Session& s, const std::string& script) {
        board_->start();
        return s.run(script, {"--port=serial:" + board_->pty(), "--realtime"});
    }

    // What holds after every session: each command the program wrote came onto the pins, in order,
    // with nothing unsafe between, and the train stands.
    void expect_the_pins_followed(const Session& s) {
        ASSERT_TRUE(board_->wait_until([&] { return board_->pins() == 0; }, Ms(3000)));
        EXPECT_EQ(as_pins_show(values(board_->shown())), as_pins_show(s.data_writes()));
        EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});
    }

    // When the pins first showed no run bit after `from_us` (0 if they never did), and whether they
    // showed it again after `then_us` and before `until_us`.
    std::uint64_t stopped_after(std::uint64_t from_us) const {
        for (const Byte& b : board_->pin_states())
            if (b.at_us > from_us && !(b.value & RUN)) return b.at_us;
        return 0;
    }
    bool ran_between(std::uint64_t then_us, std::uint64_t until_us) const {
        for (const Byte& b : board_->pin_states())
            if (b.at_us > then_us && b.at_us < until_us && (b.value & RUN)) return true;
        return false;
    }
    // The last byte that reached the board before `at_us`.
    std::uint64_t last_byte_before(std::uint64_t at_us) const {
        std::uint64_t last = 0;
        for (const Byte& b : board_->received())
            if (b.at_us < at_us) last = b.at_us;
        return last;
    }

    std::unique_ptr<SimulatedBoard> board_;
};

// The program's own timing against the real firmware: a short automatic run, each run to a station
// followed on the pins by the next command only once the layout's sensor has reported the train
// there, and then at the run's pace.
TEST_F(BridgeLoop, AnAutomaticRunReachesThePinsAndEachArrivalEndsItsWait) {
    Session s;
    s.file("short.dat", "p,r,0,1\r\ns,s,1,1\r\np,r,0,4\r\nl,r,0,1\r\nk,");
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("short") +
                               "wait 20000\nkey Space\nwait 2000\n" + quit_from_menu();
    EXPECT_EQ(run(s, script), 0) << s.stderr_text();
    expect_the_pins_followed(s);
    EXPECT_EQ(s.stderr_text(), "");

    const std::vector<Byte> shown = board_->shown();
    const std::vector<Byte> arrivals = board_->arrival_changes();
    int trips = 0;
    for (std::size_t k = 0; k + 1 < shown.size(); ++k) {
        if (!(shown[k].value & RUN) || (shown[k].value & 0x0F) == 15) continue;
        ++trips;
        std::uint64_t arrived_at = 0;
        for (const Byte& a : arrivals)
            if (a.value == 1 && a.at_us >= shown[k].at_us && arrived_at == 0) arrived_at = a.at_us;
        ASSERT_NE(arrived_at, 0u) << "no arrival after command " << k;
        EXPECT_GE(shown[k + 1].at_us, arrived_at + 300'000)
            << "command " << k + 1 << " came before the run's pause";
        EXPECT_LE(shown[k + 1].at_us, arrived_at + 1'500'000) << "command " << k + 1 << " came late";
    }
    EXPECT_EQ(trips, 3);
}

TEST_F(BridgeLoop, AManualControlSessionReachesThePins) {
    Session s;
    // Each key once the panel of the one before is drawn: a stop key typed while keys wait before
    // it would hold their commands back from the pins.
    const std::string script = leave_title() + menu_key("r") +
                               "wait 9000\n"
                               "key z\nwait 3500\nkey ,\nwait 3500\nkey Space\nwait 3500\n"
                               "key .\nwait 3500\nkey x\nwait 3500\nkey Space\nwait 3500\n"
                               "key Esc\nwait 500\nkey a\nwait 2000\n" +
                               quit_from_menu();
    EXPECT_EQ(run(s, script), 0) << s.stderr_text();
    expect_the_pins_followed(s);
    EXPECT_EQ(as_pins_show(s.data_writes()),
              (std::vector<int>{0x00, 0x6F, 0x7F, 0x3F, 0x5F, 0x4F, 0x0F, 0x00}));
    EXPECT_EQ(s.stderr_text(), "");
}

// The train stops when the program dies: while it lives it repeats its running command and the
// pins hold it; once it is killed, the firmware's watchdog puts the all-stop on the pins a second
// after the last byte it heard.
TEST_F(BridgeLoop, AKilledProgramLeavesTheTrainStoppedASecondAfterItsLastByte) {
    Session s;
    std::uint64_t killed_at = 0;
    s.while_running([&](pid_t pid) {
        if (board_->wait_until([&] { return board_->pins() == FAST_RIGHT; }, Ms(30000))) {
            std::this_thread::sleep_for(Ms(2000));
            killed_at = board_->now_us();
        }
        kill(pid, SIGKILL);
    });
    const std::string script = leave_title() + menu_key("r") + "wait 6000\nkey x\nwait 60000\n";
    EXPECT_EQ(run(s, script), 128 + SIGKILL);
    ASSERT_NE(killed_at, 0u) << "the train never ran";
    ASSERT_TRUE(board_->wait_until([&] { return board_->pins() == 0; }, Ms(5000)));
    const std::uint64_t last = last_byte_before(killed_at + 100'000);
    const std::uint64_t stop = stopped_after(last);
    ASSERT_NE(stop, 0u);
    EXPECT_GE(stop - last, 997'000u);
    EXPECT_LE(stop - last, 1'004'000u);
    EXPECT_GE(last + 60'000, killed_at) << "the program repeated its command until it died";
    EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});
}

// The program held still (SIGSTOP, then SIGCONT) with the train running. Shorter than the bridge's
// watchdog, the train runs on. Longer, the bridge stops it a second after the program's last byte
// and the program, once it goes on, neither re-arms the bridge nor lets a running command through:
// the train stays stopped, the screen says why, until the person's next key in manual control.
struct Stall {
    const char* name;
    int held_ms;
    bool trips;
};
void PrintTo(const Stall& c, std::ostream* out) {
    *out << c.name;
}
class ProgramHeld : public BridgeLoop, public testing::WithParamInterface<Stall> {};

TEST_P(ProgramHeld, PastTheWatchdogTheTrainStaysStoppedUntilThePersonActs) {
    const Stall& c = GetParam();
    Session s;
    std::uint64_t stopped_at = 0, continued_at = 0;
    s.while_running([&](pid_t pid) {
        if (!board_->wait_until([&] { return board_->pins() == FAST_RIGHT; }, Ms(30000))) return;
        std::this_thread::sleep_for(Ms(1000));
        stopped_at = board_->now_us();
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(Ms(c.held_ms));
        continued_at = board_->now_us();
        kill(pid, SIGCONT);
    });
    // 'x' runs the train; 18 s in, after the stall, a shot, and 'x' again: the person's act.
    const std::string script = leave_title() + menu_key("r") +
                               "wait 6000\nkey x\nwait 10000\nshot stalled.png\nwait 2000\nkey x\nwait 2000\n"
                               "key Space\nwait 500\nkey Esc\nwait 500\nkey a\nwait 2000\n" +
                               quit_from_menu();
    EXPECT_EQ(run(s, script), 0) << s.stderr_text();
    ASSERT_NE(continued_at, 0u) << "the train never ran";
    std::uint64_t second_key_at = 0;  // when the second 'x' put the train on the pins again
    for (const Byte& b : board_->shown())
        if (b.value == FAST_RIGHT && b.at_us > continued_at)
            second_key_at = second_key_at ? second_key_at : b.at_us;
    EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});

    bool latched = false;
    for (const auto& t : s.trace()) latched |= t.event == "latch";
    if (!c.trips) {
        EXPECT_GT(stopped_after(stopped_at - 1'000'000), continued_at + 2'000'000)
            << "the train stopped during the stall";
        EXPECT_FALSE(latched);
        EXPECT_EQ(s.stderr_text(), "");
        return;
    }
    const std::uint64_t last = last_byte_before(stopped_at + 100'000);
    const std::uint64_t stop = stopped_after(last);
    ASSERT_NE(stop, 0u);
    EXPECT_GE(stop - last, 997'000u) << "the bridge's watchdog";
    EXPECT_LE(stop - last, 1'004'000u) << "the bridge's watchdog";
    ASSERT_NE(second_key_at, 0u) << "the person's key did not start the train again";
    EXPECT_FALSE(ran_between(stop, second_key_at)) << "the train ran again before the person acted";
    EXPECT_TRUE(latched);
    EXPECT_NE(s.stderr_text().find("velkor: the train was stopped: "), std::string::npos) << s.stderr_text();
    // The banner over the screen says so.
    const testing_support::Image shot = s.shot("stalled.png");
    int red = 0;
    for (int x = 0; x < shot.width; ++x) red += shot.at(x, 10) == 0xAA0000;
    EXPECT_GT(red, shot.width / 2);
}

INSTANTIATE_TEST_SUITE_P(Stalls, ProgramHeld,
                         testing::Values(Stall{"For0_9s", 900, false}, Stall{"For1_1s", 1100, true},
                                         Stall{"For5s", 5000, true}),
                         [](const testing::TestParamInfo<Stall>& p) { return std::string(p.param.name); });

// The board restarts in the middle of a run (a USB glitch, its reset line): the program takes its
// report for what it is, stops, says so, and the train stays stopped until the person acts.
TEST_F(BridgeLoop, ABoardThatRestartsWithTheTrainRunningLeavesItStoppedUntilThePersonActs) {
    Session s;
    std::uint64_t reset_at = 0;
    s.while_running([&](pid_t) {
        if (!board_->wait_until([&] { return board_->pins() == FAST_RIGHT; }, Ms(30000))) return;
        std::this_thread::sleep_for(Ms(1000));
        reset_at = board_->now_us();
        board_->reset();
    });
    const std::string script = leave_title() + menu_key("r") +
                               "wait 6000\nkey x\nwait 6000\nkey x\nwait 2000\n"
                               "key Space\nwait 500\nkey Esc\nwait 500\nkey a\nwait 2000\n" +
                               quit_from_menu();
    EXPECT_EQ(run(s, script), 0) << s.stderr_text();
    ASSERT_NE(reset_at, 0u);
    const std::uint64_t stop = stopped_after(reset_at - 1);
    ASSERT_NE(stop, 0u);
    EXPECT_LE(stop - reset_at, 10'000u);
    std::uint64_t again = 0;
    for (const Byte& b : board_->shown())
        if (b.value == FAST_RIGHT && b.at_us > stop && !again) again = b.at_us;
    ASSERT_NE(again, 0u) << "the person's key did not start the train again";
    // Only after the bridge was armed again, and that was the person's second key.
    std::uint64_t armed_again = 0;
    for (const auto& f : board_->frames())
        if (f.kind == bridge::ARMED && f.at_us > reset_at && !armed_again) armed_again = f.at_us;
    EXPECT_NE(armed_again, 0u);
    EXPECT_LT(armed_again, again);
    long second_key = -1, unlatched = -1;
    int keys = 0;
    for (const auto& t : s.trace()) {
        if (t.event == "key" && t.args[0] == "120" && ++keys == 2) second_key = t.time_ms;
        if (t.event == "unlatch" && unlatched < 0) unlatched = t.time_ms;
    }
    // The lift follows the key at once; on the real clock its line may fall in the next millisecond.
    EXPECT_GE(unlatched, second_key) << "the train moved again only for the person's key";
    EXPECT_LE(unlatched, second_key + 5) << "the train moved again only for the person's key";
    // The reset is said once. A reset that cuts an answer short is seen first as a garbled frame,
    // which is the reason then; which of the two comes first depends on where the answer was.
    const std::string said = s.stderr_text();
    const std::string until =
        "; it stays stopped until a run is started anew or a key drives it in manual control\n";
    EXPECT_TRUE(said == "velkor: the train was stopped: the bridge restarted: its reset line was pulled" +
                            until ||
                said == "velkor: the train was stopped: the line garbled what the bridge sent" + until)
        << said;
    EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});
}

// A thousand commands as fast as the program can write them: every one reaches the pins, in order.
TEST_F(BridgeLoop, AThousandCommandsInABurstReachThePinsInOrder) {
    board_->start();
    std::string error;
    const auto device = pc::open_serial_device("serial:" + board_->pty(), board_->pty(), error);
    ASSERT_TRUE(device) << error;
    device->arm(0);
    std::vector<int> sent;
    for (int k = 0; k < 1000; ++k) {
        const auto command = static_cast<std::uint8_t>(0x40 + (k % 30));
        device->write_data(0, command);
        sent.push_back(command);
    }
    device->write_data(0, 0);
    device->read_status(0);
    EXPECT_EQ(device->take_latch(), std::nullopt);
    ASSERT_TRUE(board_->wait_until([&] { return board_->pins() == 0; }, Ms(3000)));
    sent.push_back(0);
    EXPECT_EQ(as_pins_show(values(board_->shown())), as_pins_show(sent));
    EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});
}

// The watch on the pins itself: a board that put a command on the pins one bit at a time, from bit
// 0 up, would pass through states that run the train to other stations; one that clears the run
// bit first and sets it last passes through none; and a running command nobody asked for, or one
// taken out of order, is always caught.
TEST(PinWatch, FlagsEveryRunningStateNobodyAskedFor) {
    struct Case {
        const char* how;
        std::vector<std::uint8_t> asked;
        std::vector<std::uint8_t> states;
        std::vector<std::string> unsafe;
    };
    const Case cases[] = {
        {"bit by bit",
         {0x45, 0x4A},
         {0x45, 0x44, 0x46, 0x42, 0x4A},
         {"0x44 at 2 us, between 0x45 and 0x4A", "0x46 at 3 us, between 0x45 and 0x4A",
          "0x42 at 4 us, between 0x45 and 0x4A"}},
        {"run bit off first, on last", {0x45, 0x4A}, {0x45, 0x05, 0x0A, 0x4A}, {}},
        {"the bridge's own all-stop, then a command dropped while latched",
         {0x45, 0x4A, 0x4B},
         {0x45, 0x00, 0x4B},
         {}},
        {"out of order", {0x45, 0x4A}, {0x4A, 0x45}, {"0x45 at 2 us, between 0x4A and no command"}},
        {"nobody asked", {0x45}, {0x45, 0x00, 0x41}, {"0x41 at 3 us, between 0x00 and no command"}},
    };
    for (const Case& c : cases) {
        bridge_test::PinWatch watch;
        for (const std::uint8_t a : c.asked) watch.asked(a);
        std::uint64_t t = 1;
        for (const std::uint8_t state : c.states) watch.pins(t++, state);
        EXPECT_EQ(watch.unsafe(), c.unsafe) << c.how;
    }
}

}  // namespace
