// The file menu and the file list, as a user meets them from the main menu.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "file_work.h"

namespace {

using namespace file_work;

// The file menu as one pass of its colour cycle leaves it, the first line in `first`.
Picture file_menu_picture(int first) {
    Picture p;
    p.style(1, 5);
    const struct {
        double y;
        const char* text;
    } lines[] = {{50, "ZOZNAM SUBOROV       'z' "},
                 {120, "OTVORENIE SUBOROV  'o' "},
                 {190, "PREZERANIE SUBOROV 'p "},
                 {260, "QUIT to MENU       'ESC' "},
                 {350, "VYBER SI :          "}};
    int colour = first;
    for (const auto& line : lines) p.colour(colour++).text(sx(50), sy(line.y), line.text);
    return p;
}

struct CycleCase {
    int key_ms;   // when the key that ends the cycle is pressed
    int shot_ms;  // a moment of the 1000 ms pause after the pass that noticed it
    int first;    // the colour of the first line in that pass
    friend void PrintTo(const CycleCase& c, std::ostream* os) {
        *os << "key at " << c.key_ms << " ms, shot at " << c.shot_ms << " ms";
    }
};

class FileMenuCycle : public ::testing::TestWithParam<CycleCase> {};

// Each pass shifts the five lines one colour on, from 1 to 5 in the first pass; the tenth pass
// starts at 1 again. The pass in which the key arrives is completed, and the colours then stand.
TEST_P(FileMenuCycle, LinesShowThePassThatNoticedTheKey) {
    const CycleCase c = GetParam();
    Session s;
    std::string script = TO_FILE_MENU;
    script += wait_ms(c.key_ms) + menu_key("Esc");
    script += wait_ms(c.shot_ms - c.key_ms) + "shot menu.png\n";
    script += quit_from_menu("x");
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(frame_difference(s.shot("menu.png"), file_menu_picture(c.first), 0), "");
}

// The file menu is entered at 2950 ms; pass n ends at 2950 + 750 n.
INSTANTIATE_TEST_SUITE_P(Passes, FileMenuCycle,
                         ::testing::Values(CycleCase{0, 4200, 1}, CycleCase{4000, 5000, 2},
                                           CycleCase{9000, 10200, 9}, CycleCase{10000, 10950, 1}));

TEST(FileMenu, EscapeLeavesAtOnceAndCapitalsAreRefused) {
    Session s;
    // 'Z', 'O' and 'P' beep; ESC goes straight back to the main menu, whose own ESC then asks.
    ASSERT_EQ(s.run(TO_FILE_MENU + "key Z O P Esc\n" + quit_from_menu("x")), 0) << s.stderr_text();
    std::vector<int> keys;
    for (const auto& k : s.events("key")) keys.push_back(std::stoi(k.args.at(0)));
    EXPECT_EQ(keys, (std::vector<int>{'x', 'p', 'Z', 'O', 'P', 27, 27, 'a', 'x'}));
    auto sounds = s.events("sound");
    ASSERT_EQ(sounds.size(), 3u);
    for (const auto& beep : sounds) EXPECT_EQ(beep.args.at(0), "500");
    EXPECT_TRUE(s.data_writes().empty());
}

// After a function the menu is drawn afresh, its cycle starting again at colours 1 to 5.
TEST(FileMenu, ComesBackAfterTheFileListWithTheCycleRestarted) {
    Session s;
    s.file("plan.dat", "k,");
    // 'z' is read at 4700 ms; the list's key at 6000 ms brings the menu back, whose first pass
    // ends at 6750 ms with ESC waiting.
    ASSERT_EQ(s.run(TO_FILE_MENU + menu_key("z") + "wait 6000\nkey x Esc\nwait 1000\nshot again.png\n" +
                    quit_from_menu("x")),
              0)
        << s.stderr_text();
    EXPECT_EQ(frame_difference(s.shot("again.png"), file_menu_picture(1), 0), "");
}

class FileList : public ::testing::Test {
protected:
    // Opens the list and saves its text screen as list.txt and list.png.
    void show() {
        ASSERT_EQ(
            s.run(TO_FILE_MENU + menu_key("z") + "wait 6000\ndump list.txt\nshot list.png\nkey x\n" + LEAVE),
            0)
            << s.stderr_text();
        rows = s.dump("list.txt");
        ASSERT_EQ(rows.size(), 25u);
    }
    // The rows between the title and the prompt.
    std::string listing() const {
        std::string all;
        for (std::size_t r = 2;
             r < rows.size() && rows[r].find("Tlac hociaku klavesu..") == std::string::npos; r++)
            all += rows[r] + "\n";
        return all;
    }
    int prompt_row() const {
        for (std::size_t r = 0; r < rows.size(); r++)
            if (rows[r].rfind("Tlac hociaku klavesu..", 0) == 0) return static_cast<int>(r) + 1;
        return 0;
    }
    Session s;
    std::vector<std::string> rows;
};

TEST_F(FileList, ShowsTheTitleEveryTimetableAndThePrompt) {
    for (const char* name : {"plan.dat", "Okruh.dat", "a.dat", "zaloha_2.dat"}) s.file(name, "k,");
    s.file("notes.txt", "not a timetable");
    s.file("plan.dat.bak", "k,");
    std::filesystem::create_directory(s.dir() / "stare.dat");
    show();
    EXPECT_EQ(rows[0], text_row({{23, "Zoznam suborov"}}));
    EXPECT_EQ(rows[1], BLANK_ROW);
    const std::string names = listing();
    for (const char* name : {"plan.dat", "Okruh.dat", "a.dat", "zaloha_2.dat"})
        EXPECT_NE(names.find(name), std::string::npos) << name << " missing from\n" << names;
    for (const char* other : {"notes", ".bak", "stare"})
        EXPECT_EQ(names.find(other), std::string::npos) << other << " listed in\n" << names;
    // Sorted as the bytes of the names go, capitals first.
    EXPECT_LT(names.find("Okruh.dat"), names.find("a.dat"));
    EXPECT_LT(names.find("a.dat"), names.find("plan.dat"));
    EXPECT_LT(names.find("plan.dat"), names.find("zaloha_2.dat"));
    // A blank row between the listing and the prompt.
    const int prompt = prompt_row();
    ASSERT_GT(prompt, 4);
    EXPECT_EQ(rows[prompt - 1], text_row({{1, "Tlac hociaku klavesu.."}}));
    EXPECT_EQ(rows[prompt - 2], BLANK_ROW);
    EXPECT_NE(rows[prompt - 3], BLANK_ROW);
    EXPECT_EQ(s.read("plan.dat"), "k,");
}

TEST_F(FileList, SaysSoWhenThereIsNoTimetable) {
    s.file("notes.txt", "not a timetable");
    show();
    EXPECT_EQ(rows[0], text_row({{23, "Zoznam suborov"}}));
    EXPECT_EQ(rows[1], BLANK_ROW);
    EXPECT_EQ(rows[2], text_row({{1, "Ziadny cestovny poriadok (*.dat) v tomto adresari."}}));
    EXPECT_EQ(rows[3], BLANK_ROW);
    EXPECT_EQ(rows[4], text_row({{1, "Tlac hociaku klavesu.."}}));
    for (std::size_t r = 5; r < rows.size(); r++) EXPECT_EQ(rows[r], BLANK_ROW) << "row " << r + 1;
}

}  // namespace
