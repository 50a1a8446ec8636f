// Where the timetable editor writes, and for whom: a link that leads out of the folder is never
// written through, a file being edited is held so that a second VELKOR cannot cut or lose the
// first one's work, and a file the user may write in a folder the user may not (or one with other
// hard links) is written in place with its old bytes kept, keeping its owner, group, mode and names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_work.h"
#include "launch.h"

namespace {

using namespace file_work;
namespace fs = std::filesystem;

// A timetable that was there before.
const std::string OLD = "p,r,0,5\r\ns,s,10,5\r\nk,";
// The fields of a stop of 11 s and the start of a fast move right, as the editor writes them.
const std::string TYPED = "s,s,11,0\r\np,r,0,";

std::string edit(const std::string& word) {
    return TO_FILE_MENU + menu_key("o") + type_name(word);
}

// The prompt screen's message, shot 1500 ms after the name, then back through the file menu.
std::string refused_then_leave(const std::string& word, const std::string& answer = "") {
    return TO_FILE_MENU + menu_key("o") + "wait 5000\n" + type_name(word) + answer +
           "wait 1500\nshot message.png\nwait 1000\nkey Esc\nwait 1000\n" + quit_from_menu("x");
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Waits (on the real clock, up to a minute) until `path` holds `bytes`; false when it never did.
bool wait_for_bytes(const fs::path& path, const std::string& bytes) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(path) != bytes) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// --- links ---------------------------------------------------------------------------------------

// A link that leads out of the folder is never written through, by anyone (these sessions run as
// root, whom no permission stops): the editor refuses it on the prompt screen, says why, and the
// file it leads to, the link and the folder stay as they were. A link to a file of the folder
// itself (or below) is written through, as before.
TEST(EditorWriting, ALinkIsWrittenThroughOnlyWhileItStaysInTheFolder) {
    const struct {
        const char* what;
        const char* link;  // where plan.dat leads; "ROOT" is the session's own folder above it
        const char* via;   // a second link on the way (inner.dat), or ""
        bool inside;
        bool other_name;  // the file out of the folder has a second name there (a hard link)
    } cases[] = {
        {"relative, out of the folder", "../outside/target.txt", "", false, false},
        {"absolute, out of the folder", "ROOT/outside/target.txt", "", false, false},
        {"through a link in the folder that leads out", "inner.dat", "../outside/target.txt", false, false},
        {"out of the folder, to a file with a second name", "../outside/target.txt", "", false, true},
        {"to a file below the folder", "sub/inner.dat", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        const fs::path root = s.dir().parent_path();
        fs::create_directories(root / "outside");
        fs::create_directories(s.dir() / "sub");
        const std::string precious = "not a timetable: someone's file\n";
        std::ofstream(root / "outside" / "target.txt") << precious;
        fs::permissions(root / "outside" / "target.txt", fs::perms::owner_read | fs::perms::owner_write);
        if (c.other_name)
            fs::create_hard_link(root / "outside" / "target.txt", root / "outside" / "also.txt");
        s.file("sub/inner.dat", OLD);
        std::string link = c.link;
        if (link.rfind("ROOT", 0) == 0) link = root.string() + link.substr(4);
        fs::create_symlink(link, s.dir() / "plan.dat");
        if (*c.via) fs::create_symlink(c.via, s.dir() / "inner.dat");

        if (c.inside) {
            ASSERT_EQ(s.run(edit("plan") + "key a k\nwait 12000\n" + LEAVE), 0) << s.stderr_text();
            EXPECT_EQ(s.read("sub/inner.dat"), "k,");
            EXPECT_TRUE(fs::is_symlink(s.dir() / "plan.dat"));
            EXPECT_EQ(s.stderr_text(), "");
            continue;
        }
        ASSERT_EQ(s.run(refused_then_leave("plan")), 0) << s.stderr_text();
        expect_prompt_message(s.shot("message.png"), "SUBOR SA NEDA VYTVORIT!");
        EXPECT_EQ(slurp(root / "outside" / "target.txt"), precious);
        EXPECT_EQ(fs::status(root / "outside" / "target.txt").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(fs::is_symlink(s.dir() / "plan.dat"));
        EXPECT_EQ(fs::read_symlink(s.dir() / "plan.dat"), link);
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "outside"), fs::directory_iterator()),
                  c.other_name ? 2 : 1)
            << "something was made beside the target";
        if (c.other_name) {
            EXPECT_EQ(slurp(root / "outside" / "also.txt"), precious);
        }
        EXPECT_EQ(s.stderr_text(),
                  "velkor: the file 'plan.dat' is not opened for writing: it is a link that "
                  "leads out of its folder, to '" +
                      (root / "outside" / "target.txt").string() + "'; nothing is written through it\n");
        for (const auto& open : s.events("open")) EXPECT_NE(open.args.at(2), "ok") << open.text;
    }
}

// --- two editors of one file ---------------------------------------------------------------------

struct Second {
    int status = -1;
    std::string stderr_text;
};

// Runs a second VELKOR in `dir` with `script`, headless on the virtual clock, to its end.
Second run_second(const fs::path& dir, const std::string& script) {
    const fs::path scratch = dir.parent_path();
    std::ofstream(scratch / "second-script.txt") << script;
    testing_support::Launch how;
    how.args = {"--video=headless", "--port=script", "--script=" + (scratch / "second-script.txt").string()};
    how.dir = dir;
    how.stdin_path = "/dev/null";
    how.stdout_path = scratch / "second-stdout.txt";
    how.stderr_path = scratch / "second-stderr.txt";
    std::string error;
    Second second;
    const pid_t pid = testing_support::launch(how, error);
    if (pid < 0) {
        second.stderr_text = error;
        return second;
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    second.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    second.stderr_text = slurp(how.stderr_path);
    return second;
}

// While one VELKOR edits plan.dat (a new one, or over an old one), a second that opens the same
// file to write it is refused on its prompt screen and says so; the first one's fields stay as it
// wrote them, and its own words at its end are true. Once it has ended, the file may be edited
// again.
TEST(EditorWriting, ASecondEditorOfTheSameFileIsRefusedAndTheFirstLosesNothing) {
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old file" : "a new file");
        Session s;
        if (old) s.file("plan.dat", OLD);
        std::optional<Second> second;
        s.while_running([&](pid_t first) {
            if (wait_for_bytes(s.dir() / "plan.dat.unfinished", TYPED))
                second = run_second(s.dir(), refused_then_leave("plan", old ? "key a\n" : ""));
            kill(first, SIGTERM);
        });
        EXPECT_EQ(s.run(edit("plan") + (old ? "key a\n" : "") + "wait 9400\nkey s . Enter p r\nwait 100000\n",
                        {"--port=script", "--realtime"}),
                  128 + SIGTERM);
        ASSERT_TRUE(second.has_value()) << "the first editor's fields never reached the disk";
        EXPECT_EQ(second->status, 0) << second->stderr_text;
        EXPECT_EQ(second->stderr_text,
                  "velkor: the file 'plan.dat' is not opened for writing: another VELKOR is writing it now; "
                  "it can be written once that one has finished with it\n");
        expect_prompt_message(s.shot("message.png"), "SUBOR SA NEDA VYTVORIT!");

        EXPECT_EQ(s.read("plan.dat.unfinished"), TYPED);
        EXPECT_EQ(s.exists("plan.dat"), old);
        if (old) {
            EXPECT_EQ(s.read("plan.dat"), OLD);
        }
        EXPECT_EQ(s.stderr_text(), std::string("velkor: the file 'plan.dat' was not finished: ") +
                                       (old ? "it stays as it was" : "it was not made") +
                                       "; what was written of it is in 'plan.dat.unfinished'\n");

        // The first has let go of it.
        ASSERT_EQ(s.run(edit("plan") + (old ? "key a " : "key ") + "k\nwait 12000\n" + LEAVE), 0)
            << s.stderr_text();
        EXPECT_EQ(s.read("plan.dat"), "k,");
        EXPECT_FALSE(s.exists("plan.dat.unfinished"));
    }
}

// --- a folder the user may not write -------------------------------------------------------------

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// Whether the shell command `test`, run as nobody with `path` as $0, succeeds.
bool nobody_can(const std::string& test, const std::string& path) {
    const std::string probe = "/usr/bin/setpriv --reuid=" + std::to_string(NOBODY) +
                              " --regid=" + std::to_string(NOGROUP) + " --clear-groups /bin/sh -c '" + test +
                              "' '" + path + "'";
    return std::system(probe.c_str()) == 0;
}

// The names of the files in `folder`, sorted (none for a folder that is missing).
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A session started as another user than root: as nobody (with `group` among its groups, when it
// is not 0) when the tests run as root, or as the test's own user. Its state folder (where a file
// written in place keeps its old bytes) is STATE/velkor under the session's own folder.
struct Unprivileged {
    Session s;
    fs::path root;
    fs::path state;
    bool as_nobody = geteuid() == 0;

    explicit Unprivileged(gid_t group = 0) : root(s.dir().parent_path()), state(root / "state" / "velkor") {
        std::vector<std::string> words;
        if (as_nobody) {
            // The session's folder, the script and the trace beside it are reached and written by
            // nobody as well.
            fs::permissions(root, fs::perms::all | fs::perms::sticky_bit);
            // A build in a folder closed to others (a home folder) is run from a copy beside.
            if (!nobody_can("test -x \"$0\"", testing_support::velkor_binary())) {
                fs::copy_file(testing_support::velkor_binary(), root / "velkor");
                s.run_copy(root / "velkor");
            }
            words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(NOBODY),
                     "--regid=" + std::to_string(NOGROUP),
                     group != 0 ? "--groups=" + std::to_string(group) : "--clear-groups"};
        }
        words.insert(words.end(), {"/usr/bin/env", "XDG_STATE_HOME=" + (root / "state").string()});
        s.start_through(words);
    }
    // The files of the state folder.
    std::vector<std::string> kept() const { return names_in(state); }
};

// Skips the test when no other user can be taken on; the reason is printed.
#define NEED_ANOTHER_USER(reason)                                      \
    do {                                                               \
        if (!(reason).empty()) {                                       \
            std::printf("skipped: %s\n", std::string(reason).c_str()); \
            GTEST_SKIP() << (reason);                                  \
        }                                                              \
    } while (false)

std::string why_no_other_user() {
    if (geteuid() != 0) return "";
    if (access("/usr/bin/setpriv", X_OK) != 0)
        return "running as root without /usr/bin/setpriv (util-linux), so no session can run as another user";
    // Nobody must reach the folder the sessions are made in.
    const std::string sessions = fs::temp_directory_path().string();
    if (!nobody_can("test -x \"$0\"", sessions))
        return "nobody (uid " + std::to_string(NOBODY) + ") cannot reach the folder " + sessions +
               " where the sessions are made: a folder on the way is closed to other users";
    return "";
}

struct stat stat_of(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

// The lines of standard error that the session starts with, the pid in the kept names as PID.
std::string with_pid_masked(const std::string& text) {
    return std::regex_replace(text, std::regex("-[0-9]+'"), "-PID'");
}

// In a folder the user may not write, a timetable the user may write is overwritten in place, as it
// was before files were written beside: the same file, its owner and mode, the new bytes. Its old
// bytes are kept in the state folder meanwhile (which standard error says), and removed once the
// new ones are complete.
TEST(EditorWriting, AFolderThatMayNotBeWrittenHasItsFileWrittenInPlace) {
    NEED_ANOTHER_USER(why_no_other_user());
    Unprivileged u;
    u.s.file("plan.dat", OLD);
    fs::permissions(u.s.dir() / "plan.dat", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                               fs::perms::others_exec));
    fs::permissions(u.s.dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const struct stat before = stat_of(u.s.dir() / "plan.dat");
    ASSERT_EQ(u.s.run(edit("plan") + "key a p r Enter k\nwait 12000\n" + LEAVE), 0) << u.s.stderr_text();
    EXPECT_EQ(u.s.read("plan.dat"), "p,r,0,10\r\nk,");
    const struct stat after = stat_of(u.s.dir() / "plan.dat");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(
        with_pid_masked(u.s.stderr_text()),
        "velkor: the file 'plan.dat' is written in place (its folder may not be written): its old bytes "
        "are kept in '" +
            (u.state / "plan.dat.old-PID").string() +
            "' until the new ones are complete, and given back if they are not\n");
    EXPECT_TRUE(u.kept().empty()) << u.kept().front();
}

// An edit in place that does not finish gives the file its old bytes back: the session's end in the
// middle of a step (what was written is kept in the state folder, and said), a field that cannot
// be written (a full disk), and a program killed in the middle, which leaves the old bytes in the
// copy that standard error named at the start.
TEST(EditorWriting, AnEditInPlaceThatDoesNotFinishGivesTheOldBytesBack) {
    NEED_ANOTHER_USER(why_no_other_user());
    for (const char* how : {"the session ends", "the disk is full", "killed"}) {
        SCOPED_TRACE(how);
        const bool killed = std::string(how) == "killed";
        Unprivileged u;
        u.s.file("plan.dat", OLD);
        fs::permissions(u.s.dir() / "plan.dat", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::others_read | fs::perms::others_write);
        fs::permissions(u.s.dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
        const std::string steps = edit("plan") + "key a\nwait 9400\nkey s . Enter p r\n";
        if (std::string(how) == "the disk is full") {
            // 30 bytes: the third record does not fit. A write that failed ends the session with 2.
            u.s.limit_file_size(30);
            EXPECT_EQ(u.s.run(steps + "key Enter s Enter\nwait 12000\n" + LEAVE), 2) << u.s.stderr_text();
            EXPECT_EQ(u.s.read("plan.dat"), OLD);
            EXPECT_TRUE(u.kept().empty());
            const std::string said = u.s.stderr_text();
            EXPECT_NE(
                said.find("\nvelkor: cannot write the file 'plan.dat': File too large; it has its old bytes "
                          "again\n"),
                std::string::npos)
                << said;
            continue;
        }
        if (!killed) {
            EXPECT_EQ(u.s.run(steps), 3);
            EXPECT_EQ(u.s.read("plan.dat"), OLD);
            ASSERT_EQ(u.kept().size(), 1u);
            EXPECT_EQ(slurp(u.state / u.kept().front()), TYPED);
            const std::string said = with_pid_masked(u.s.stderr_text());
            EXPECT_NE(
                said.find("velkor: the file 'plan.dat' was not finished: it has its old bytes again; what "
                          "was written of it is in '" +
                          (u.state / "plan.dat.unfinished-PID").string() + "'\n"),
                std::string::npos)
                << said;
            EXPECT_EQ(u.s.events("unfinished").size(), 1u);
            continue;
        }
        u.s.while_running([&](pid_t pid) {
            wait_for_bytes(u.s.dir() / "plan.dat", TYPED);
            kill(pid, SIGKILL);
        });
        EXPECT_EQ(u.s.run(steps + "wait 100000\n", {"--port=script", "--realtime"}), 128 + SIGKILL);
        EXPECT_EQ(u.s.read("plan.dat"), TYPED) << "the program was killed before the fields were written";
        ASSERT_EQ(u.kept().size(), 1u);
        EXPECT_EQ(slurp(u.state / u.kept().front()), OLD);
        EXPECT_NE(u.s.stderr_text().find("its old bytes are kept in '" +
                                         (u.state / u.kept().front()).string() + "'"),
                  std::string::npos)
            << u.s.stderr_text();
    }
}

// A member of the file's group who overwrites it (the folder writable by the group) leaves it with
// its group and mode: a file that is someone else's is written in place, which keeps its owner too;
// one of the user's own is written beside and renamed, and the new file takes the group.
TEST(EditorWriting, AMemberOfTheFilesGroupKeepsItsGroupAndMode) {
    if (geteuid() != 0) {
        const std::string reason = "needs root, to give a session a group of the test's choosing (setpriv)";
        std::printf("skipped: %s\n", reason.c_str());
        GTEST_SKIP() << reason;
    }
    NEED_ANOTHER_USER(why_no_other_user());
    constexpr gid_t TRAINS = 46123;  // a group of its own, which no one else is in
    const struct {
        const char* what;
        uid_t owner;
        fs::perms mode;
        bool in_place;
    } cases[] = {
        {"someone else's file", 0,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
             fs::perms::others_read,
         true},
        {"the user's own file", NOBODY,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Unprivileged u(TRAINS);
        u.s.file("plan.dat", OLD);
        ASSERT_EQ(chown((u.s.dir() / "plan.dat").c_str(), c.owner, TRAINS), 0);
        fs::permissions(u.s.dir() / "plan.dat", c.mode);
        ASSERT_EQ(chown(u.s.dir().c_str(), 0, TRAINS), 0);
        fs::permissions(u.s.dir(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                       fs::perms::others_exec);
        const struct stat before = stat_of(u.s.dir() / "plan.dat");
        ASSERT_EQ(u.s.run(edit("plan") + "key a k\nwait 12000\n" + LEAVE), 0) << u.s.stderr_text();
        EXPECT_EQ(u.s.read("plan.dat"), "k,");
        const struct stat after = stat_of(u.s.dir() / "plan.dat");
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, TRAINS);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
        EXPECT_FALSE(u.s.exists("plan.dat.unfinished"));
        EXPECT_EQ(
            u.s.stderr_text().find("a new file could not keep its owner and group") != std::string::npos,
            c.in_place)
            << u.s.stderr_text();
        EXPECT_TRUE(u.kept().empty());
    }
}

// --- a file with other names ---------------------------------------------------------------------

// A timetable known by a second name too (a hard link, in its folder or in another) keeps it when
// it is saved: it is written in place, so both names show the new bytes, with its old bytes kept
// meanwhile in the state folder, as standard error says, and removed once the new ones are
// complete. An edit that does not finish gives both names the old bytes: the session's end in the
// middle of a step, a signal (on a disk slow to answer: the old bytes are given back however long
// it takes, though the end is otherwise bounded), a field that cannot be written (a full disk).
TEST(EditorWriting, AFileWithASecondNameKeepsItWhenSaved) {
    const struct {
        const char* what;
        const char* second;  // the second name; "ROOT" is the session's own folder above it
        const char* ends;    // "" for an edit that finishes
    } cases[] = {
        {"finished, the second name in the folder", "copy.dat", ""},
        {"finished, the second name in another folder", "ROOT/elsewhere/copy.dat", ""},
        {"the session ends in the middle", "copy.dat", "the session ends"},
        {"a signal in the middle, the disk slow to answer", "copy.dat", "a signal"},
        {"the disk is full", "ROOT/elsewhere/copy.dat", "the disk is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        const fs::path root = s.dir().parent_path();
        const fs::path state = root / "state" / "velkor";
        s.start_through({"/usr/bin/env", "XDG_STATE_HOME=" + (root / "state").string()});
        s.file("plan.dat", OLD);
        std::string second = c.second;
        if (second.rfind("ROOT", 0) == 0) second = root.string() + second.substr(4);
        const fs::path other = s.dir() / second;  // an absolute `second` stands for itself
        fs::create_directories(other.parent_path());
        fs::create_hard_link(s.dir() / "plan.dat", other);
        const struct stat before = stat_of(s.dir() / "plan.dat");
        const std::string ends = c.ends;
        const std::string steps = edit("plan") + "key a\nwait 9400\nkey s . Enter p r\n";

        if (ends.empty()) {
            ASSERT_EQ(s.run(edit("plan") + "key a p r Enter k\nwait 12000\n" + LEAVE), 0) << s.stderr_text();
            EXPECT_EQ(s.read("plan.dat"), "p,r,0,10\r\nk,");
            EXPECT_EQ(slurp(other), "p,r,0,10\r\nk,");
            const struct stat after = stat_of(s.dir() / "plan.dat");
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(with_pid_masked(s.stderr_text()),
                      "velkor: the file 'plan.dat' is written in place (it has other hard links): its old "
                      "bytes are kept in '" +
                          (state / "plan.dat.old-PID").string() +
                          "' until the new ones are complete, and given back if they are not\n");
            EXPECT_EQ(names_in(state), std::vector<std::string>{});
        } else if (ends == "the session ends") {
            EXPECT_EQ(s.run(steps), 3) << s.stderr_text();
            const std::vector<std::string> kept = names_in(state);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(slurp(state / kept.front()), TYPED);
            EXPECT_NE(
                with_pid_masked(s.stderr_text())
                    .find("velkor: the file 'plan.dat' was not finished: it has its old bytes again; what "
                          "was written of it is in '" +
                          (state / "plan.dat.unfinished-PID").string() + "'\n"),
                std::string::npos)
                << s.stderr_text();
        } else if (ends == "a signal") {
            // Every fsync takes a second: far longer than the end of a run may otherwise take.
            const char* asan = std::getenv("ASAN_OPTIONS");
            s.start_through(
                {"/usr/bin/env", "XDG_STATE_HOME=" + (root / "state").string(),
                 std::string("LD_PRELOAD=") + SLOW_DISK, "SLOW_DISK_FSYNC_MS=1000",
                 // A preloaded library comes before the sanitizers' runtime.
                 std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
            s.while_running([&](pid_t pid) {
                wait_for_bytes(s.dir() / "plan.dat", TYPED);
                kill(pid, SIGTERM);
            });
            EXPECT_EQ(s.run(steps + "wait 100000\n", {"--port=script", "--realtime"}), 128 + SIGTERM)
                << s.stderr_text();
            EXPECT_EQ(
                with_pid_masked(s.stderr_text()),
                "velkor: the file 'plan.dat' is written in place (it has other hard links): its old "
                "bytes are kept in '" +
                    (state / "plan.dat.old-PID").string() +
                    "' until the new ones are complete, and given back if they are not\n"
                    "velkor: the file 'plan.dat' was not finished: it has its old bytes again; what was "
                    "written of it is in '" +
                    (state / "plan.dat.unfinished-PID").string() + "'\n");
        } else {
            // 30 bytes: the third record does not fit. A write that failed ends the session with 2.
            s.limit_file_size(30);
            EXPECT_EQ(s.run(steps + "key Enter s Enter\nwait 12000\n" + LEAVE), 2) << s.stderr_text();
            EXPECT_NE(
                s.stderr_text().find("\nvelkor: cannot write the file 'plan.dat': File too large; it has "
                                     "its old bytes again\n"),
                std::string::npos)
                << s.stderr_text();
            EXPECT_EQ(names_in(state), std::vector<std::string>{});
        }
        if (!ends.empty()) {
            EXPECT_EQ(s.read("plan.dat"), OLD);
            EXPECT_EQ(slurp(other), OLD);
        }
        EXPECT_FALSE(s.exists("plan.dat.unfinished"));
        EXPECT_EQ(stat_of(s.dir() / "plan.dat").st_ino, before.st_ino);
        EXPECT_EQ(stat_of(other).st_ino, before.st_ino);
    }
}

}  // namespace
