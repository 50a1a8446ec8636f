// A bridge that never stops sending (a babbling board, a flood of reports) while the train runs in
// manual control, on the real clock: the program still repeats the running command on time, and a
// SIGTERM ends the run at once, the all-stop on the line; what the bridge sends does not hold the
// program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bridge_peer.h"
#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using testing_support::BridgePeer;
using testing_support::Session;
using Clock = std::chrono::steady_clock;

long count_of(const std::vector<std::uint8_t>& commands, std::uint8_t value) {
    return static_cast<long>(std::count(commands.begin(), commands.end(), value));
}

// The process's state letter in /proc ('Z' once it has ended and waits to be reaped), or 0 when
// it is gone.
char state_of(pid_t pid) {
    // A plain read: the process may be reaped between the open and the read, which then fails with
    // ESRCH (a stream would throw there).
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) return 0;
    const std::string stat(buffer, static_cast<std::size_t>(got));
    const std::size_t after_name = stat.rfind(')');
    return after_name == std::string::npos || after_name + 2 >= stat.size() ? 0 : stat[after_name + 2];
}

TEST(SerialFlood, TheRepeatsGoOnAndASignalEndsTheRunAtOnce) {
    BridgePeer bridge;
    ASSERT_FALSE(bridge.path().empty());
    bridge.serve();
    Session s;
    long repeats = -1;     // running commands sent during a second of the flood
    double end_ms = -1;    // SIGTERM to the program's end
    std::string followed;  // what went wrong following the session
    s.while_running([&](pid_t pid) {
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (count_of(bridge.commands(), 0x4F) == 0 && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (count_of(bridge.commands(), 0x4F) == 0) {
            followed = "the train was never driven";
            kill(pid, SIGKILL);
            return;
        }
        bridge.flood(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long before = count_of(bridge.commands(), 0x4F);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        repeats = count_of(bridge.commands(), 0x4F) - before;
        const auto term = Clock::now();
        kill(pid, SIGTERM);
        const auto bound = term + std::chrono::seconds(5);
        while (state_of(pid) != 'Z' && state_of(pid) != 0 && Clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        end_ms = std::chrono::duration<double, std::milli>(Clock::now() - term).count();
        bridge.flood(false);
    });
    // 'x' drives the train fast to the right once manual control is up.
    const int status = s.run(leave_title() + menu_key("r") + "wait 6000\nkey x\nwait 600000\n",
                             {"--port=serial:" + bridge.path(), "--realtime"});
    bridge.stop_serving();
    ASSERT_EQ(followed, "");
    EXPECT_EQ(status, 128 + SIGTERM) << s.stderr_text();
    // The device repeats a running command every 50 ms: about 20 in the second.
    EXPECT_GE(repeats, 5) << "the flood held the repeats up";
    EXPECT_GE(end_ms, 0);
    EXPECT_LT(end_ms, 1000) << "the program ended late";
    // The signal, at once the all-stop, and the end; the all-stop reached the bridge.
    const auto& t = s.trace();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[t.size() - 3].event, "signal");
    EXPECT_EQ(t[t.size() - 2].text.substr(t[t.size() - 2].text.find(' ') + 1), "outport 0x378 0x0000");
    EXPECT_LE(t[t.size() - 2].time_ms - t[t.size() - 3].time_ms, 100);
    EXPECT_EQ(bridge.commands().back(), 0) << "the train was left running";
}

}  // namespace
