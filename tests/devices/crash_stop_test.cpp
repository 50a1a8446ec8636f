// A crash of the program with the train running: the real program drives the train through the
// serial bridge (this test, on the other end of a pty) and is then hit by a crash signal. Before it
// dies, the all-stop must reach the bridge; the program still dies of the signal it got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bridge_peer.h"
#include "launch.h"
#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using testing_support::BridgePeer;
using testing_support::Session;

pid_t start(const Session& s, const std::vector<std::string>& args) {
    testing_support::Launch how;
    how.args = args;
    how.dir = s.dir();
    how.stderr_path = s.dir() / "err.txt";
    how.default_signals = true;
    std::string error;
    const pid_t pid = testing_support::launch(how, error);
    EXPECT_GE(pid, 0) << error;
    return pid;
}

class Crash : public ::testing::TestWithParam<int> {};

TEST_P(Crash, SendsTheAllStopThroughTheDeviceAndStillDiesOfTheSignal) {
    const int sig = GetParam();
    // The crashed program leaves no core file behind.
    rlimit no_core{0, 0};
    getrlimit(RLIMIT_CORE, &no_core);
    no_core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &no_core);

    BridgePeer line;
    ASSERT_FALSE(line.path().empty());
    line.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\r\nk,");
    s.file("script.txt", leave_title() + menu_key("g") + type_name("plan") + wait_ms(600000));
    const pid_t pid = start(s, {"--video=headless", "--realtime", "--port=serial:" + line.path(),
                                "--script=script.txt", "--trace=trace.txt"});
    // The run's first command: fast to the right, to station 5; the train runs.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.commands().empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(line.commands(), std::vector<std::uint8_t>{0x45})
        << "the program did not send its first command";
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    line.stop_serving();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    std::vector<std::uint8_t> stops = line.commands();
    while (stops.size() > 2 && stops[1] == 0x45) stops.erase(stops.begin() + 1);  // its repeats
    EXPECT_EQ(stops, (std::vector<std::uint8_t>{0x45, 0x00}));
    EXPECT_NE(s.read("err.txt").find("all-stop"), std::string::npos) << s.read("err.txt");
}

INSTANTIATE_TEST_SUITE_P(Signals, Crash, ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(sigabbrev_np(p.param));
                         });

}  // namespace
