// A whole session driving the train through the serial bridge: the real program on the headless
// backend with --port=serial:<pty>, and this test as the bridge on the other end of the pty. What
// the bridge receives must be exactly what the trace says was written to the data register, and
// the bridge's arrival reports must reach the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/lpt.h"
#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using testing_support::Session;

// The far side of the line: answers every command with the arrival input, which it sets at once
// for a run to a station 0..14 (as a train that is always already there) and keeps until another
// station is commanded. Given a number of answers, it answers that many commands and then goes
// quiet, still taking in what comes.
class FakeBridge {
public:
    explicit FakeBridge(long answers = -1) : answers_left_(answers) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeBridge() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
    }

    const std::string& path() const { return path_; }
    std::vector<int> received() {
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    // Called once the program has ended: takes in what is left on the line, then ends the bridge.
    void finish() {
        ending_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void serve() {
        int target = -1;
        bool arrived = false;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1 || !(p.revents & POLLIN)) {
                // Before the program opens its end, and after it has closed it, the line is hung up.
                if (p.revents & POLLHUP) {
                    if (ending_) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                continue;
            }
            unsigned char bytes[64];
            const ssize_t n = read(master_, bytes, sizeof bytes);
            for (ssize_t k = 0; k < n; ++k) {
                const int command = bytes[k];
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    received_.push_back(command);
                }
                if ((command & pc::lpt::RUN) && (command & pc::lpt::STATION) != target) {
                    target = command & pc::lpt::STATION;
                    arrived = target != pc::lpt::NO_STATION;
                }
                if (answers_left_ == 0) continue;
                if (answers_left_ > 0) --answers_left_;
                const unsigned char answer =
                    static_cast<unsigned char>(0x80 | (arrived ? pc::lpt::ARRIVED : 0));
                if (write(master_, &answer, 1) != 1) return;
            }
        }
    }

    long answers_left_;
    int master_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ending_{false};
    std::mutex lock_;
    std::vector<int> received_;
};

// What the bridge received without the device's repeats of a running command: a byte with the run
// bit that is the one before it again.
std::vector<int> without_repeats(const std::vector<int>& received) {
    std::vector<int> commands;
    for (const int b : received)
        if (commands.empty() || b != commands.back() || !(b & pc::lpt::RUN)) commands.push_back(b);
    return commands;
}

TEST(SerialSession, TheBridgeGetsExactlyTheBytesOfTheTraceAndItsArrivalsEndTheWaits) {
    FakeBridge bridge;
    ASSERT_FALSE(bridge.path().empty());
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
    bridge.finish();

    const std::vector<int> written = s.data_writes();
    std::vector<int> low_bytes;
    for (const int w : written) low_bytes.push_back(w & 0xFF);
    EXPECT_EQ(without_repeats(bridge.received()), low_bytes);
    EXPECT_GT(bridge.received().size(), low_bytes.size()) << "manual control's runs are repeated";
    // The run's commands and all-stops, then manual control's.
    const std::vector<int> expected = {0x45, 0x05, 0x72, 0x00, 0x00, 0x00, 0x6F,
                                       0x7F, 0x3F, 0x5F, 0x4F, 0x0F, 0x00, 0x00};
    EXPECT_EQ(low_bytes, expected);

    // Both arrival waits ended on the bridge's report.
    int arrivals = 0;
    for (const auto& line : s.events("inport")) {
        if (line.args.size() >= 2 && line.args[0] == "0x379" && (std::stoi(line.args[1], nullptr, 16) & 0x08))
            ++arrivals;
    }
    EXPECT_EQ(arrivals, 2);
    EXPECT_EQ(s.stderr_text(), "");
}

// A board that answers one command and then goes quiet is found out in whatever mode the program
// is, within the patience for the next command's answer: it is sent the all-stop, the one message
// names it, and nothing more reaches it.
struct SilentCase {
    const char* name;
    std::string script;
    std::vector<int> bridge_receives;
};

void PrintTo(const SilentCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentBridge : public testing::TestWithParam<SilentCase> {};

TEST_P(SilentBridge, IsSentTheAllStopAndReportedOnceWithinThePatience) {
    const SilentCase& c = GetParam();
    FakeBridge bridge(1);
    ASSERT_FALSE(bridge.path().empty());
    Session s;
    s.file("plan.dat", "p,r,0,5\ns,s,10,5\nl,p,0,2\nk,");
    s.run(c.script, {"--port=serial:" + bridge.path()});
    bridge.finish();
    EXPECT_EQ(without_repeats(bridge.received()), c.bridge_receives);
    const std::string err = s.stderr_text();
    EXPECT_NE(err.find("'serial:" + bridge.path() + "' failed: the bridge did not answer"), std::string::npos)
        << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, SilentBridge,
    testing::Values(
        // Manual control: its all-stop at the start is answered, the run to the left is not.
        SilentCase{"ManualControl",
                   leave_title() + menu_key("r") +
                       "wait 6000\nkey z\nwait 1000\nkey Space\nwait 1000\n"
                       "key .\nwait 1000\nkey Esc\nwait 500\nkey a\nwait 3000\n" +
                       quit_from_menu(),
                   {0x00, 0x6F, 0x00}},
        // The countdown of a stand: the command to stand at station 5 goes unanswered.
        SilentCase{"Countdown",
                   leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                       "wait 40000\nkey Space\nwait 3000\n" + quit_from_menu(),
                   {0x45, 0x05, 0x00}}),
    [](const testing::TestParamInfo<SilentCase>& c) { return std::string(c.param.name); });

}  // namespace
