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
#include <vector>

#include "launch.h"
#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using testing_support::Session;

// The bridge's end of a pty: takes the commands and answers each, without the arrival bit.
class Line {
public:
    Line() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
    }
    ~Line() {
        if (master_ >= 0) close(master_);
    }
    const std::string& path() const { return path_; }
    const std::vector<int>& received() const { return received_; }

    // Takes and answers commands until `until` has come (then true), or the program has closed its
    // end or `limit` has passed (then false).
    template <class Until>
    bool serve(Until until, std::chrono::seconds limit) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        bool opened = false;
        while (std::chrono::steady_clock::now() < give_up) {
            if (until()) return true;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            if (!(p.revents & POLLIN)) {
                if ((p.revents & POLLHUP) && opened) return false;  // the program closed its end
                usleep(5000);                                       // ... or has not opened it yet
                continue;
            }
            opened = true;
            unsigned char bytes[64];
            const ssize_t n = read(master_, bytes, sizeof bytes);
            if (n <= 0) return false;
            for (ssize_t k = 0; k < n; ++k) {
                received_.push_back(bytes[k]);
                const unsigned char answer = 0x80;
                if (write(master_, &answer, 1) != 1) return false;
            }
        }
        return false;
    }

private:
    int master_ = -1;
    std::string path_;
    std::vector<int> received_;
};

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

    Line line;
    ASSERT_FALSE(line.path().empty());
    Session s;
    s.file("plan.dat", "p,r,0,5\r\nk,");
    s.file("script.txt", leave_title() + menu_key("g") + type_name("plan") + wait_ms(600000));
    const pid_t pid = start(s, {"--video=headless", "--realtime", "--port=serial:" + line.path(),
                                "--script=script.txt", "--trace=trace.txt"});
    // The run's first command: fast to the right, to station 5; the train runs.
    const bool running = line.serve(
        [&] {
            const std::vector<int>& r = line.received();
            return !r.empty() && r.back() == 0x45;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(running) << "the program did not send its first command";
    ASSERT_EQ(kill(pid, sig), 0);
    line.serve([] { return false; }, std::chrono::seconds(20));  // until the program's end closes

    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_EQ(line.received(), (std::vector<int>{0x45, 0x00}));
    EXPECT_NE(s.read("err.txt").find("all-stop"), std::string::npos) << s.read("err.txt");
}

INSTANTIATE_TEST_SUITE_P(Signals, Crash, ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::string(sigabbrev_np(p.param));
                         });

}  // namespace
