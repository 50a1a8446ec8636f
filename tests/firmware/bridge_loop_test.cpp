// The bridge's firmware in the loop: the real program on the real clock, --port=serial: on the pty
// of a simulated Uno that runs the built ELF, whose pins drive the simulated layout. What the
// program writes must reach the pins, in order and with no unsafe state between, and what the
// layout's sensor does must reach the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
constexpr std::uint8_t ANSWER = 0x80;
constexpr std::uint8_t ARRIVED = 0x08;

std::string example(const std::string& name) {
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    // with nothing unsafe between; the firmware answered every byte it took, and the train stands.
    void expect_the_pins_followed(const Session& s) {
        ASSERT_TRUE(board_->wait_until([&] { return board_->pins() == 0; }, Ms(3000)));
        EXPECT_EQ(as_pins_show(values(board_->shown())), as_pins_show(s.data_writes()));
        EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});
        long answers = 0;
        for (const Byte& b : board_->sent()) answers += (b.value & ANSWER) ? 1 : 0;
        EXPECT_EQ(answers, static_cast<long>(board_->received().size()));
        EXPECT_EQ(s.stderr_text(), "");
    }

    std::unique_ptr<SimulatedBoard> board_;
};

TEST_F(BridgeLoop, AWholeAutomaticRunOfOkruhReachesThePinsAndEachArrivalEndsItsWait) {
    Session s;
    s.set_time_limit(std::chrono::seconds(400));  // the run alone takes three minutes
    s.file("okruh.dat", example("okruh.dat"));
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("okruh") +
                               "wait 200000\nkey Space\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(run(s, script), 0) << s.stderr_text();
    expect_the_pins_followed(s);

    // Every run to a station is followed on the pins by the next command only once the layout's
    // sensor has reported the train there: the program waited for the arrival, and no longer
    // than the run needed.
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
        EXPECT_GE(shown[k + 1].at_us, arrived_at) << "command " << k + 1 << " came before the arrival";
    }
    EXPECT_EQ(trips, 21);
}

TEST_F(BridgeLoop, AManualControlSessionReachesThePins) {
    Session s;
    const std::string script = leave_title() + menu_key("r") +
                               "wait 6000\n"
                               "key z\nwait 700\nkey ,\nwait 700\nkey Space\nwait 700\n"
                               "key .\nwait 700\nkey x\nwait 700\nkey Space\nwait 700\n"
                               "key Esc\nwait 500\nkey a\nwait 3000\n" +
                               quit_from_menu();
    EXPECT_EQ(run(s, script), 0) << s.stderr_text();
    expect_the_pins_followed(s);
    EXPECT_EQ(as_pins_show(s.data_writes()),
              (std::vector<int>{0x00, 0x6F, 0x7F, 0x3F, 0x5F, 0x4F, 0x0F, 0x00}));
    // The running commands went out again while they held (the trace shows only the program's own
    // writes).
    EXPECT_GT(board_->received().size(), s.data_writes().size() + 4);
}

// The train stops when the program dies: while it lives it repeats its running command and the
// pins hold it; once it is killed, the firmware's watchdog puts the all-stop on the pins.
TEST_F(BridgeLoop, AKilledProgramLeavesTheTrainStoppedWithinASecondAndAHalf) {
    constexpr std::uint8_t FAST_RIGHT = 0x4F;
    Session s;
    std::uint64_t running_since = 0, killed_at = 0;
    s.while_running([&](pid_t pid) {
        if (board_->wait_until([&] { return board_->pins() == FAST_RIGHT; }, Ms(30000))) {
            running_since = board_->now_us();
            board_->wait_until([&] { return board_->now_us() >= running_since + 3'000'000; }, Ms(30000));
            killed_at = board_->now_us();
        }
        kill(pid, SIGKILL);
    });
    const std::string script = leave_title() + menu_key("r") + "wait 6000\nkey x\nwait 60000\n";
    EXPECT_EQ(run(s, script), 128 + SIGKILL);
    ASSERT_NE(killed_at, 0u) << "the train never ran";
    ASSERT_TRUE(board_->wait_until([&] { return board_->pins() == 0; }, Ms(5000)));

    const std::vector<Byte> shown = board_->shown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2].value, FAST_RIGHT);
    EXPECT_EQ(shown.back().value, 0);
    EXPECT_GT(shown.back().at_us, killed_at) << "the train stopped while the program lived";
    EXPECT_LE(shown.back().at_us - killed_at, 1'500'000u);
    int repeats = 0;
    for (const Byte& b : board_->received())
        if (b.at_us > running_since && b.at_us <= killed_at) repeats += b.value == FAST_RIGHT ? 1 : 0;
    EXPECT_GE(repeats, 6) << "three seconds of a running train, repeated four times a second";
    EXPECT_EQ(board_->unsafe_states(), std::vector<std::string>{});
}

// The firmware reports its input once when it starts, before any command: the Uno restarts when
// its port is opened, and the computer learns the sensor's state from that report.
TEST_F(BridgeLoop, TheFirmwareReportsTheSensorAtItsStart) {
    for (const bool high : {true, false}) {
        board_ = std::make_unique<SimulatedBoard>(VELKOR_BRIDGE_ELF);
        std::string error;
        const auto device = pc::open_serial_device("serial:" + board_->pty(), board_->pty(), error);
        ASSERT_TRUE(device) << error;
        board_->hold_arrival(high);
        board_->start();
        const std::uint8_t expected = high ? ARRIVED : 0;
        ASSERT_TRUE(board_->wait_until([&] { return !board_->sent().empty(); }, Ms(5000)));
        EXPECT_EQ(board_->sent().front().value, expected) << "a report, not an answer";
        EXPECT_TRUE(board_->wait_until([&] { return device->read_status(0) == expected; }, Ms(5000)));
        EXPECT_EQ(board_->pins(), 0) << "the pins start at the all-stop";
    }
}

// The watch on the pins itself: a board that put a command on the pins one bit at a time, from bit
// 0 up, would pass through states that run the train to other stations; one that clears the run
// bit first and sets it last passes through none.
TEST(PinWatch, FlagsEveryStateThatRunsTheTrainOtherwiseThanTheOldOrTheNewCommand) {
    struct Case {
        const char* how;
        std::vector<std::uint8_t> states;  // from 0x45 to 0x4A
        std::vector<std::string> unsafe;
    };
    const Case cases[] = {
        {"bit by bit",
         {0x44, 0x46, 0x42, 0x4A},
         {"0x44 at 3 us, between 0x45 and 0x4A", "0x46 at 4 us, between 0x45 and 0x4A",
          "0x42 at 5 us, between 0x45 and 0x4A"}},
        {"run bit off first, on last", {0x05, 0x0A, 0x4A}, {}},
        {"both ports, run bit last", {0x0A, 0x4A}, {}},
    };
    for (const Case& c : cases) {
        bridge_test::PinWatch watch;
        watch.received(0x45);
        watch.pins(1, 0x45);
        watch.received(0x45);  // a repeat: nothing changes
        watch.received(0x4A);
        std::uint64_t t = 3;
        for (const std::uint8_t state : c.states) watch.pins(t++, state);
        EXPECT_EQ(watch.unsafe(), c.unsafe) << c.how;
        EXPECT_EQ(values(watch.shown()), (std::vector<int>{0x45, 0x4A})) << c.how;
    }
    // Without a command waiting only the all-stop may come.
    bridge_test::PinWatch watch;
    watch.received(0x45);
    watch.pins(1, 0x45);
    watch.pins(2, 0x05);
    watch.pins(3, 0x00);
    watch.pins(4, 0x41);
    EXPECT_EQ(watch.unsafe(), (std::vector<std::string>{"0x41 at 4 us, between 0x00 and no command"}));
    EXPECT_EQ(values(watch.shown()), (std::vector<int>{0x45, 0x00}));
}

}  // namespace
