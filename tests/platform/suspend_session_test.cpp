// A program that stands still while the train may run: suspended (Ctrl+Z's SIGTSTP, SIGTTIN,
// SIGTTOU) or stopped from outside (SIGSTOP). Whole sessions of the built program on the real
// clock, in the middle of an automatic run, checked through their trace as it is written.
//
// A suspend puts the all-stop on the port and says why (the latch) before the process stops; a
// stop from outside longer than the serial bridge's watchdog time is found out when the program is
// continued. Either way the run does not carry on as if nothing had happened: the train stays
// stopped, every running command after it is held, until the person starts a run anew. A stop
// within the watchdog's time is none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "await.h"
#include "launch.h"
#include "session.h"

namespace {

using testing_support::Session;

// The run of a timetable whose first step drives the train to station 9 (0x49) for 5 s, counting
// them down (a tick due every second); the step key 'c' comes at 10 s, ending the step, and the
// second step (0x72) follows.
const std::string TIMETABLE = "p,r,5,9\r\nl,p,0,2\r\nk,";
const std::string SCRIPT =
    "key Space\nwait 2000\nkey g\nwait 1200\ntype plan\nkey Enter\nwait 6800\nkey c\nwait 600000\n";

struct Case {
    const char* name;
    int signal;
    int held_ms;        // how long the process stands still before SIGCONT
    const char* latch;  // how the trace's latch line begins ("": there is none)
    bool suspends;      // the program stops itself, after the latch (else it is stopped at once)
};

const Case CASES[] = {
    {"ctrl_z", SIGTSTP, 0, "latch the program was suspended (Ctrl+Z, SIGTSTP)", true},
    {"terminal_read", SIGTTIN, 0,
     "latch the program was suspended (SIGTTIN: the terminal was read in the background)", true},
    {"terminal_write", SIGTTOU, 0,
     "latch the program was suspended (SIGTTOU: the terminal was written in the background)", true},
    // Held past the countdown's tick by more than the bridge's watchdog time; within it, the
    // program goes on as before.
    {"stopped_from_outside", SIGSTOP, 2500, "latch the program was stopped for ", false},
    {"stopped_briefly", SIGSTOP, 300, "", false},
};

// What one session showed.
struct Seen {
    std::string problem;        // why the session could not be followed, or empty
    int stop_signal = 0;        // the signal that stopped the process
    std::string trace_at_stop;  // the trace while it stood still
    std::string trace;          // the whole trace at the end
    std::string stderr_text;
    int status = -1;
};

std::vector<std::string> events(const std::string& trace) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < trace.size()) {
        std::size_t end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(at, end - at);
        lines.push_back(line.substr(line.find(' ') + 1));
        at = end + 1;
    }
    return lines;
}

bool holds(const std::string& trace, const std::string& event) {
    for (const std::string& e : events(trace))
        if (e == event) return true;
    return false;
}

using testing_support::await;

Seen follow(const Case& c, const Session& s) {
    Seen seen;
    std::string error;
    const pid_t pid = testing_support::launch(testing_support::realtime_job(s.dir(), "sim"), error);
    if (pid < 0) {
        seen.problem = error;
        return seen;
    }
    int status = 0;
    const auto end = [&](const std::string& why) {
        testing_support::end_process(pid, SIGKILL);
        seen.problem = why;
        seen.trace = s.read("trace.txt");
        return seen;
    };
    if (!await([&] { return holds(s.read("trace.txt"), "outport 0x378 0x0049"); }, 60))
        return end("the run did not send its first command");
    kill(pid, c.signal);
    if (!testing_support::await_stopped(pid, status, 20)) return end("the process did not stop");
    seen.stop_signal = WSTOPSIG(status);
    seen.trace_at_stop = s.read("trace.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(c.held_ms));
    kill(pid, SIGCONT);
    // The step key ends the first step, and the second step's command comes: held after a latch.
    const std::string second = *c.latch ? "outport 0x378 0x0072 held" : "outport 0x378 0x0072";
    if (!await([&] { return holds(s.read("trace.txt"), second); }, 30))
        return end("the second step's command did not come as " + second);
    seen.status = testing_support::end_process(pid, SIGTERM);
    seen.trace = s.read("trace.txt");
    seen.stderr_text = s.read("err.txt");
    return seen;
}

// The ways side by side, each a session of its own (each takes some seconds of the real
// clock to reach its run).
TEST(Suspend, TheTrainStopsBeforeTheProgramStandsStillAndStaysStoppedAfterIt) {
    std::vector<Session> sessions(std::size(CASES));
    std::vector<Seen> seen(std::size(CASES));
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(CASES); i++) {
        sessions[i].file("plan.dat", TIMETABLE);
        sessions[i].file("script.txt", SCRIPT);
        runs.emplace_back([&, i] { seen[i] = follow(CASES[i], sessions[i]); });
    }
    for (std::thread& run : runs) run.join();

    for (std::size_t i = 0; i < std::size(CASES); i++) {
        const Case& c = CASES[i];
        const Seen& got = seen[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(got.problem, "") << got.trace;
        EXPECT_EQ(got.stop_signal, c.signal) << "the process stopped otherwise than the signal would";
        // Said before it stood still (a suspend), or only once it went on (a stop from outside).
        EXPECT_EQ(got.trace_at_stop.find(c.latch) != std::string::npos && *c.latch, c.suspends)
            << got.trace_at_stop;
        if (c.suspends) {
            EXPECT_TRUE(holds(got.trace_at_stop, "suspend " + std::to_string(c.signal))) << got.trace_at_stop;
        }
        const std::vector<std::string> all = events(got.trace);
        // Once, after the first command; then every running command is held until the end.
        int latches = 0;
        bool after_latch = false;
        for (const std::string& e : all) {
            if (e.rfind("latch ", 0) == 0) {
                latches++;
                EXPECT_EQ(e.rfind(c.latch, 0), 0u) << e;
                after_latch = true;
            }
            if (after_latch && e.rfind("outport 0x378 ", 0) == 0 && e != "outport 0x378 0x0000") {
                EXPECT_NE(e.find(" held"), std::string::npos) << e << " reached the train";
            }
            EXPECT_NE(e, "unlatch");
        }
        EXPECT_EQ(latches, *c.latch ? 1 : 0) << got.trace;
        EXPECT_EQ(got.status, 128 + SIGTERM);
        if (*c.latch) {
            EXPECT_EQ(
                got.stderr_text.rfind("velkor: the train was stopped: " + std::string(c.latch).substr(6), 0),
                0u)
                << got.stderr_text;
        } else {
            EXPECT_EQ(got.stderr_text, "");
        }
    }
}

}  // namespace
