// Whole sessions of the program through the machine: how a run starts or refuses to, how it ends
// (normally, at the script's end, on a signal), and that every way out leaves the train stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"
#include "session.h"

namespace {

using testing_support::Session;
using testing_support::TraceLine;

// The title (any key), then the main menu.
const std::string TO_MENU = "wait 1000\nkey x\nwait 3000\n";
// ESC at the main menu, 'a' to confirm, the title's key: the program ends.
const std::string QUIT = "key Esc\nwait 500\nkey a\nwait 500\nkey x\n";
// From the menu into manual control, and the train sent off (0x4f) once the panel is drawn.
const std::string DRIVE = "key r\nwait 9000\nkey x\nwait 3000\n";

std::vector<std::string> events_after(const Session& s, const std::string& event) {
    std::vector<std::string> after;
    bool seen = false;
    for (const TraceLine& t : s.trace()) {
        if (seen) after.push_back(t.event);
        if (t.event == event) seen = true;
    }
    return after;
}

// Runs the program with exactly `args` in `dir`, standard error to a file; returns the pid. The
// program starts with every signal at its default action and none blocked, whatever the test runner
// does with them, except those of `ignored`, which it starts with ignored.
pid_t start(const std::filesystem::path& dir, const std::vector<std::string>& args,
            const std::vector<int>& ignored = {}) {
    testing_support::Launch how;
    how.args = args;
    how.dir = dir;
    how.stdout_path = dir / "out.txt";
    how.stderr_path = dir / "err.txt";
    how.default_signals = true;
    how.ignored = ignored;
    std::string error;
    const pid_t pid = testing_support::launch(how, error);
    EXPECT_GE(pid, 0) << error;
    return pid;
}

int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program that has not ended within the limit has hung: it is killed and -1 returned.
constexpr int HUNG = -1;
int finish_within(pid_t pid, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return HUNG;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int run_plain(const Session& s, const std::vector<std::string>& args) {
    return finish_within(start(s.dir(), args), std::chrono::seconds(60));
}

// --- normal runs ------------------------------------------------------------------------------

TEST(SessionEnd, ANormalEndExitsZeroWithoutTouchingThePort) {
    Session s;
    ASSERT_EQ(s.run(TO_MENU + QUIT), 0) << s.stderr_text();
    ASSERT_FALSE(s.trace().empty());
    EXPECT_EQ(s.trace().front().text, "0 screen graphics");
    EXPECT_EQ(s.trace().back().event, "exit");
    EXPECT_EQ(s.trace().back().args, (std::vector<std::string>{"0"}));
    EXPECT_TRUE(s.data_writes().empty()) << "the port was written without a run";
    EXPECT_TRUE(s.events("script-end").empty());
}

TEST(SessionEnd, TheScriptEndingWhileTheTrainRunsStopsIt) {
    Session s;
    ASSERT_EQ(s.run(TO_MENU + DRIVE), 3) << s.stderr_text();
    const std::vector<int> writes = s.data_writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], 0x4f);
    EXPECT_EQ(writes.back(), 0) << "the all-stop on the way out";
    EXPECT_EQ(events_after(s, "script-end"), (std::vector<std::string>{"outport", "exit"}));
    EXPECT_EQ(s.trace().back().text.substr(s.trace().back().text.find(' ')), " exit 3");
}

TEST(SessionEnd, TheScriptEndingOverAStoppedTrainWritesNothingMore) {
    Session s;
    // Manual control left with ESC and 'a': the program itself stops the train.
    ASSERT_EQ(s.run(TO_MENU + DRIVE + "key Esc\nwait 500\nkey a\nwait 3000\n"), 3) << s.stderr_text();
    ASSERT_FALSE(s.data_writes().empty());
    EXPECT_EQ(s.data_writes().back(), 0);
    EXPECT_EQ(events_after(s, "script-end"), (std::vector<std::string>{"exit"}));
}

TEST(SessionEnd, TheScriptEndingWhileTheProgramWaitsForAKeyEndsAtThatMoment) {
    Session s;
    ASSERT_EQ(s.run(TO_MENU + "key Esc\n"), 3) << s.stderr_text();  // the quit question waits
    const std::vector<TraceLine> ends = s.events("script-end");
    ASSERT_EQ(ends.size(), 1u);
    const std::vector<TraceLine> keys = s.events("key");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back().args.at(0), "27");
    EXPECT_EQ(ends[0].time_ms, keys.back().time_ms) << "the run went on after the script's last key";
}

TEST(SessionEnd, ShotsAndDumpsAreTakenAtTheirMoments) {
    Session s;
    ASSERT_EQ(s.run(TO_MENU + "shot menu.png\ndump text.txt\n" + QUIT), 0) << s.stderr_text();
    const testing_support::Image menu = s.shot("menu.png");
    EXPECT_EQ(menu.width, 640);
    EXPECT_EQ(menu.height, 480);
    EXPECT_GT(menu.count(0, 0, 0, 639, 479), 0);
    EXPECT_LT(menu.count(0, 0, 0, 639, 479), 640 * 480) << "the menu shows nothing";
    const std::vector<std::string> dump = s.dump("text.txt");
    ASSERT_EQ(dump.size(), 25u);
    for (const std::string& line : dump) EXPECT_EQ(line.size(), 80u);
}

// --- refusing to start ------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // the whole command line after the program's name
    const char* says;               // what standard error must name
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, OneClearLineAndStatusTwoBeforeAnyScreen) {
    const RefusalCase& c = GetParam();
    Session s;
    s.file("ok.txt", "key x\n");
    s.file("bad.txt", "key x\nwait 100\npress y\n");
    s.file("sensor.txt", "wait 10\nsensor 1\n");
    // Waits that add up past what the script's moments can hold.
    std::string far;
    for (int i = 0; i < 20000; i++) far += "wait 1000000000000\n";
    s.file("far.txt", far + "key x\n");
    ASSERT_EQ(mkfifo((s.dir() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(run_plain(s, c.args), 2);
    const std::string err = s.read("err.txt");
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
    EXPECT_EQ(err.rfind("velkor: ", 0), 0u) << err;
    EXPECT_EQ(s.read("trace.txt"), "") << "something happened before the refusal";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Refusal,
    ::testing::Values(
        RefusalCase{"unknown_option", {"--colour"}, "'--colour'"},
        RefusalCase{"unknown_video", {"--video=vga"}, "'vga'"},
        RefusalCase{"headless_without_script", {"--video=headless"}, "--script=FILE"},
        RefusalCase{"missing_script", {"--video=headless", "--script=none.txt"}, "'none.txt'"},
        RefusalCase{
            "bad_script_line", {"--video=headless", "--script=bad.txt", "--trace=trace.txt"}, "line 3"},
        RefusalCase{"unknown_device", {"--video=headless", "--script=ok.txt", "--port=lpt9"}, "'lpt9'"},
        RefusalCase{"sensor_without_script_device",
                    {"--video=headless", "--script=sensor.txt", "--port=sim", "--trace=trace.txt"},
                    "--port=script"},
        RefusalCase{
            "script_is_a_folder", {"--video=headless", "--script=.", "--trace=trace.txt"}, "'.' is a folder"},
        RefusalCase{"script_is_a_device_that_never_ends",
                    {"--video=headless", "--script=/dev/zero", "--trace=trace.txt"},
                    "'/dev/zero' is a device"},
        RefusalCase{"script_waits_past_its_moments",
                    {"--video=headless", "--script=far.txt", "--trace=trace.txt"},
                    "line 2: the waits add up"},
        RefusalCase{"trace_to_a_fifo_no_one_reads",
                    {"--video=headless", "--script=ok.txt", "--trace=fifo"},
                    "'fifo': it is a FIFO that no one reads"},
        RefusalCase{"trace_in_a_missing_folder",
                    {"--video=headless", "--script=ok.txt", "--trace=no/t.txt"},
                    "'no/t.txt'"},
        RefusalCase{"scale_out_of_range", {"--scale=0"}, "--scale"},
        RefusalCase{"scale_not_a_number", {"--scale=big"}, "'big'"},
        RefusalCase{"value_on_a_flag", {"--fullscreen=yes"}, "--fullscreen"},
        RefusalCase{"missing_value", {"--port="}, "--port"},
        // The message shows the option's own form and a real value, in both ways of giving it.
        RefusalCase{"missing_value_at_the_end", {"--video=headless", "--scale"}, "--scale=2 or --scale 2"},
        RefusalCase{"missing_port", {"--port"}, "--port=sim or --port sim"},
        RefusalCase{"ambiguous_abbreviation", {"--f"}, "--fullscreen or --folder"},
        RefusalCase{"unknown_letter", {"-x"}, "'-x'"},
        RefusalCase{"stray_argument", {"--video", "headless", "--script", "ok.txt", "priklad"}, "'priklad'"},
        RefusalCase{"empty_folder", {"--folder="}, "--folder=DIR"},
        RefusalCase{"check_on_another_device", {"--check", "--port=script", "plan.dat"}, "--check"},
        RefusalCase{"check_with_a_script", {"--check", "--script=ok.txt", "plan.dat"}, "--check"},
        RefusalCase{"folder_is_a_file",
                    {"--video=headless", "--script=ok.txt", "--folder=ok.txt", "--trace=trace.txt"},
                    "'ok.txt' is not a folder"},
        RefusalCase{"folder_cannot_be_made",
                    {"--video=headless", "--script=ok.txt", "--folder=ok.txt/tt", "--trace=trace.txt"},
                    "'ok.txt/tt'"}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

TEST(CommandLine, HelpAndVersionAnswerAndExitZero) {
    Session s;
    EXPECT_EQ(run_plain(s, {"--help"}), 0);
    EXPECT_NE(s.read("out.txt").find("--video=sdl|headless"), std::string::npos);
    EXPECT_EQ(run_plain(s, {"--version"}), 0);
    EXPECT_EQ(s.read("out.txt").rfind("velkor ", 0), 0u);
    EXPECT_EQ(s.read("err.txt"), "");
}

// The same session typed the ways people type options: a value after '=' or as the next argument,
// a unique abbreviation. Each reaches the menu (the shot) and ends as the script says.
TEST(CommandLine, ValuesAfterAnEqualsSignOrAsTheNextArgument) {
    const std::vector<std::vector<std::string>> lines = {
        {"--video=headless", "--script=s.txt", "--trace=t.txt", "--port=script"},
        {"--video", "headless", "--script", "s.txt", "--trace", "t.txt", "--port", "script"},
        {"--vid=headless", "--scr", "s.txt", "--tr=t.txt", "--po", "script", "--scale", "3"},
    };
    for (const std::vector<std::string>& line : lines) {
        Session s;
        s.file("s.txt", TO_MENU + "shot menu.png\n" + QUIT);
        EXPECT_EQ(run_plain(s, line), 0) << line[1] << ": " << s.read("err.txt");
        EXPECT_TRUE(s.exists("menu.png")) << line[1];
        EXPECT_NE(s.read("t.txt").find(" exit 0"), std::string::npos) << line[1];
    }
    Session s;
    EXPECT_EQ(run_plain(s, {"-h"}), 0);
    EXPECT_NE(s.read("out.txt").find("--scale=N"), std::string::npos);
}

// --- the working folder -----------------------------------------------------------------------

std::string source_file(const std::string& name) {
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A new folder is made with the examples in it; the script and the trace stay where the program was
// started, and the shot, like the program's own files, lands in the folder.
TEST(Folder, ANewFolderIsMadeWithTheExamplesAndTheProgramWorksInIt) {
    Session s;
    ASSERT_EQ(s.run(TO_MENU + "shot menu.png\n" + QUIT, {"--port=script", "--folder=timetables/mine"}), 0)
        << s.stderr_text();
    EXPECT_EQ(s.read("timetables/mine/priklad.dat"), source_file("examples/priklad.dat"));
    EXPECT_EQ(s.read("timetables/mine/okruh.dat"), source_file("examples/okruh.dat"));
    EXPECT_TRUE(s.exists("timetables/mine/menu.png"));
    EXPECT_FALSE(s.exists("menu.png"));
    EXPECT_EQ(s.stderr_text(), "");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(s.dir() / "timetables"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"mine"}) << "a half-made folder was left beside it";

    // A plain name, in the folder where the program starts.
    ASSERT_EQ(s.run(TO_MENU + QUIT, {"--port=script", "--folder=plain"}), 0) << s.stderr_text();
    EXPECT_EQ(s.read("plain/okruh.dat"), source_file("examples/okruh.dat"));
}

// A folder named with a slash at its end, or with "." and "..", is the same folder: made the same
// way, with the examples, and entered.
TEST(Folder, ASlashAtTheEndNamesTheSameFolder) {
    for (const char* named : {"mine/", "mine//", "./mine/.", "sub/../mine/"}) {
        SCOPED_TRACE(named);
        Session s;
        ASSERT_EQ(
            s.run(TO_MENU + "shot menu.png\n" + QUIT, {"--port=script", std::string("--folder=") + named}), 0)
            << s.stderr_text();
        EXPECT_EQ(s.read("mine/priklad.dat"), source_file("examples/priklad.dat"));
        EXPECT_EQ(s.read("mine/okruh.dat"), source_file("examples/okruh.dat"));
        EXPECT_TRUE(s.exists("mine/menu.png"));
        EXPECT_EQ(s.stderr_text(), "");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(s.dir()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"mine"});
    }
}

// A process id that no process has: one of a child that has ended (and been reaped).
pid_t gone_pid() {
    const pid_t child = fork();
    if (child == 0) std::_Exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// A start killed while it filled the folder leaves "NAME.new-PID" beside it. The next start removes
// those whose process has gone and that hold nothing but (parts of) the examples, whether it makes
// the folder or finds it made; whatever else is there stays.
TEST(Folder, WhatAnInterruptedFirstStartLeftIsCleanedUpAndNothingElse) {
    const std::string priklad = source_file("examples/priklad.dat");
    const std::string gone = std::to_string(gone_pid());
    struct Left {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        bool removed;
    };
    const std::vector<Left> lefts = {
        {"mine.new-" + gone, {{"priklad.dat", priklad.substr(0, 11)}}, true},         // cut off while copying
        {"mine.new-" + gone + "0", {}, true},                                         // killed before copying
        {"mine.new-" + std::to_string(getpid()), {{"priklad.dat", priklad}}, false},  // still running
        {"mine.new-" + gone + "1", {{"notes.txt", "mine"}}, false},                   // not the examples'
        {"mine.new-" + gone + "2", {{"priklad.dat", "p,r,0,7\r\nk,"}}, false},        // other bytes
        {"mine.new-x" + gone, {}, false},                                             // not a process id
        {"other.new-" + gone, {}, false},                                             // another folder's
    };
    for (const bool made_before : {false, true}) {
        SCOPED_TRACE(made_before ? "the folder was there" : "the folder is made");
        Session s;
        if (made_before) std::filesystem::create_directory(s.dir() / "mine");
        for (const Left& left : lefts) {
            std::filesystem::create_directory(s.dir() / left.name);
            for (const auto& [name, bytes] : left.files) s.file(left.name + "/" + name, bytes);
        }
        ASSERT_EQ(s.run(TO_MENU + QUIT, {"--port=script", "--folder=mine"}), 0) << s.stderr_text();
        for (const Left& left : lefts) EXPECT_EQ(s.exists(left.name), !left.removed) << left.name;
        EXPECT_EQ(s.exists("mine/priklad.dat"), !made_before);
        EXPECT_EQ(s.stderr_text(), "");
    }
}

// An existing folder is the user's: nothing is added to it or put back, whatever it holds.
TEST(Folder, AnExistingFolderIsUsedAsItIs) {
    Session s;
    std::filesystem::create_directory(s.dir() / "mine");
    s.file("mine/vlak.dat", "k,\n");
    ASSERT_EQ(s.run(TO_MENU + QUIT, {"--port=script", "--folder", "mine"}), 0) << s.stderr_text();
    EXPECT_FALSE(s.exists("mine/priklad.dat"));
    EXPECT_EQ(s.read("mine/vlak.dat"), "k,\n");
}

// A program copied away from its installation finds the examples in $XDG_DATA_DIRS; with none to
// be found the folder is still made, and standard error says why it is empty.
TEST(Folder, ExamplesComeFromXdgDataDirsOrAreSaidToBeMissing) {
    Session s;
    std::filesystem::create_directories(s.dir() / "alone" / "bin");
    std::filesystem::copy_file(testing_support::velkor_binary(), s.dir() / "alone" / "bin" / "velkor");
    std::filesystem::create_directories(s.dir() / "data" / "velkor" / "examples");
    s.file("data/velkor/examples/vlak.dat", "k,");
    s.file("s.txt", TO_MENU + QUIT);
    const char* saved = std::getenv("XDG_DATA_DIRS");
    const std::string saved_dirs = saved ? saved : "";
    struct Case {
        std::string dirs;
        const char* folder;
        bool seeded;
    };
    for (const Case& c : {Case{"relative:" + (s.dir() / "data").string(), "seeded", true},
                          Case{(s.dir() / "nowhere").string(), "empty", false}}) {
        setenv("XDG_DATA_DIRS", c.dirs.c_str(), 1);
        testing_support::Launch how;
        how.program = s.dir() / "alone" / "bin" / "velkor";
        how.args = {"--video=headless", "--script=s.txt", "--port=script",
                    std::string("--folder=") + c.folder};
        how.dir = s.dir();
        how.stderr_path = s.dir() / "err.txt";
        std::string error;
        const pid_t pid = testing_support::launch(how, error);
        ASSERT_GT(pid, 0) << error;
        EXPECT_EQ(finish(pid), 0) << s.read("err.txt");
        EXPECT_TRUE(std::filesystem::is_directory(s.dir() / c.folder)) << c.folder;
        EXPECT_EQ(s.read(std::string(c.folder) + "/vlak.dat"), c.seeded ? "k," : "") << c.folder;
        EXPECT_EQ(s.read("err.txt"), c.seeded ? ""
                                              : "velkor: no example timetables found to put in 'empty' "
                                                "(share/velkor/examples is missing)\n");
    }
    if (saved)
        setenv("XDG_DATA_DIRS", saved_dirs.c_str(), 1);
    else
        unsetenv("XDG_DATA_DIRS");
}

// Without a folder named, the user's own: $XDG_DATA_HOME/velkor, or ~/.local/share/velkor when
// XDG_DATA_HOME is not an absolute path.
TEST(Folder, TheUsersOwnFolderFollowsXdgDataHome) {
    struct Case {
        const char* xdg;  // null: unset
        const char* expected;
    };
    const Case cases[] = {{"DATA", "data/velkor"},
                          {nullptr, "home/.local/share/velkor"},
                          {"relative", "home/.local/share/velkor"},
                          {"", "home/.local/share/velkor"}};
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved_xdg = xdg ? xdg : "";
    for (const Case& c : cases) {
        Session s;
        setenv("HOME", (s.dir() / "home").c_str(), 1);
        if (!c.xdg)
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", std::string(c.xdg) == "DATA" ? (s.dir() / "data").c_str() : c.xdg, 1);
        EXPECT_EQ(s.run(TO_MENU + QUIT, {"--port=script", "--folder"}), 0) << s.stderr_text();
        EXPECT_EQ(s.read(std::string(c.expected) + "/priklad.dat"), source_file("examples/priklad.dat"))
            << (c.xdg ? c.xdg : "unset");
    }
    setenv("HOME", saved_home.c_str(), 1);
    if (xdg)
        setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

// --- signals and the real clock ---------------------------------------------------------------

struct SignalCase {
    const char* name;
    int signal;
};

class Signal : public ::testing::TestWithParam<SignalCase> {};

// Starts a long session on the real clock and waits until it shows its title (the trace is written
// as it goes on the real clock).
pid_t start_long_session(const Session& s, const std::vector<int>& ignored = {}) {
    s.file("long.txt", "wait 600000\nkey x\n");
    const pid_t pid =
        start(s.dir(), {"--video=headless", "--realtime", "--script=long.txt", "--trace=trace.txt"}, ignored);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s.read("trace.txt").find("screen graphics") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pid;
}

// Every signal whose default action ends the program.
TEST_P(Signal, StopsTheTrainClosesTheTraceAndExitsWith128PlusTheSignal) {
    const SignalCase& c = GetParam();
    Session s;
    const pid_t pid = start_long_session(s);
    ASSERT_EQ(kill(pid, c.signal), 0);
    EXPECT_EQ(finish(pid), 128 + c.signal);
    std::istringstream trace(s.read("trace.txt"));
    std::vector<std::string> events;
    for (std::string line; std::getline(trace, line);) events.push_back(line.substr(line.find(' ') + 1));
    ASSERT_GE(events.size(), 4u);
    // Nothing was written to the port, so the all-stop goes out.
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"signal " + std::to_string(c.signal), "outport 0x378 0x0000",
                                        "exit " + std::to_string(128 + c.signal)}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Signal,
    ::testing::Values(SignalCase{"interrupt", SIGINT}, SignalCase{"terminate", SIGTERM},
                      SignalCase{"hang_up", SIGHUP}, SignalCase{"quit", SIGQUIT},
                      SignalCase{"user_1", SIGUSR1}, SignalCase{"user_2", SIGUSR2},
                      SignalCase{"alarm", SIGALRM}, SignalCase{"virtual_alarm", SIGVTALRM},
                      SignalCase{"profiling", SIGPROF}, SignalCase{"cpu_limit", SIGXCPU},
                      SignalCase{"file_size_limit", SIGXFSZ}, SignalCase{"io", SIGIO},
                      SignalCase{"power", SIGPWR}, SignalCase{"real_time_first", SIGRTMIN},
                      SignalCase{"real_time_last", SIGRTMAX}),
    [](const ::testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

// A signal ignored when the program was started (by nohup, by a shell for a background job) stays
// ignored: the program goes on, and a signal it was not told to ignore still ends it. (Were the
// first two taken, the lowest pending signal would be the one that ends the run.)
TEST(Signals, OneIgnoredAtStartStaysIgnored) {
    Session s;
    const pid_t pid = start_long_session(s, {SIGHUP, SIGUSR1});
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_EQ(kill(pid, SIGUSR1), 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(finish(pid), 128 + SIGTERM);
    const std::string trace = s.read("trace.txt");
    EXPECT_EQ(trace.find("signal " + std::to_string(SIGHUP) + "\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("signal " + std::to_string(SIGUSR1) + "\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("signal " + std::to_string(SIGTERM)), std::string::npos) << trace;
}

// Someone watching the trace through a pipe stops watching: the program does not die on its next
// trace line (leaving the train as it was), it goes on and ends through its own way out.
TEST(SessionEnd, ATraceReaderThatGoesAwayDoesNotEndTheProgram) {
    Session s;
    s.file("short.txt", "wait 1500\n");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    close(pipe_ends[0]);  // the reader is gone before the first line
    // The program starts with SIGPIPE's default action, whatever the test runner does with it.
    testing_support::Launch how;
    how.args = {"--video=headless", "--realtime", "--script=short.txt", "--trace=/dev/stdout"};
    how.dir = s.dir();
    how.stdout_fd = pipe_ends[1];
    how.stderr_path = s.dir() / "err.txt";
    how.default_signals = true;
    std::string error;
    const pid_t pid = testing_support::launch(how, error);
    ASSERT_GE(pid, 0) << error;
    close(pipe_ends[1]);
    // The script's end, which stops the train, and not death by SIGPIPE (128 + 13).
    EXPECT_EQ(finish(pid), 3) << s.read("err.txt");
}

// A key script may come through a pipe (a shell's process substitution): it is read to its end and
// runs as from a file. A pipe that never ends is refused once it has brought more than any key
// script holds, and the program does not wait for its end.
TEST(CommandLine, AKeyScriptThroughAPipeIsReadToItsEndOrRefusedWhenItNeverEnds) {
    signal(SIGPIPE, SIG_IGN);  // the writer hears of the program's end through EPIPE
    struct Case {
        const char* what;
        bool endless;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"a short script", false, 3, ""},
        {"a pipe fed forever", true, 2, "'script' goes on past 4 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        ASSERT_EQ(mkfifo((s.dir() / "script").c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = open((s.dir() / "script").c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            const std::string piece = c.endless ? std::string(4096, '\n') : "wait 1000\nkey x\nwait 500\n";
            while (write(fd, piece.data(), piece.size()) > 0 && c.endless) {
            }
            close(fd);
        });
        EXPECT_EQ(run_plain(s, {"--video=headless", "--script=script", "--trace=trace.txt"}), c.status);
        writer.join();
        const std::string err = s.read("err.txt");
        if (*c.says) {
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
            EXPECT_EQ(s.read("trace.txt"), "");
        } else {
            EXPECT_EQ(err, "");
            EXPECT_NE(s.read("trace.txt").find(" key 120"), std::string::npos) << s.read("trace.txt");
        }
    }
}

TEST(RealClock, AHeadlessRunOnTheRealClockKeepsTheScriptsMoments) {
    Session s;
    ASSERT_EQ(s.run("wait 300\nkey x\nwait 1200\nkey Esc\n", {"--port=script", "--realtime"}), 3)
        << s.stderr_text();
    const std::vector<TraceLine> keys = s.events("key");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_GE(keys[0].time_ms, 300);
    EXPECT_GE(keys[1].time_ms, 1500);
    EXPECT_EQ(s.events("script-end").size(), 1u);
}

// Manual control waits for its next key with the script's last keys taken and its last wait still
// to run: the script's end is due, and it wakes that wait as a key would (the train stands, the
// run ends with status 3), where the program slept on until a signal.
TEST(RealClock, TheScriptsEndWakesAKeyWaitAfterItsLastKey) {
    Session s;
    s.set_time_limit(std::chrono::seconds(60));
    ASSERT_EQ(s.run("wait 2500\nkey Space\nwait 1200\nkey r\nwait 7000\nkey x\nwait 3000\nkey Space\n"
                    "wait 3000\n",
                    {"--port=sim", "--realtime"}),
              3)
        << s.stderr_text();
    EXPECT_EQ(s.data_writes(), (std::vector<int>{0x00, 0x4f, 0x0f, 0x00}));
    const std::vector<TraceLine> end = s.events("script-end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_GE(end[0].time_ms, 16700);  // not before the script's last wait has run
}

}  // namespace
