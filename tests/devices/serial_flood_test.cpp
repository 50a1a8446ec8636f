// A bridge that never stops sending (a babbling board, a flood of reports) while the train runs in
// manual control, on the real clock: the program still repeats the running command while it takes
// the flood in, and a SIGTERM ends the run with the flood still going, the program taking in no more
// than a look's worth of it, the all-stop on the line; what the bridge sends does not hold the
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
    std::size_t after_the_signal = 0;  // bytes of the flood the program took in after the SIGTERM
    std::string followed;              // what went wrong following the session
    s.while_running([&](pid_t pid) {
        // Each wait here is a guard against a hang: what it waits for comes at once.
        const auto waited_for = [](const auto& done) {
            const auto give_up = Clock::now() + std::chrono::seconds(20);
            while (!done() && Clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return done();
        };
        if (!waited_for([&] { return count_of(bridge.commands(), 0x4F) > 0; })) {
            followed = "the train was never driven";
            kill(pid, SIGKILL);
            return;
        }
        bridge.flood(true);
        // Far more than the line holds: the program has been taking the flood in.
        if (!waited_for([&] { return bridge.flooded_bytes() > 256 * 1024; }))
            followed = "the program took nothing of the flood in";
        const long before = count_of(bridge.commands(), 0x4F);
        if (followed.empty() && !waited_for([&] { return count_of(bridge.commands(), 0x4F) >= before + 3; }))
            followed = "the flood held the repeats up";
        const std::size_t flooded_before = bridge.flooded_bytes();
        kill(pid, SIGTERM);
        if (!waited_for([&] { return state_of(pid) == 'Z' || state_of(pid) == 0; }) && followed.empty())
            followed = "the flood held the program's end up";
        after_the_signal = bridge.flooded_bytes() - flooded_before;
        bridge.flood(false);
        if (!followed.empty()) kill(pid, SIGKILL);
    });
    // 'x' drives the train fast to the right once manual control is up.
    const int status = s.run(leave_title() + menu_key("r") + "wait 6000\nkey x\nwait 600000\n",
                             {"--port=serial:" + bridge.path(), "--realtime"});
    bridge.stop_serving();
    ASSERT_EQ(followed, "");
    EXPECT_EQ(status, 128 + SIGTERM) << s.stderr_text();
    // One look at the line takes a few kilobytes at most before the program sees the signal; the
    // flood can put no more on the line than the program takes from it and the line holds besides.
    EXPECT_LT(after_the_signal, 64u * 1024) << "the program read on through the flood after the signal";
    // The signal, at once the all-stop, and the end; the all-stop reached the bridge.
    const auto& t = s.trace();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[t.size() - 3].event, "signal");
    EXPECT_EQ(t[t.size() - 2].text.substr(t[t.size() - 2].text.find(' ') + 1), "outport 0x378 0x0000");
    EXPECT_EQ(bridge.commands().back(), 0) << "the train was left running";
}

}  // namespace
