// A whole session driving the train through the serial bridge: the real program on the headless
// backend with --port=serial:<pty>, and this test as the bridge on the other end of the pty. What
// the bridge receives must be exactly what the trace says was written to the data register, and
// the bridge's arrival reports must reach the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_peer.h"
#include "dccex_station.h"
#include "platform/lpt.h"
#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using testing_support::BridgePeer;
using testing_support::Session;

// What the bridge received without the device's repeats of a running command: a byte with the run
// bit that is the one before it again.
std::vector<int> without_repeats(const std::vector<std::uint8_t>& received) {
    std::vector<int> commands;
    for (const int b : received)
        if (commands.empty() || b != commands.back() || !(b & pc::lpt::RUN)) commands.push_back(b);
    return commands;
}

// What reached the wire by the trace: the data register's writes not held back, and the all-stop
// that a stop key typed behind other keys put on at once ("stop CODE").
std::vector<int> wire_bytes(const Session& s) {
    std::vector<int> bytes;
    for (const testing_support::TraceLine& t : s.trace()) {
        if (t.event == "stop") bytes.push_back(0);
        if (t.event == "outport" && t.args.size() == 2 && t.args[0] == "0x378")
            bytes.push_back(std::stoi(t.args[1], nullptr, 16) & 0xFF);
    }
    return bytes;
}

TEST(SerialSession, TheBridgeGetsExactlyTheBytesOfTheTraceAndItsArrivalsEndTheWaits) {
    BridgePeer bridge;
    ASSERT_FALSE(bridge.path().empty());
    bridge.serve();
    Session s;
    // To station 5 (wait for the arrival), stand 10 s, to station 2 slowly (wait for the arrival).
    s.file("plan.dat", "p,r,0,5\ns,s,10,5\nl,p,0,2\nk,");
    const std::string script =
        leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
        "wait 40000\n"
        "key Space\n"  // the run's closing prompt
        "wait 3000\n" +
        menu_key("r") +  // manual control: fast left, slow left, stop, slow right, fast right, stop
        "wait 6000\n"
        "key z\nwait 500\nkey ,\nwait 500\nkey Space\nwait 500\n"
        "key .\nwait 500\nkey x\nwait 500\nkey Space\nwait 500\n"
        "key Esc\nwait 500\nkey a\n"
        "wait 3000\n"
        "key Esc\nwait 1000\nkey a\nwait 3000\nkey Space\n";
    EXPECT_EQ(s.run(script, {"--port=serial:" + bridge.path()}), 0) << s.stderr_text();
    bridge.stop_serving();

    const std::vector<int> written = s.data_writes();
    std::vector<int> low_bytes;
    for (const int w : written) low_bytes.push_back(w & 0xFF);
    EXPECT_EQ(without_repeats(bridge.commands()), wire_bytes(s));
    EXPECT_GT(bridge.commands().size(), low_bytes.size()) << "manual control's runs are repeated";
    EXPECT_EQ(bridge.garbage(), 0);
    // The run's commands and all-stops, then manual control's, as the program writes them ...
    const std::vector<int> expected = {0x45, 0x05, 0x72, 0x00, 0x00, 0x00, 0x6F,
                                       0x7F, 0x3F, 0x5F, 0x4F, 0x0F, 0x00, 0x00};
    EXPECT_EQ(low_bytes, expected);
    // ... and as the train gets them: every key there came while the panel of the one before was
    // drawn, so the first SPACE stopped the train at once, and the keys typed before a stop key
    // that waited behind them never ran it.
    EXPECT_EQ(wire_bytes(s),
              (std::vector<int>{0x45, 0x05, 0x72, 0x00, 0x00, 0x00, 0x6F, 0x00, 0x3F, 0x0F, 0x00, 0x00}));

    // Both arrival waits ended on the bridge's report.
    int arrivals = 0;
    for (const auto& line : s.events("inport")) {
        if (line.args.size() >= 2 && line.args[0] == "0x379" && (std::stoi(line.args[1], nullptr, 16) & 0x08))
            ++arrivals;
    }
    EXPECT_EQ(arrivals, 2);
    EXPECT_EQ(s.stderr_text(), "");
}

// A board that answers a frame or two and then goes quiet is found out in whatever mode the program
// is, within the patience for the next command's answer: it is sent the all-stop, the one message
// names it, and nothing more reaches it.
struct SilentCase {
    const char* name;
    std::string script;
    long answers;  // the frames it answers before it goes quiet
    std::vector<int> bridge_receives;
};

void PrintTo(const SilentCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentBridge : public testing::TestWithParam<SilentCase> {};

TEST_P(SilentBridge, IsSentTheAllStopAndReportedOnceWithinThePatience) {
    const SilentCase& c = GetParam();
    BridgePeer bridge;
    ASSERT_FALSE(bridge.path().empty());
    bridge.go_quiet_after(c.answers);
    bridge.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\ns,s,10,5\nl,p,0,2\nk,");
    s.run(c.script, {"--port=serial:" + bridge.path()});
    bridge.stop_serving();
    EXPECT_EQ(without_repeats(bridge.commands()), c.bridge_receives);
    const std::string err = s.stderr_text();
    EXPECT_NE(err.find("'serial:" + bridge.path() + "' failed: the bridge did not answer"), std::string::npos)
        << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, SilentBridge,
                         testing::Values(
                             // Manual control: its all-stop at the start and the arm for the first key are
                             // answered, the run to the left is not; the SPACE typed while its panel is
                             // drawn puts the all-stop on at once, and waiting for the run's answer
                             // before it gives the bridge up, with the all-stop again.
                             SilentCase{"ManualControl",
                                        leave_title() + menu_key("r") +
                                            "wait 6000\nkey z\nwait 2500\nkey Space\nwait 2500\n"
                                            "key .\nwait 2500\nkey Esc\nwait 500\nkey a\nwait 3000\n" +
                                            quit_from_menu(),
                                        2,
                                        {0x00, 0x6F, 0x00, 0x00}},
                             // The countdown of a stand: the arm and the run are answered, the command to
                             // stand at station 5 is not.
                             SilentCase{"Countdown",
                                        leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                                            "wait 40000\nkey Space\nwait 3000\n" + quit_from_menu(),
                                        2,
                                        {0x45, 0x05, 0x00}}),
                         [](const testing::TestParamInfo<SilentCase>& c) {
                             return std::string(c.param.name);
                         });

// The bridge goes quiet at a stand of a run: the screen says so over the run's picture, and a pause
// then gives back the command in force, as the program wrote it, though the bridge gets nothing.
TEST(SerialSession, AfterTheBridgeFailedThePauseGivesBackTheCommandInForceAndTheScreenSaysIt) {
    BridgePeer bridge;
    ASSERT_FALSE(bridge.path().empty());
    bridge.go_quiet_after(2);  // the arm and the run to 5; not the stand at 5
    bridge.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\ns,s,10,5\nl,p,0,2\nk,");
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               wait_ms(8000) + "shot failed.png\nkey p\n" + wait_ms(1000) +
                               "key Space\nwait 40000\nkey Space\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {"--port=serial:" + bridge.path()}), 0) << s.stderr_text();
    bridge.stop_serving();
    EXPECT_NE(s.stderr_text().find("failed: the bridge did not answer"), std::string::npos)
        << s.stderr_text();
    // The data register as the program wrote and read it: the pause read back the stand at 5 and
    // gave it back, its high byte the status read with it.
    std::vector<std::string> story;
    for (const auto& t : s.trace())
        if ((t.event == "outport" || t.event == "inport") && t.args.size() >= 2 && t.args[0] == "0x378")
            story.push_back(t.event + " " + t.args[1]);
    EXPECT_EQ(story, (std::vector<std::string>{"outport 0x0045", "outport 0x0005", "inport 0x0805",
                                               "outport 0x0000", "outport 0x0805", "outport 0x0072",
                                               "outport 0x0000", "outport 0x0000"}));
    EXPECT_EQ(without_repeats(bridge.commands()), (std::vector<int>{0x45, 0x05, 0x00}))
        << "the stand at 5 went unanswered; the all-stop was the last the bridge got";

    // Over the run's screen, as a latch's banner is: three lines on red, the first in yellow.
    const testing_support::Image shot = s.shot("failed.png");
    constexpr std::uint32_t RED = 0xAA0000, YELLOW = 0xFFFF55;
    constexpr int ROWS = 3 * 16 + 8;
    auto count = [&shot](std::uint32_t rgb, int top, int bottom) {
        int n = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = 0; x < shot.width; ++x) n += shot.at(x, y) == rgb;
        return n;
    };
    EXPECT_GT(count(RED, 0, ROWS - 1), shot.width * ROWS * 3 / 4);
    EXPECT_GT(count(YELLOW, 4, 19), 200) << "the failure's line";
}

// A bridge slow to answer (450 ms, within the patience) while a SIGTERM comes: the program's thread
// waits for the answer to the command it sent, and the all-stop must not wait with it. It reaches
// the line before the bridge has answered that command, headless as in the window, and the bridge is
// not given up on the way.
TEST(SerialSession, ASignalPutsTheAllStopOnTheLineBeforeTheSlowBridgeAnswers) {
    using Clock = std::chrono::steady_clock;
    BridgePeer bridge;
    ASSERT_FALSE(bridge.path().empty());
    bridge.hello();
    Session s;
    s.file("plan.dat", "p,r,0,5\r\nk,");
    const BridgePeer::Down RUN{bridge::COMMAND, 0x45}, ALL_STOP{bridge::COMMAND, 0x00};
    // What the bridge heard and said, in the order it did, on one thread: before it answers, it has
    // taken in whatever reached the line until then.
    std::vector<std::string> story;
    s.while_running([&](pid_t pid) {
        struct Owed {
            BridgePeer::Down frame;
            Clock::time_point due;
        };
        std::deque<Owed> owed;
        bool term = false;
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < give_up) {
            // Every frame answered 450 ms after it came, as a slow board would answer it.
            const auto until = owed.empty() ? give_up : std::min(give_up, owed.front().due);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            const std::vector<BridgePeer::Down> frames =
                bridge.heard(1, std::max(left, std::chrono::milliseconds(1)));
            if (frames.empty() && !owed.empty() && Clock::now() >= owed.front().due) {
                const Owed o = owed.front();
                owed.pop_front();
                const bool arm = o.frame.kind == bridge::ARM;
                bridge.say(arm ? bridge::ARMED : bridge::ANSWER, arm ? 0 : o.frame.value);
                if (o.frame == RUN) story.push_back("answered the run");
                continue;
            }
            for (const BridgePeer::Down& d : frames) {
                owed.push_back({d, Clock::now() + std::chrono::milliseconds(450)});
                if (d == RUN && !term) {
                    // The run's command to station 5: the program now waits for its answer.
                    story.push_back("heard the run");
                    term = true;
                    kill(pid, SIGTERM);
                } else if (term && d == ALL_STOP) {
                    story.push_back("heard the all-stop");
                }
            }
            if (!story.empty() && story.back() == "heard the all-stop") break;
        }
        if (story.empty() || story.back() != "heard the all-stop") kill(pid, SIGKILL);
    });
    const int status = s.run(leave_title() + menu_key("g") + type_name("plan") + wait_ms(600000),
                             {"--port=serial:" + bridge.path(), "--realtime"});
    EXPECT_EQ(story, (std::vector<std::string>{"heard the run", "heard the all-stop"}))
        << "the all-stop waited for the bridge's answer to the command before it";
    EXPECT_EQ(status, 128 + SIGTERM) << s.stderr_text();
    EXPECT_EQ(s.stderr_text().find("the bridge did not answer"), std::string::npos) << s.stderr_text();
}

// A line whose device is refused at the open is left as it was found: a terminal's settings put
// on it before the program starts read back the same after the refusal, and the line is held
// exclusively no more, so that a serial monitor opened next finds the line it expects.
struct RefusedLineCase {
    const char* name;
    const char* device;   // "serial" or "dccex"
    const char* far_end;  // "bridge": a pty that says nothing; "station", "mute station": the tests'
                          // DCC-EX station, as it answers or saying nothing
    const char* options;  // after the line
    const char* refusal;  // in the program's words
};

void PrintTo(const RefusedLineCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedLine : public testing::TestWithParam<RefusedLineCase> {};

TEST_P(RefusedLine, IsGivenBackAsItWasFound) {
    const RefusedLineCase& c = GetParam();
    std::optional<BridgePeer> bridge;
    std::optional<testing_support::DccexStation> station;
    std::string path;
    if (std::string(c.far_end) == "bridge") {
        bridge.emplace();
        path = bridge->path();
    } else {
        station.emplace();
        if (std::string(c.far_end) == "mute station")
            station->speech(testing_support::DccexStation::Speech::mute);
        station->define_sensors({0, 1});
        station->serve();
        path = station->where();
    }
    ASSERT_FALSE(path.empty());
    // The line as a terminal program leaves it: 9600 baud, 7 data bits and even parity, lines
    // echoed and edited, carriage returns turned into newlines.
    const int line = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    termios found{};
    ASSERT_EQ(tcgetattr(line, &found), 0);
    found.c_iflag = ICRNL | IXON;
    found.c_oflag = OPOST | ONLCR;
    found.c_cflag = (found.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CREAD;
    found.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    found.c_cc[VMIN] = 1;
    found.c_cc[VTIME] = 0;
    ASSERT_EQ(cfsetispeed(&found, B9600), 0);
    ASSERT_EQ(cfsetospeed(&found, B9600), 0);
    ASSERT_EQ(tcsetattr(line, TCSANOW, &found), 0);
    ASSERT_EQ(tcgetattr(line, &found), 0);

    Session s;
    EXPECT_NE(
        s.run(leave_title() + quit_from_menu(), {std::string("--port=") + c.device + ":" + path + c.options}),
        0);
    EXPECT_NE(s.stderr_text().find(c.refusal), std::string::npos) << s.stderr_text();

    termios after{};
    ASSERT_EQ(tcgetattr(line, &after), 0);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&found));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
    EXPECT_EQ(after.c_cc[VMIN], found.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], found.c_cc[VTIME]);
    int exclusive = 0;
    if (ioctl(line, TIOCGEXCL, &exclusive) == 0) {
        EXPECT_EQ(exclusive, 0) << "the line is still held exclusively";
    }
    ::close(line);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheOpen, RefusedLine,
    testing::Values(RefusedLineCase{"NoBridge", "serial", "bridge", "", "the bridge did not say who it is"},
                    RefusedLineCase{"NoStation", "dccex", "mute station", "",
                                    "no DCC-EX command station answered"},
                    RefusedLineCase{"StationWithoutTheSensors", "dccex", "station", ",sensors=0-3",
                                    "the DCC-EX station has no sensor 2, 3"}),
    [](const testing::TestParamInfo<RefusedLineCase>& c) { return std::string(c.param.name); });

}  // namespace
