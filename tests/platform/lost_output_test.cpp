// What a session writes for the person running it (its trace, the script's shots and dumps) on a
// place that takes nothing (/dev/full) or a disk that fills up (every file limited to a few bytes):
// the failure is said once on standard error, naming the file, a session that would have ended
// with 0 ends with 2, and nothing that was there before is taken away.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launch.h"
#include "session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Session;

// The title (any key), the main menu, and out: a session that ends with 0.
const std::string QUIT = "wait 1000\nkey x\nwait 3000\nkey Esc\nwait 500\nkey a\nwait 500\nkey x\n";
// The same session with the script used up at the closing title: it ends with 3.
const std::string SCRIPT_END = "wait 1000\nkey x\nwait 3000\nkey Esc\nwait 500\nkey a\n";

int lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> files_in(const Session& s) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(s.dir()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct LostCase {
    const char* name;
    long limit;  // -1: none
    std::function<void(const Session&)> before;
    std::string script;
    std::vector<std::string> args;
    int status;
    std::string said;  // the one line on standard error holds this
    std::function<void(const Session&)> after;
};

void PrintTo(const LostCase& c, std::ostream* os) {
    *os << c.name;
}

class LostOutput : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostOutput, IsSaidOnceAndEndsWithStatus2) {
    const LostCase& c = GetParam();
    Session s;
    if (c.before) c.before(s);
    if (c.limit >= 0) s.limit_file_size(c.limit);
    EXPECT_EQ(s.run(c.script, c.args), c.status) << s.stderr_text();
    const std::string err = s.stderr_text();
    EXPECT_EQ(lines(err), 1) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    if (c.after) c.after(s);
}

void old_shot(const Session& s) {
    s.file("old.png", "the shot of yesterday");
    fs::permissions(s.dir() / "old.png", fs::perms::owner_read | fs::perms::owner_write);
}

void link_to_full(const Session& s) {
    fs::create_symlink("/dev/full", s.dir() / "full.png");
}

const std::vector<std::string> SCRIPT_PORT = {"--port=script"};

INSTANTIATE_TEST_SUITE_P(
    Places, LostOutput,
    ::testing::Values(
        LostCase{"trace_to_dev_full",
                 -1,
                 nullptr,
                 QUIT,
                 {"--port=script", "--trace=/dev/full"},
                 2,
                 "velkor: cannot write the trace file '/dev/full': No space left on device",
                 nullptr},
        LostCase{"trace_on_a_full_disk",
                 50,
                 nullptr,
                 QUIT,
                 {"--port=script", "--trace=t.txt"},
                 2,
                 "velkor: cannot write the trace file 't.txt': File too large",
                 [](const Session& s) { EXPECT_LE(s.read("t.txt").size(), 50u); }},
        // A session that ends otherwise keeps its own status.
        LostCase{"trace_lost_at_the_script_end",
                 -1,
                 nullptr,
                 SCRIPT_END,
                 {"--port=script", "--trace=/dev/full"},
                 3,
                 "'/dev/full'",
                 nullptr},
        LostCase{"dump_to_dev_full", -1, nullptr, "dump /dev/full\n" + QUIT, SCRIPT_PORT, 2,
                 "velkor: script line 1: cannot save the dump '/dev/full': No space left on device", nullptr},
        LostCase{"dump_on_a_full_disk", 1000, nullptr, "dump d.txt\n" + QUIT, SCRIPT_PORT, 2,
                 "velkor: script line 1: cannot save the dump 'd.txt': File too large",
                 [](const Session& s) { EXPECT_EQ(files_in(s), std::vector<std::string>{}); }},
        // A shot through a link to a device: the device is written, and neither it nor the link
        // is removed.
        LostCase{"shot_through_a_link_to_dev_full", -1, link_to_full, "shot full.png\n" + QUIT, SCRIPT_PORT,
                 2, "velkor: script line 1: cannot save the shot 'full.png'",
                 [](const Session& s) {
                     EXPECT_TRUE(fs::is_symlink(s.dir() / "full.png"));
                     EXPECT_TRUE(fs::is_character_file("/dev/full"));
                 }},
        // A FIFO that no one reads is refused at once: the session does not hang on its shot.
        LostCase{"shot_into_a_fifo_no_one_reads", -1,
                 [](const Session& s) { ASSERT_EQ(mkfifo((s.dir() / "fifo.png").c_str(), 0600), 0); },
                 "shot fifo.png\n" + QUIT, SCRIPT_PORT, 2, "it is a FIFO that no one reads",
                 [](const Session& s) { EXPECT_TRUE(fs::is_fifo(s.dir() / "fifo.png")); }},
        // A shot that does not fit: the one there before stays as it was, and nothing else is left.
        LostCase{"shot_over_an_old_one_on_a_full_disk", 100, old_shot, "shot old.png\n" + QUIT, SCRIPT_PORT,
                 2, "velkor: script line 1: cannot save the shot 'old.png'",
                 [](const Session& s) {
                     EXPECT_EQ(s.read("old.png"), "the shot of yesterday");
                     EXPECT_EQ(files_in(s), std::vector<std::string>{"old.png"});
                 }}),
    [](const ::testing::TestParamInfo<LostCase>& p) { return std::string(p.param.name); });

// What goes to standard output on a place that takes nothing: the exhibition's journal (one line
// per run and step) and the dry run's report. Said once, and the program ends with 2, not 0; the
// exhibition runs to its end all the same.
TEST(LostOutput, TheJournalAndTheReportOnAFullDiskAreSaidAndEndWith2) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {"the exhibition's journal",
         {"--video=headless", "--port=sim:instant", "--run=plan.dat"},
         "velkor: cannot write the exhibition's journal: No space left on device"},
        {"the check's report",
         {"--check", "plan.dat"},
         "velkor: --check: cannot write the report: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.file("plan.dat", "p,r,0,5\r\ns,s,2,5\r\nk,");
        testing_support::Launch how;
        how.args = c.args;
        how.dir = s.dir();
        how.stdout_path = "/dev/full";
        how.stderr_path = s.dir().parent_path() / "err.txt";
        std::string error;
        const pid_t pid = testing_support::launch(how, error);
        ASSERT_GE(pid, 0) << error;
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string err = s.read("../err.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << err;
        EXPECT_EQ(lines(err), 1) << err;
        EXPECT_EQ(err.rfind(c.said, 0), 0u) << err;
    }
}

// A shot that is written takes the place of the old one whole, with its permissions, and leaves
// nothing else behind.
TEST(Shot, ReplacesTheOldOneWholeAndKeepsItsPermissions) {
    Session s;
    old_shot(s);
    ASSERT_EQ(s.run("shot old.png\n" + QUIT), 0) << s.stderr_text();
    EXPECT_EQ(s.shot("old.png").width, 640);
    EXPECT_EQ(fs::status(s.dir() / "old.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(files_in(s), std::vector<std::string>{"old.png"});
    EXPECT_EQ(s.stderr_text(), "");
}

}  // namespace
