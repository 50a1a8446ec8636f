// The dry run `velkor --check FILE.dat ...`: the program runs each timetable as 'g' would, on the
// virtual clock with the simulated layout, and reports its steps, their moments, the total time and
// warnings for what the run will do that the writer may not mean.
#include "check/dry_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "program_steps.h"
#include "session.h"
#include "shell/shell.h"
#include "track/sim_layout.h"

namespace {

using testing_support::Session;

std::string example(const std::string& name) {
    std::ifstream in(
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / name,
        std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The report's step lines: "  12.345 s  line 3 ...".
struct StepLine {
    long at_ms = 0;
    int line = 0;
    std::string text;
};

std::vector<StepLine> step_lines(const std::string& report) {
    std::vector<StepLine> steps;
    for (const std::string& l : lines_of(report)) {
        long whole = 0, ms = 0;
        int line = 0;
        if (std::sscanf(l.c_str(), " %ld.%ld s line %d", &whole, &ms, &line) == 3)
            steps.push_back({whole * 1000 + ms, line, l});
    }
    return steps;
}

long total_ms(const std::string& report) {
    for (const std::string& l : lines_of(report)) {
        long whole = 0, ms = 0;
        if (std::sscanf(l.c_str(), " total %ld.%ld s", &whole, &ms) == 2) return whole * 1000 + ms;
    }
    return -1;
}

std::vector<std::string> warnings(const std::string& report) {
    std::vector<std::string> found;
    for (const std::string& l : lines_of(report))
        if (l.find(": warning: ") != std::string::npos) found.push_back(l);
    return found;
}

TEST(DryRun, TheRoundTripAgreesWithASessionOfTheSameRunToTheMillisecond) {
    Session check;
    check.file("okruh.dat", example("okruh.dat"));
    ASSERT_EQ(check.run_program({"--check", "okruh.dat"}), 0) << check.stdout_text() << check.stderr_text();
    const std::vector<StepLine> steps = step_lines(check.stdout_text());
    ASSERT_EQ(steps.size(), 39u) << check.stdout_text();
    EXPECT_NE(check.stdout_text().find("39 steps"), std::string::npos);
    EXPECT_TRUE(warnings(check.stdout_text()).empty()) << check.stdout_text();

    // The same run by hand: 'g', the name, and the session ends at the closing prompt.
    Session run;
    run.file("okruh.dat", example("okruh.dat"));
    run.run(program_steps::leave_title() + program_steps::menu_key("g") + program_steps::type_name("okruh"),
            {"--port=sim"});
    const std::vector<testing_support::TraceLine> writes = run.events("outport");
    ASSERT_EQ(writes.size(), 39u + 1u) << "each step's command and the all-stop at the end";
    for (std::size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(steps[i].at_ms, writes[i].time_ms - writes[0].time_ms) << steps[i].text;
        EXPECT_EQ(steps[i].line, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(total_ms(check.stdout_text()), writes[39].time_ms - writes[0].time_ms);
}

TEST(DryRun, EachStepShowsItsRecordCommandAndEnd) {
    Session s;
    s.file("plan.dat", "p,r,0,5\ns,s,2,5\nl,p,0,2\nk,\n");
    ASSERT_EQ(s.run_program({"--check", "plan.dat"}), 0) << s.stdout_text() << s.stderr_text();
    const std::vector<StepLine> steps = step_lines(s.stdout_text());
    ASSERT_EQ(steps.size(), 3u) << s.stdout_text();
    const struct {
        const char* record;
        const char* command;
        const char* end;
    } expected[] = {
        {"p,r,0,5", "0x45 run to 5", "arrival after "},
        {"s,s,2,5", "0x05 stop at 5", "countdown of 2 s"},
        {"l,p,0,2", "0x72 run left slow to 2", "arrival after "},
    };
    for (std::size_t i = 0; i < steps.size(); i++) {
        EXPECT_NE(steps[i].text.find(expected[i].record), std::string::npos) << steps[i].text;
        EXPECT_NE(steps[i].text.find(expected[i].command), std::string::npos) << steps[i].text;
        EXPECT_NE(steps[i].text.find(expected[i].end), std::string::npos) << steps[i].text;
    }
    EXPECT_EQ(steps[0].at_ms, 0);
    EXPECT_GT(steps[1].at_ms, 1000) << "the first trip takes its time";
    EXPECT_GE(steps[2].at_ms - steps[1].at_ms, 1900) << "the countdown of 2 s";
    EXPECT_GT(total_ms(s.stdout_text()), steps[2].at_ms);
}

// Files the run reads as the writer may not have meant, each with the warning it draws.
TEST(DryRun, WarnsWithTheLineOfWhatTheRunWillDo) {
    const struct {
        const char* name;
        const char* bytes;
        int line;
        const char* warning;
    } cases[] = {
        {"far", "p,r,0,3\np,r,0,20\nk,", 2,
         "station 20 is outside 0..14: the step sends 0x00 (all-stop) instead; use a station from 0 to 14"},
        {"nowhere", "p,r,0,15\ns,s,1,3\nk,", 1,
         "station 15 is outside 0..14: the step sends 0x4f (run to 15)"},
        {"nowhere2", "p,r,0,15\ns,s,1,3\nk,", 1,
         "station 15 is outside 0..14: the step sends 0x4f (run to 15), whose arrival never comes, so the "
         "run "
         "waits until c is pressed"},
        {"negative", "p,r,0,-1\nk,", 1, "station -1 is outside 0..14"},
        {"standing", "p,r,0,3\ns,s,0,3\nk,", 2,
         "a stop with a wait of 0: the step waits for the arrival sensor while the train stands; give the "
         "seconds to stand"},
        {"below", "s,s,-4,0\nk,", 1, "a stop with a wait of -4"},
        {"unended", "p,r,0,3\ns,s,1,3\n", 2,
         "the file ends without the end record k,: the run ends after the last step as it would at k,; write "
         "k,"},
        {"letters", "p,r,0,3\np,r,x,4\nk,", 2,
         "the wait x is not a number: the run takes the record and what follows it for steps that were never "
         "written"},
        {"nostation", "p,r,0,3\np,r,0,y\nk,", 2, "the station y is not a number: the run takes the record"},
        {"blankfirst", "\np,r,0,3\nk,", 1,
         "the file begins with an empty line, and the run takes its line end for the first step's direction"},
        {"blankcomma", "p,r,0,3\np ,r,0,4\nk,", 2, "the direction p is followed by ' ', not by its comma"},
        {"blankwait", "p,r,0 ,4\nk,", 1, "the wait 0 is followed by ' ', not by its comma"},
        {"direction", "x,r,0,3\nk,", 1,
         "the direction x is not p, l, s or k: the train runs to the right; write p (right), l (left) or s"},
        {"speed", "p,q,0,3\nk,", 1,
         "the speed q is not p or r: it counts as fast; write p (slow) or r (fast)"},
        {"speedend", "p,k,0,3\np,r,0,5\nk,", 1, "the speed k ends the run after this step"},
        {"speedend2", "p,k,0,3\np,r,0,5\nk,", 1,
         "the speed k ends the run after this step: the 10 bytes after it are never read"},
        {"after", "p,r,0,3\nk,\np,r,0,5\n", 3,
         "9 bytes after the end record (line 2) are never read: the run ends at k,; delete them"},
        {"trailing", "p,r,0,3,\np,r,0,5\nk,", 1, "the record ends with a comma after its station"},
        {"crcut", "p\r\n,r,0,3\nk,", 1,
         "the direction p is followed by the line end, not by its comma: a Windows line end (CR LF) cuts the "
         "record"},
        {"binary", "p,r,0,3\n\x01\x02\x03\nk,", 2, "the line holds bytes that are not text (\\x01 first)"},
        {"cut", "p,r,0,3\np,r,0,", 2, "the file ends inside the record 'p,r,0,'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const std::string file = std::string(c.name) + ".dat";
        s.file(file, c.bytes);
        EXPECT_EQ(s.run_program({"--check", file}), 1) << s.stdout_text() << s.stderr_text();
        const std::string expected = file + ":" + std::to_string(c.line) + ": warning: " + c.warning;
        const std::vector<std::string> found = warnings(s.stdout_text());
        EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                [&](const std::string& w) { return w.rfind(expected, 0) == 0; }))
            << "expected " << expected << "\n"
            << s.stdout_text();
    }
}

// What the templates read as the writer meant draws no warning.
TEST(DryRun, CleanFilesDrawNoWarning) {
    const struct {
        const char* name;
        const char* bytes;
        std::size_t steps;
    } cases[] = {
        {"endonly", "k,", 0},
        {"crlf", "p,r,0,3\r\ns,s,2,3\r\nk,\r\n", 2},
        {"blanklines", "p,r,0,3\n\n\ns,s,2,3\n  \nk,\n\n", 2},
        {"blanknumbers", "p,r, 0, 3\nk,", 1},
        {"moving_countdown", "p,p,2,9\nk,", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const std::string file = std::string(c.name) + ".dat";
        s.file(file, c.bytes);
        EXPECT_EQ(s.run_program({"--check", file}), 0) << s.stdout_text() << s.stderr_text();
        EXPECT_EQ(step_lines(s.stdout_text()).size(), c.steps) << s.stdout_text();
        EXPECT_TRUE(warnings(s.stdout_text()).empty()) << s.stdout_text();
    }
}

TEST(DryRun, ChecksEveryFileGivenWhateverItsPathAndNameLength) {
    Session s;
    std::filesystem::create_directories(s.dir() / "plans" / "spring");
    s.file("plans/spring/a_timetable_with_a_long_name.dat", "p,r,0,3\nk,");
    s.file("short.dat", "p,r,0,20\nk,");
    const int status =
        s.run_program({"--check", "plans/spring/a_timetable_with_a_long_name.dat", "short.dat"});
    EXPECT_EQ(status, 1) << "the second file warns" << s.stdout_text() << s.stderr_text();
    EXPECT_EQ(step_lines(s.stdout_text()).size(), 2u) << s.stdout_text();
    EXPECT_NE(s.stdout_text().find("plans/spring/a_timetable_with_a_long_name.dat\n"), std::string::npos);
    EXPECT_NE(s.stdout_text().find("short.dat:1: warning:"), std::string::npos);
}

// A plain name is looked for where a session with the same options keeps its timetables: the
// folder of --folder=DIR, the user's own for --folder alone, and without --folder the current
// folder and then the user's own (where the desktop's sessions keep theirs). One found nowhere
// names the folders searched.
TEST(DryRun, APlainNameIsLookedForWhereTheSessionKeepsItsTimetables) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> files;  // "work/..." in the current folder, "own/..." in the user's
        int status;
        const char* checked;          // the report's heading, or the message on standard error
        bool own_is_current = false;  // the check runs in the user's own folder
    } cases[] = {
        {"the current folder first", {}, {"work/okruh.dat", "own/okruh.dat"}, 0, "okruh.dat\n"},
        {"then the user's own", {}, {"own/okruh.dat"}, 0, "OWN/okruh.dat\n"},
        {"in any case of its letters", {}, {"own/OKRUH.DAT"}, 0, "OWN/OKRUH.DAT\n"},
        {"the folder of --folder=DIR",
         {"--folder=trains"},
         {"work/okruh.dat", "work/trains/okruh.dat"},
         0,
         "trains/okruh.dat\n"},
        {"the user's own for --folder",
         {"--folder"},
         {"work/okruh.dat", "own/okruh.dat"},
         0,
         "OWN/okruh.dat\n"},
        {"found nowhere",
         {},
         {"work/trains/okruh.dat"},
         2,
         "velkor: --check okruh.dat: no such timetable in the current folder (WORK) nor in your own "
         "timetable folder (OWN)\n"},
        {"not in the folder of --folder",
         {"--folder", "trains"},
         {"work/okruh.dat"},
         2,
         "velkor: --check okruh.dat: no such timetable in the folder of --folder (WORK/trains)\n"},
        {"nowhere, in the user's own folder",
         {},
         {},
         2,
         "velkor: --check okruh.dat: no such timetable in the current folder (WORK)\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        const std::filesystem::path root = s.dir().parent_path();
        const std::filesystem::path own = root / "data" / "velkor";
        if (c.own_is_current) {
            std::filesystem::create_directories(root / "data");
            std::filesystem::create_directory_symlink(s.dir(), own);
        }
        s.start_through({"/usr/bin/env", "XDG_DATA_HOME=" + (root / "data").string()});
        for (const std::string& file : c.files) {
            const bool in_own = file.rfind("own/", 0) == 0;
            const std::filesystem::path path = (in_own ? own : s.dir()) / file.substr(in_own ? 4 : 5);
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << "p,r,0,3\r\nk,";
        }
        std::vector<std::string> args = {"--check", "okruh.dat"};
        args.insert(args.begin(), c.args.begin(), c.args.end());
        EXPECT_EQ(s.run_program(args), c.status) << s.stdout_text() << s.stderr_text();
        std::string checked = c.checked;
        for (const auto& [mark, path] :
             {std::pair<std::string, std::filesystem::path>{"OWN", own}, {"WORK", s.dir()}})
            for (std::size_t at; (at = checked.find(mark)) != std::string::npos;)
                checked.replace(at, mark.size(), path.string());
        if (c.status == 0) {
            EXPECT_EQ(s.stdout_text().rfind(checked, 0), 0u) << s.stdout_text();
            EXPECT_EQ(step_lines(s.stdout_text()).size(), 1u) << s.stdout_text();
            EXPECT_EQ(s.stderr_text(), "");
        } else {
            EXPECT_EQ(s.stderr_text(), checked);
        }
    }
}

TEST(DryRun, AFileThatCannotBeReadEndsWithStatusTwoAndTheOthersAreStillChecked) {
    const struct {
        const char* what;
        const char* file;
        const char* message;
    } cases[] = {
        {"missing", "missing.dat", "velkor: --check missing.dat: no such timetable in the current folder"},
        {"directory", "folder.dat",
         "velkor: --check folder.dat: cannot read the timetable: not a regular file"},
        {"not a timetable", "notes.txt", "velkor: --check notes.txt: a timetable's name ends in .dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        std::filesystem::create_directory(s.dir() / "folder.dat");
        s.file("notes.txt", "p,r,0,3\nk,");
        s.file("good.dat", "p,r,0,3\nk,");
        EXPECT_EQ(s.run_program({"--check", c.file, "good.dat"}), 2);
        EXPECT_NE(s.stderr_text().find(c.message), std::string::npos) << s.stderr_text();
        EXPECT_EQ(step_lines(s.stdout_text()).size(), 1u) << s.stdout_text();
    }
    Session s;
    EXPECT_EQ(s.run_program({"--check"}), 2);
    EXPECT_NE(s.stderr_text().find("--check needs the timetables"), std::string::npos) << s.stderr_text();
}

// The slips a timetable written by hand most often has: each is one warning, at the line where it
// starts, that says what it is, what the run will do and what to write instead; the steps follow.
TEST(DryRun, EachCommonSlipIsOneWarningInItsOwnWordsAndTheStepsFollow) {
    const std::string example = "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\nk,";
    const struct {
        const char* name;
        std::string bytes;
        int line;
        const char* what;
        const char* instead;
    } cases[] = {
        {"bom", "\xef\xbb\xbf" + example, 1, "the file begins with a byte-order mark (the bytes EF BB BF",
         "save the file as plain text without the mark"},
        {"comment", "# my first timetable\r\n" + example, 1, "the line is a comment ('# my first timetable')",
         "delete the line"},
        {"semicolons", "p;r;0;5\r\ns;s;10;5\r\nl;p;0;2\r\nk;", 1, "the fields are separated by semicolons",
         "write commas, as in p,r,0,5"},
        {"windows", "\r\n" + example, 1,
         "the file begins with an empty line, and the run takes its Windows line end (CR LF)",
         "delete the empty line, so that the first step is on line 1"},
        {"unended", "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\n", 3, "the file ends without the end record k,",
         "write k, on a line of its own after the last step"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const std::string file = std::string(c.name) + ".dat";
        s.file(file, c.bytes);
        EXPECT_EQ(s.run_program({"--check", file}), 1) << s.stdout_text() << s.stderr_text();
        const std::string report = s.stdout_text();
        const std::vector<std::string> found = warnings(report);
        ASSERT_EQ(found.size(), 1u) << report;
        EXPECT_EQ(found[0].rfind(file + ":" + std::to_string(c.line) + ": warning: " + c.what, 0), 0u)
            << report;
        EXPECT_NE(found[0].find(c.instead), std::string::npos) << found[0];
        // What the run will do: the steps it makes of the file, listed after the warning.
        EXPECT_NE(found[0].find("the run"), std::string::npos) << found[0];
        const std::vector<StepLine> steps = step_lines(report);
        ASSERT_FALSE(steps.empty()) << report;
        EXPECT_LT(report.find(found[0]), report.find(steps.front().text)) << report;
        EXPECT_NE(report.find("1 warning (above)"), std::string::npos) << report;
    }
}

// One slip made on many lines is one warning naming them, and what a misread drags after it (the
// records out of step, the bytes left after a misread end) is not said again.
TEST(DryRun, OneCauseIsOneWarningWhereverItRecurs) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"trailing",
         "p,r,0,3,\np,r,0,4,\np,r,0,5,\nk,",
         {"trailing.dat:1: warning: the record ends with a comma after its station"}},
        {"far",
         "p,r,0,20\np,r,0,20\np,r,0,20\np,r,0,20\np,r,0,20\np,r,0,20\np,r,0,20\np,r,0,20\nk,",
         {"far.dat:1: warning: station 20 is outside 0..14"}},
        {"letters", "p,r,x,4\np,r,0,5\nk,", {"letters.dat:1: warning: the wait x is not a number"}},
        {"two",
         "# plan\np,r,0,20\nk,",
         {"two.dat:1: warning: the line is a comment", "two.dat:2: warning: station 20 is outside 0..14"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const std::string file = std::string(c.name) + ".dat";
        s.file(file, c.bytes);
        EXPECT_EQ(s.run_program({"--check", file}), 1) << s.stdout_text() << s.stderr_text();
        const std::vector<std::string> found = warnings(s.stdout_text());
        ASSERT_EQ(found.size(), c.expected.size()) << s.stdout_text();
        for (std::size_t i = 0; i < found.size(); i++)
            EXPECT_EQ(found[i].rfind(c.expected[i], 0), 0u) << found[i];
    }
    Session s;
    s.file("trailing.dat", cases[0].bytes);
    s.file("far.dat", cases[1].bytes);
    s.run_program({"--check", "trailing.dat", "far.dat"});
    EXPECT_NE(s.stdout_text().find("(also lines 2, 3)"), std::string::npos) << s.stdout_text();
    EXPECT_NE(s.stdout_text().find("(also lines 2, 3, 4, 5 and 3 more)"), std::string::npos)
        << s.stdout_text();
}

// A check takes time in proportion to the file. Each step's progress panel reads the file from its
// start, so a check that ran it would take n² reads for n records: 20,000 records took minutes. The
// bound here is for such a hang, two orders of magnitude above what the check takes.
TEST(DryRun, LongFilesAreCheckedWithoutTheWorkGrowingFasterThanThem) {
    std::string records;
    for (int i = 0; i < 20000; i++)
        records += i % 3 == 2 ? "s,s,1," + std::to_string(i % 15) + "\r\n"
                              : std::string(i % 2 ? "l,p" : "p,r") + ",0," + std::to_string(i % 15) + "\r\n";
    records += "k,";
    const struct {
        const char* name;
        std::string bytes;
        std::size_t step_lines;  // listed one by one
        const char* said;
    } cases[] = {
        {"long", records, 20000, "20000 steps"},
        {"zeros", std::string(100000, '\0'), 1, "50000 steps"},  // the same step, listed once with its count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const std::string file = std::string(c.name) + ".dat";
        s.file(file, c.bytes);
        const auto start = std::chrono::steady_clock::now();
        s.run_program({"--check", file});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_EQ(step_lines(s.stdout_text()).size(), c.step_lines);
        EXPECT_NE(s.stdout_text().find(c.said), std::string::npos) << s.stdout_text().substr(0, 2000);
    }
}

// A file that never reads as a timetable is checked only so far, and says so.
TEST(DryRun, AFileThatNeverReadsAsATimetableIsCheckedOnlySoFar) {
    Session s;
    s.file("zeros.dat", std::string(300000, '\0'));
    EXPECT_EQ(s.run_program({"--check", "zeros.dat"}), 1);
    const std::vector<std::string> found = warnings(s.stdout_text());
    ASSERT_EQ(found.size(), 2u) << s.stdout_text();
    EXPECT_EQ(found[0].rfind("zeros.dat:1: warning: the line holds bytes that are not text (\\x00 first)", 0),
              0u);
    EXPECT_EQ(
        found[1].rfind(
            "zeros.dat:1: warning: the check stops after 100000 steps in a row that the run misreads", 0),
        0u);
    EXPECT_NE(s.stdout_text().find("100000 steps"), std::string::npos);
}

// A check that takes longer than it may says on standard error how far it has come.
TEST(DryRun, ALongCheckSaysHowFarItHasCome) {
    Session s;
    s.file("plan.dat", "p,r,0,5\r\ns,s,3,5\r\nl,p,0,2\r\nk,");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    const auto at = std::filesystem::current_path();
    std::filesystem::current_path(s.dir());
    // Taking any time at all is taking longer than it may.
    const int status =
        pc::dry_run({"plan.dat"}, velkor::sim_layout(), velkor::main, out, err, std::chrono::milliseconds(0));
    std::filesystem::current_path(at);
    EXPECT_EQ(status, pc::CHECK_CLEAN);
    auto text_of = [](std::FILE* f) {
        std::string t;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;) t += static_cast<char>(c);
        std::fclose(f);
        return t;
    };
    const std::string said = text_of(err);
    EXPECT_NE(said.find("velkor: --check plan.dat: "), std::string::npos) << said;
    EXPECT_NE(said.find("% of the file read"), std::string::npos) << said;
    EXPECT_NE(text_of(out).find("3 steps"), std::string::npos);
}

}  // namespace
