// The timetable viewer: a timetable as a table on the text screen, page by page.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "file_work.h"

namespace {

using namespace file_work;

const std::string HEADER =
    text_row({{1, "Smer :             Rychlost :           Caka :         Stanica :"}});
const std::string PROMPT = text_row({{1, "Tlac hociaku klavesu.."}});
const std::string KONEC = text_row({{1, "Konec"}});

std::string title(const std::string& name) {
    return text_row({{26, "Subor " + name + " :"}});
}

// The keys that open the viewer on `word`; its name is read at 4700 ms.
std::string view(const std::string& word) {
    return TO_FILE_MENU + menu_key("p") + type_name(word);
}

// A session that views plan.dat holding `bytes` and dumps its one page.
struct OnePage {
    explicit OnePage(const std::string& bytes) {
        s.file("plan.dat", bytes);
        status = s.run(view("plan") + "wait 8000\ndump page.txt\nshot page.png\nkey x\n" + LEAVE);
        rows = s.dump("page.txt");
    }
    Session s;
    int status = -1;
    std::vector<std::string> rows;
};

TEST(Viewer, EighteenRecordsTakeTwoPages) {
    // Records 1 to 18, every kind the editor writes, then the end record.
    std::string bytes;
    std::vector<std::string> want;
    for (int i = 1; i <= 18; i++) {
        const int station = i % 15;
        switch (i % 3) {
            case 0:
                bytes += "p,r,0," + std::to_string(station) + "\r\n";
                want.push_back(text_row({{1, "pravo"}, {20, "rychlo"}, {60, std::to_string(station)}}));
                break;
            case 1:
                bytes += "l,p,0," + std::to_string(station) + "\r\n";
                want.push_back(text_row({{1, "lavo"}, {20, "pomaly"}, {60, std::to_string(station)}}));
                break;
            default:
                bytes += "s,s," + std::to_string(i * 100) + "," + std::to_string(station) + "\r\n";
                want.push_back(text_row({{1, "stop"}, {40, " " + std::to_string(i * 100) + " sek. "}}));
                break;
        }
    }
    bytes += "k,";
    Session s;
    s.file("plan.dat", bytes);
    ASSERT_EQ(s.run(view("plan") +
                    "wait 8000\ndump first.txt\nkey x\nwait 1000\ndump second.txt\nshot second.png\n"
                    "key x\n" +
                    LEAVE),
              0)
        << s.stderr_text();

    auto first = s.dump("first.txt");
    ASSERT_EQ(first.size(), 25u);
    EXPECT_EQ(first[0], title("plan.dat"));
    EXPECT_EQ(first[1], BLANK_ROW);
    EXPECT_EQ(first[2], BLANK_ROW);
    EXPECT_EQ(first[3], HEADER);
    for (int r = 5; r <= 21; r++) EXPECT_EQ(first[r - 1], want[r - 5]) << "row " << r;
    EXPECT_EQ(first[21], BLANK_ROW);
    EXPECT_EQ(first[22], BLANK_ROW);
    EXPECT_EQ(first[23], PROMPT);
    EXPECT_EQ(first[24], BLANK_ROW);

    auto second = s.dump("second.txt");
    ASSERT_EQ(second.size(), 25u);
    EXPECT_EQ(second[0], want[17]);
    EXPECT_EQ(second[1], KONEC);
    EXPECT_EQ(second[2], BLANK_ROW);
    EXPECT_EQ(second[3], PROMPT);
    for (int r = 5; r <= 25; r++) EXPECT_EQ(second[r - 1], BLANK_ROW) << "row " << r;

    EXPECT_EQ(s.read("plan.dat"), bytes);  // opened for update, never written
}

TEST(Viewer, OnlyTheEndRecord) {
    OnePage v("k,");
    ASSERT_EQ(v.status, 0) << v.s.stderr_text();
    ASSERT_EQ(v.rows.size(), 25u);
    EXPECT_EQ(v.rows[0], title("plan.dat"));
    EXPECT_EQ(v.rows[3], HEADER);
    EXPECT_EQ(v.rows[4], KONEC);
    EXPECT_EQ(v.rows[5], BLANK_ROW);
    EXPECT_EQ(v.rows[6], PROMPT);
    for (int r = 8; r <= 25; r++) EXPECT_EQ(v.rows[r - 1], BLANK_ROW) << "row " << r;
}

struct RecordsCase {
    const char* name;
    const char* bytes;
    std::vector<std::string> rows;  // from row 5, up to and including "Konec"
    friend void PrintTo(const RecordsCase& c, std::ostream* os) { *os << c.name; }
};

class ViewerRecords : public ::testing::TestWithParam<RecordsCase> {};

// Records are shown as they are read, whatever they hold; the end of the file ends the table
// like the end record, "Konec" and the prompt two rows below it included.
TEST_P(ViewerRecords, ShowEveryFieldInItsColumn) {
    const RecordsCase& c = GetParam();
    OnePage v(c.bytes);
    ASSERT_EQ(v.status, 0) << v.s.stderr_text();
    ASSERT_EQ(v.rows.size(), 25u);
    EXPECT_EQ(v.rows[3], HEADER);
    const int last = 4 + static_cast<int>(c.rows.size());  // the row of "Konec"
    for (int r = 5; r <= last; r++) EXPECT_EQ(v.rows[r - 1], c.rows[r - 5]) << "row " << r;
    EXPECT_EQ(v.rows[last], BLANK_ROW);
    EXPECT_EQ(v.rows[last + 1], PROMPT);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ViewerRecords,
    ::testing::Values(
        RecordsCase{"moving",
                    "p,r,0,7\r\nl,p,0,12\r\nk,",
                    {text_row({{1, "pravo"}, {20, "rychlo"}, {60, "7"}}),
                     text_row({{1, "lavo"}, {20, "pomaly"}, {60, "12"}}), KONEC}},
        RecordsCase{"stop", "s,s,30,7\r\nk,", {text_row({{1, "stop"}, {40, " 30 sek. "}}), KONEC}},
        RecordsCase{"unknown_direction_and_speed",
                    "x,r,0,3\r\np,q,0,4\r\nk,",
                    {text_row({{20, "rychlo"}, {60, "3"}}), text_row({{1, "pravo"}, {60, "4"}}), KONEC}},
        RecordsCase{"blanks_before_numbers",
                    "p,r, 0, 5\r\nk,",
                    {text_row({{1, "pravo"}, {20, "rychlo"}, {60, "5"}}), KONEC}},
        RecordsCase{"line_feeds_and_a_blank_line",
                    "p,r,0,5\n\nl,p,0,2\nk,",
                    {text_row({{1, "pravo"}, {20, "rychlo"}, {60, "5"}}),
                     text_row({{1, "lavo"}, {20, "pomaly"}, {60, "2"}}), KONEC}},
        RecordsCase{"bytes_after_the_end_record",
                    "s,s,5,1\r\nk,p,r,0,3\r\n",
                    {text_row({{1, "stop"}, {40, " 5 sek. "}}), KONEC}},
        RecordsCase{"no_end_record",
                    "p,r,0,5\r\ns,s,10,5\r\n",
                    {text_row({{1, "pravo"}, {20, "rychlo"}, {60, "5"}}),
                     text_row({{1, "stop"}, {40, " 10 sek. "}}), KONEC}},
        RecordsCase{"cut_inside_a_record",
                    "p,r,0,5\r\ns,s,1",
                    {text_row({{1, "pravo"}, {20, "rychlo"}, {60, "5"}}),
                     text_row({{1, "stop"}, {40, " 1 sek. "}}), KONEC}},
        RecordsCase{"empty_file", "", {KONEC}}),
    [](const auto& each) { return std::string(each.param.name); });

// The records are written in yellow, the two header lines in the colours of the cleared screen.
TEST(Viewer, RecordsInYellowUnderAGreyHeader) {
    OnePage v("p,r,0,7\r\nk,");
    ASSERT_EQ(v.status, 0) << v.s.stderr_text();
    const Image png = v.s.shot("page.png");
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 400);
    // The cells of a text row r, columns a to b (all counted from 1).
    auto count = [&](int colour, int r, int a, int b) {
        return png.count(colour, (a - 1) * 8, (r - 1) * 16, b * 8 - 1, r * 16 - 1);
    };
    EXPECT_GT(count(14, 5, 1, 5), 0);    // "pravo"
    EXPECT_GT(count(14, 5, 20, 25), 0);  // "rychlo"
    EXPECT_GT(count(14, 5, 60, 60), 0);  // 7
    EXPECT_GT(count(14, 6, 1, 5), 0);    // "Konec"
    EXPECT_EQ(count(7, 5, 1, 80), 0);
    EXPECT_GT(count(7, 1, 26, 40), 0);  // "Subor plan.dat :"
    EXPECT_GT(count(7, 4, 1, 64), 0);   // the column header
    EXPECT_EQ(count(14, 1, 1, 80) + count(14, 4, 1, 80), 0);
}

struct MissingCase {
    const char* name;
    const char* word;
    bool directory;  // plan.dat is a folder
    int opens;       // how many opens the trace shows
    friend void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }
};

class ViewerMissing : public ::testing::TestWithParam<MissingCase> {};

// A name that opens nothing: the message on the blue prompt screen for two seconds, then the file
// menu again without a key.
TEST_P(ViewerMissing, ShowsTheMessageAndReturns) {
    const MissingCase& c = GetParam();
    Session s;
    s.file("jiny.dat", "k,");
    s.file("../plan.dat", "k,");  // outside the working folder
    if (c.directory) std::filesystem::create_directory(s.dir() / "plan.dat");
    // The viewer waits for the name from 4700 ms; it is complete at 5000 ms.
    ASSERT_EQ(s.run(TO_FILE_MENU + menu_key("p") + "wait 5000\n" + type_name(c.word) +
                    "wait 1000\nshot message.png\nwait 1500\nkey Esc\nwait 1000\nshot menu.png\n" +
                    quit_from_menu("x")),
              0)
        << s.stderr_text();
    expect_prompt_message(s.shot("message.png"), "TENTO SUBOR NEEXISTUJE!");

    // Back in the file menu at 7000 ms; its first pass ends at 7750 ms with ESC waiting, which is
    // read at 8750 ms.
    const Image menu = s.shot("menu.png");
    EXPECT_EQ(menu.count(10, 0, 0, 639, 479), 0);
    EXPECT_EQ(menu.colour(600, 470), 0);
    EXPECT_GT(menu.count(1, 0, 40, 639, 100), 0);

    auto opens = s.events("open");
    ASSERT_EQ(static_cast<int>(opens.size()), c.opens);
    if (c.opens == 1) {
        EXPECT_EQ(opens[0].args, (std::vector<std::string>{"plan.dat", "r+", "fail"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ViewerMissing,
                         ::testing::Values(MissingCase{"no_such_file", "plan", false, 1},
                                           MissingCase{"a_directory", "plan", true, 1},
                                           MissingCase{"sixteen_characters", "abcdefghijklmnop", false, 0},
                                           MissingCase{"leaves_the_folder", "../plan", false, 0}),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
