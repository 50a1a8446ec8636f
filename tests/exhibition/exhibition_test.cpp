// The exhibition, `velkor --run=FILE [--repeat]`, as a layout's owner meets it: the automatic run of
// a timetable starts at once, with no key pressed; with --repeat it starts again after each end for
// as long as the program runs; the journal (standard output) has a line per run and per step; and
// every way it can go wrong ends with the train stopped and a line that says why. Whole sessions of
// the built program on the virtual clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "program_steps.h"
#include "session.h"

namespace {

using testing_support::Session;
using testing_support::TraceLine;

const char* const PLAN = "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\nk,";
const std::vector<int> PLAN_COMMANDS = {0x45, 0x05, 0x72};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The data register's writes split into runs: each run's commands, from its file's opening on.
std::vector<std::vector<int>> runs_of(const Session& s, const std::string& opened = "plan.dat") {
    std::vector<std::vector<int>> runs;
    for (const TraceLine& t : s.trace()) {
        if (t.event == "open" && t.args.size() >= 3 && t.args[0] == opened && t.args[1] == "r" &&
            t.args[2] == "ok")
            runs.emplace_back();
        if (t.event == "outport" && !runs.empty() && t.args.size() == 2 && t.args[0] == "0x378") {
            const int byte = std::stoi(t.args[1], nullptr, 16) & 0xff;
            if (byte != 0) runs.back().push_back(byte);
        }
    }
    return runs;
}

// The last value written to the data register.
int last_write(const Session& s) {
    const std::vector<int> writes = s.data_writes();
    return writes.empty() ? -1 : writes.back() & 0xff;
}

bool traced(const Session& s, const std::string& event) {
    return std::any_of(s.trace().begin(), s.trace().end(),
                       [&](const TraceLine& t) { return t.text.find(event) != std::string::npos; });
}

TEST(Exhibition, ARunStartsAtOnceAndTheProgramEndsAfterItWhenNobodyIsAtTheScreen) {
    Session s;
    s.file("plan.dat", PLAN);
    ASSERT_EQ(s.run("", {"--port=sim", "--run=plan.dat"}), 0) << s.stderr_text();
    EXPECT_EQ(runs_of(s), (std::vector<std::vector<int>>{PLAN_COMMANDS}));
    EXPECT_EQ(last_write(s), 0);
    // The keys a person would press: past the title, 'g', the name; at the end any key, ESC and 'a'
    // at the menu, a key for the closing title.
    std::vector<int> keys;
    for (const TraceLine& t : s.events("key")) keys.push_back(std::stoi(t.args.at(0)));
    EXPECT_EQ(keys, (std::vector<int>{' ', 'g', 'p', 'l', 'a', 'n', 13, ' ', 27, 'a', ' '}));
    EXPECT_TRUE(traced(s, "exit 0"));

    EXPECT_EQ(lines_of(s.stdout_text()), (std::vector<std::string>{
                                             "run 1 of plan.dat begins",
                                             "run 1, step 1: p,r,0,5: 0x45 run to 5",
                                             "run 1, step 2: s,s,10,5: 0x05 stop at 5",
                                             "run 1, step 3: l,p,0,2: 0x72 run left slow to 2",
                                             "run 1 of plan.dat ended after 3 steps, 26.6 s",
                                         }));
    EXPECT_EQ(s.stderr_text(), "");
}

TEST(Exhibition, RepeatStartsTheRunAgainAfterEachEndUntilAPersonEndsIt) {
    Session s;
    s.file("plan.dat", PLAN);
    // Ten minutes of runs; then a person at the keys ends the run that is going on (ESC, 'a').
    const int status = s.run("wait 600000\nkey Esc a\n", {"--port=sim", "--run=plan.dat", "--repeat"});
    EXPECT_EQ(status, 3) << "the program waits at the menu for the person when the script ends";
    const std::vector<std::vector<int>> runs = runs_of(s);
    ASSERT_GE(runs.size(), 15u) << s.stdout_text();
    for (std::size_t i = 0; i + 1 < runs.size(); i++) EXPECT_EQ(runs[i], PLAN_COMMANDS) << "run " << i + 1;
    EXPECT_EQ(last_write(s), 0);

    // Between two runs the train stands: every run begins and ends with the all-stop.
    long opened_at = -1;
    int last = 0;
    for (const TraceLine& t : s.trace()) {
        if (t.event == "open") {
            EXPECT_EQ(last, 0) << "a run began at " << t.time_ms << " with the train running";
            opened_at = t.time_ms;
        }
        if (t.event == "outport") last = std::stoi(t.args.at(1), nullptr, 16) & 0xff;
    }
    EXPECT_LT(opened_at, 600000) << "no run began after the person ended one";

    // The journal: a line per run begun and ended and per step.
    const std::vector<std::string> journal = lines_of(s.stdout_text());
    const long begun = std::count_if(journal.begin(), journal.end(), [](const std::string& l) {
        return l.find(" of plan.dat begins") != std::string::npos;
    });
    const long ended = std::count_if(journal.begin(), journal.end(), [](const std::string& l) {
        return l.find(" of plan.dat ended after 3 steps") != std::string::npos;
    });
    EXPECT_EQ(begun, static_cast<long>(runs.size()));
    EXPECT_EQ(ended, begun - 1) << "the last run was ended at the keys";
    EXPECT_EQ(journal.at(5), "run 2 of plan.dat begins");
}

// A person who ends a run at its quit question (ESC, 'a') is told in the journal, and the repeating
// stops there: the log of a day shows how its last run ended.
TEST(Exhibition, ARunEndedAtTheKeysHasItsLineInTheJournal) {
    Session s;
    s.file("plan.dat", PLAN);
    // Into the first run's countdown at station 5, after its first two steps.
    const int status = s.run("wait 15000\nkey Esc a\n", {"--port=sim", "--run=plan.dat", "--repeat"});
    EXPECT_EQ(status, 3) << "the program waits at the menu for the person when the script ends";
    EXPECT_EQ(runs_of(s).size(), 1u);
    EXPECT_EQ(last_write(s), 0);
    const std::vector<std::string> journal = lines_of(s.stdout_text());
    ASSERT_EQ(journal.size(), 4u) << s.stdout_text();
    EXPECT_EQ(journal[0], "run 1 of plan.dat begins");
    EXPECT_EQ(journal[2], "run 1, step 2: s,s,10,5: 0x05 stop at 5");
    EXPECT_EQ(journal[3].rfind("run 1 of plan.dat ended at the keys after 2 steps, ", 0), 0u) << journal[3];
}

TEST(Exhibition, ALatchedStopEndsAHeadlessExhibitionWithTheTrainStopped) {
    Session s;
    s.file("plan.dat", PLAN);
    // In the second run's countdown at station 5.
    const int status =
        s.run("wait 40000\nlatch the bridge restarted\n", {"--port=sim", "--run=plan.dat", "--repeat"});
    EXPECT_EQ(status, 4) << s.stderr_text();
    EXPECT_EQ(runs_of(s).size(), 2u);
    EXPECT_EQ(last_write(s), 0);
    EXPECT_TRUE(traced(s, "latch the bridge restarted"));
    EXPECT_TRUE(traced(s, "exhibition-stop"));
    EXPECT_NE(
        s.stderr_text().find("velkor: the exhibition stops: the train was stopped (the bridge restarted); it "
                             "is not started again without a person"),
        std::string::npos)
        << s.stderr_text();
}

TEST(Exhibition, ATimetableAnywhereRunsUnderANameThePromptTakes) {
    struct Case {
        const char* given;
        const char* opened;  // the name the program opens, typed at the prompt with ".dat"
    };
    const Case cases[] = {
        {"plans/spring/a_timetable_with_a_long_name.dat", "timetable.dat"},
        {"plans/OKRUH.DAT", "OKRUH.dat"},
        {"plans/okruh", "okruh.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        Session s;
        std::filesystem::create_directories(s.dir() / "plans" / "spring");
        s.file(c.given, PLAN);
        ASSERT_EQ(s.run("", {"--port=sim", std::string("--run=") + c.given}), 0) << s.stderr_text();
        EXPECT_EQ(runs_of(s, c.opened), (std::vector<std::vector<int>>{PLAN_COMMANDS}));
    }
}

TEST(Exhibition, RefusesBeforeAnyScreenWhatCannotRun) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--video=headless", "--run=missing.dat"},
         "velkor: --run=missing.dat: cannot read the timetable (No such file or directory)"},
        {{"--video=headless", "--run=plans"},
         "velkor: --run=plans: cannot read the timetable (not a regular file)"},
        {{"--video=headless", "--repeat", "--script=plan.dat"},
         "--repeat starts the run of --run=FILE again"},
        {{"--check", "--run=plan.dat", "plan.dat"}, "give it no --port, --video, --script"},
        {{"--video=headless"}, "needs a key script or a timetable to run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Session s;
        s.file("plan.dat", PLAN);
        std::filesystem::create_directories(s.dir() / "plans");
        EXPECT_EQ(s.run_program(c.args), 2);
        EXPECT_NE(s.stderr_text().find(c.says), std::string::npos) << s.stderr_text();
        EXPECT_EQ(std::count(s.stderr_text().begin(), s.stderr_text().end(), '\n'), 1) << s.stderr_text();
        EXPECT_EQ(s.stdout_text(), "");
    }
}

// On the real clock, waits until the session's trace (written as it happens) holds `text`; false
// after a minute, or when the program has ended.
bool await_trace(const Session& s, pid_t pid, const std::string& text) {
    const std::filesystem::path trace = s.dir().parent_path() / "trace.txt";
    for (int i = 0; i < 6000; i++) {
        std::ifstream in(trace);
        const std::string seen{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (seen.find(text) != std::string::npos) return true;
        if (kill(pid, 0) != 0) return false;
        usleep(10000);
    }
    return false;
}

TEST(Exhibition, ATimetableGoneBeforeALaterRunEndsTheProgramWithTheTrainStopped) {
    Session s;
    s.file("plan.dat", "p,r,0,5\r\nk,");
    bool removed = false;
    // Once the first run has opened it, the file goes; the run reads on from its open file.
    s.while_running([&](pid_t pid) {
        if (await_trace(s, pid, "open plan.dat r ok"))
            removed = std::filesystem::remove(s.dir() / "plan.dat");
    });
    const int status = s.run("", {"--port=sim:instant", "--run=plan.dat", "--repeat", "--realtime"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(runs_of(s), (std::vector<std::vector<int>>{{0x45}}));
    EXPECT_TRUE(traced(s, "open plan.dat r fail"));
    EXPECT_TRUE(traced(s, "exhibition-stop"));
    EXPECT_EQ(last_write(s), 0);
    EXPECT_EQ(s.stderr_text(),
              "velkor: the exhibition stops: the timetable plan.dat cannot be opened for run 2\n");
}

TEST(Exhibition, ASignalInTheMiddleOfARunEndsItWithTheAllStop) {
    Session s;
    s.file("plan.dat", PLAN);
    bool running = false;
    s.while_running([&](pid_t pid) {
        running = await_trace(s, pid, "outport 0x378 0x0045");
        kill(pid, SIGTERM);
    });
    const int status = s.run("", {"--port=sim", "--run=plan.dat", "--repeat", "--realtime"});
    ASSERT_TRUE(running) << "the run never sent its first command";
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(s.data_writes().back() & 0xff, 0);
    EXPECT_EQ(runs_of(s), (std::vector<std::vector<int>>{{0x45}}));
}

}  // namespace
