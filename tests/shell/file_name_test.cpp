// The file-name prompt shared by the automatic run, the viewer and the editor, met here through the
// automatic run ('g'): what is typed, which file is then looked for, and the missing-file message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "screens.h"
#include "session.h"

namespace {

using namespace shell_tests;

const std::string TIMETABLE = "p,r,0,5\r\nk,";

// The title ends at 1200 ms; 'g', typed at 1300, is noticed at the end of the menu's first pass
// (1950) and read a second later. Then the prompt reads the name typed meanwhile (or, typed after
// 2950, as it comes).
constexpr long CHOSEN = FIRST_CHOICE_MS;
const std::string TO_THE_PROMPT = leave_title() + wait_ms(1300) + menu_key("g") + wait_ms(1500);

std::vector<std::string> opens(const Session& s) {
    std::vector<std::string> found;
    for (const TraceLine& t : s.events("open")) {
        std::string line;
        for (const std::string& a : t.args) line += (line.empty() ? "" : " ") + a;
        found.push_back(line);
    }
    return found;
}

TEST(FileNamePrompt, NameTypedIsLookedForWithDatAppended) {
    struct Case {
        const char* what;
        std::vector<std::string> present;
        std::string typed;  // script lines at the prompt
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"a plain name", {"plan.dat"}, type_name("plan"), {"plan.dat r ok"}},
        {"a name that is not there", {"plan.dat"}, type_name("nic"), {"nic.dat r fail"}},
        {"'.dat' typed too is doubled", {"abc.dat"}, type_name("abc.dat"), {"abc.dat.dat r fail"}},
        {"fifteen characters fit",
         {"abcdefghijklmno.dat"},
         type_name("abcdefghijklmno"),
         {"abcdefghijklmno.dat r ok"}},
        {"leading blanks and empty lines are skipped; the word ends at a blank",
         {"plan.dat"},
         "key Enter\ntype    plan  rest of the line\nkey Enter\n",
         {"plan.dat r ok"}},
        {"a Tab ends the word as a blank does",
         {"abc.dat", "abcdef.dat"},
         "type abc\nkey Tab\ntype def\nkey Enter\n",
         {"abc.dat r ok"}},
        {"Backspace edits the word",
         {"plan.dat"},
         "type plax\nkey Backspace\ntype n\nkey Enter\n",
         {"plan.dat r ok"}},
        // The name asked for keeps its case; the file found is the one that differs only in case.
        {"upper case is kept", {"plan.dat"}, type_name("PLAN"), {"PLAN.dat r ok as plan.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        for (const std::string& name : c.present) s.file(name, TIMETABLE);
        s.run(TO_THE_PROMPT + c.typed + "wait 500\n");
        EXPECT_EQ(opens(s), c.opened);
    }
}

// A word too long for the 20-byte name buffer (more than 15 characters before ".dat") names no file
// that could be opened: nothing is looked for, and the user is told the file does not exist, even
// when a file of exactly that name is there.
TEST(FileNamePrompt, WordTooLongForTheBufferOpensNothing) {
    const std::string words[] = {
        "abcdefghijklmnop",                          // 16
        "abcdefghijklmnopqrs",                       // 19
        "abcdefghijklmnopqrstuvwxyz0123456789ABCD",  // 40
    };
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        Session s;
        s.file(word + ".dat", TIMETABLE);
        s.file(word.substr(0, 15) + ".dat", TIMETABLE);
        s.run(TO_THE_PROMPT + type_name(word) + "wait 200\nshot told.png\nwait 3000\n");
        EXPECT_TRUE(opens(s).empty()) << opens(s).front();
        EXPECT_EQ(s.read(word + ".dat"), TIMETABLE);
        auto b = bounds(s.shot("told.png"), LIGHTGREEN, 0, 240, 639, 290);
        EXPECT_EQ(b.top, 249) << "TENTO SUBOR NEEXISTUJE!";
        for (const TraceLine& t : s.trace()) {
            if (t.event == "script-end") break;
            EXPECT_NE(t.event, "outport") << t.text;
        }
    }
}

// A timetable is a file of the working folder: a word with a '/' would reach one elsewhere, so it
// is refused as a word too long is, even when the file it would name is there.
TEST(FileNamePrompt, ANameThatLeavesTheFolderOpensNothing) {
    const std::string words[] = {"../plan", "sub/../../plan", "sub/plan", "/etc/passwd", "./plan", "/"};
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        Session s;
        s.file("../plan.dat", TIMETABLE);
        std::filesystem::create_directory(s.dir() / "sub");
        s.file("sub/plan.dat", TIMETABLE);
        s.file("plan.dat", TIMETABLE);
        s.run(TO_THE_PROMPT + type_name(word) + "wait 200\nshot told.png\nwait 3000\n");
        EXPECT_TRUE(opens(s).empty()) << opens(s).front();
        EXPECT_EQ(bounds(s.shot("told.png"), LIGHTGREEN, 0, 240, 639, 290).top, 249)
            << "TENTO SUBOR NEEXISTUJE!";
        for (const TraceLine& t : s.trace()) {
            if (t.event == "script-end") break;
            EXPECT_NE(t.event, "outport") << t.text;
        }
    }
}

TEST(FileNamePrompt, MissingFileIsReportedForTwoSecondsThenTheMenuReturns) {
    Session s;
    s.run(TO_THE_PROMPT + "wait 200\nshot prompt.png\n" + type_name("nic") +  // read at once, at 3000
          "wait 200\nshot told.png\n"
          "wait 1750\nshot still.png\n"
          "wait 100\nshot menu0.png\n"
          "wait 150\nshot menu1.png\n");
    auto enter = s.events("key");
    ASSERT_FALSE(enter.empty());
    EXPECT_EQ(enter.back().args, std::vector<std::string>{"13"});
    EXPECT_EQ(enter.back().time_ms, CHOSEN + 50);

    auto prompt = s.shot("prompt.png");
    EXPECT_EQ(prompt.colour(0, 0), BLUE);
    EXPECT_EQ(colours(prompt, 0, 0, 639, 479, BLUE),
              (std::map<int, int>{{LIGHTGREEN, prompt.count(LIGHTGREEN, 0, 0, 639, 479)}}))
        << "only the prompt, in light green on blue";
    auto p = bounds(prompt, LIGHTGREEN, 0, 0, 639, 479);
    EXPECT_EQ(p.top, 49);
    EXPECT_GE(p.left, 49);
    EXPECT_LE(p.left, 55);
    EXPECT_LT(p.bottom, 49 + 40);

    for (const char* name : {"told.png", "still.png"}) {
        auto told = s.shot(name);
        auto m = bounds(told, LIGHTGREEN, 0, 200, 639, 479);
        EXPECT_EQ(m.top, 249) << name;
        EXPECT_GE(m.left, 19) << name;
        EXPECT_LE(m.left, 25) << name;
        EXPECT_LT(m.bottom, 249 + 40) << name;
        EXPECT_LT(m.right, 639) << name;
        EXPECT_EQ(bounds(told, LIGHTGREEN, 0, 0, 639, 100).top, 49) << name << ": the prompt stays";
    }
    // Back at the menu: a fresh screen, its first line in colour 1.
    auto menu0 = s.shot("menu0.png");
    EXPECT_TRUE(colours(menu0, 0, 0, 639, 479).empty()) << describe(colours(menu0, 0, 0, 639, 479));
    auto menu1 = s.shot("menu1.png");
    EXPECT_EQ(colours(menu1, 0, 0, 639, 479), (std::map<int, int>{{1, menu1.count(1, 0, 0, 639, 479)}}));
    EXPECT_EQ(bounds(menu1, 1, 0, 0, 639, 479).top, 49);
}

}  // namespace
