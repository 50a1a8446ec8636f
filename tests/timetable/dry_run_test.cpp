// The dry run `velkor --check FILE.dat ...`: the program runs each timetable as 'g' would, on the
// virtual clock with the simulated layout, and reports its steps, their moments, the total time and
// warnings for what the run will do that the writer may not mean.
#include <gtest/gtest.h>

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
         "station 20 is outside 0..14: the step sends 0x00 (all-stop) instead"},
        {"nowhere", "p,r,0,15\ns,s,1,3\nk,", 1,
         "station 15 is outside 0..14: the step sends 0x4f (run to 15)"},
        {"nowhere2", "p,r,0,15\ns,s,1,3\nk,", 1, "the arrival sensor can never report here"},
        {"negative", "p,r,0,-1\nk,", 1, "station -1 is outside 0..14"},
        {"standing", "p,r,0,3\ns,s,0,3\nk,", 2,
         "a stop with a wait of 0: the step waits for the arrival sensor"},
        {"below", "s,s,-4,0\nk,", 1, "a stop with a wait of -4"},
        {"unended", "p,r,0,3\ns,s,1,3\n", 2, "the file ends without the end record k,"},
        {"letters", "p,r,0,3\np,r,x,4\nk,", 2, "the wait x is not a number: it counts as 0"},
        {"nostation", "p,r,0,3\np,r,0,y\nk,", 2, "the station y is not a number: the step keeps station 3"},
        {"blankfirst", "\np,r,0,3\nk,", 1, "the record begins with \\n"},
        {"blankcomma", "p,r,0,3\np ,r,0,4\nk,", 2, "the direction p is not followed by its comma"},
        {"blankwait", "p,r,0 ,4\nk,", 1, "the wait 0 is not followed by its comma"},
        {"direction", "x,r,0,3\nk,", 1, "the direction x is not p, l, s or k: the train runs to the right"},
        {"speed", "p,q,0,3\nk,", 1, "the speed q is not p or r: it counts as fast"},
        {"speedend", "p,k,0,3\np,r,0,5\nk,", 1, "the speed k ends the run after this step"},
        {"speedend2", "p,k,0,3\np,r,0,5\nk,", 2, "10 bytes after the end of the run are never read"},
        {"after", "p,r,0,3\nk,\np,r,0,5\n", 3, "9 bytes after the end of the run are never read"},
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

TEST(DryRun, AFileThatCannotBeReadEndsWithStatusTwoAndTheOthersAreStillChecked) {
    const struct {
        const char* what;
        const char* file;
        const char* message;
    } cases[] = {
        {"missing", "missing.dat", "velkor: --check missing.dat: cannot read the timetable: No such file"},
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

}  // namespace
