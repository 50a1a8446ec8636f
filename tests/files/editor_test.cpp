// The timetable editor: a timetable entered step by step on the track screen, and the file it
// leaves on disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "file_work.h"

namespace {

using namespace file_work;

// Opens the editor and names the file; the name is read at 4700 ms and, for a new file, the track
// screen is complete at 9400 ms.
std::string edit(const std::string& word) {
    return TO_FILE_MENU + menu_key("o") + type_name(word);
}

const int X0 = sx(50);   // 49
const int Y0 = sy(330);  // 329
const std::string MARKER = "->" + std::string(50, ' ') + "<-";
const std::string HEADER = "Smer :        Rychlost :    Caka :        Stanica :";

// A timetable that was there before, as a person may have written it by hand.
const std::string OLD = "p,r,0,5\ns,s,10,5\nk,\r\nextra";

// Counts the beeps of refused keys.
int beeps(const Session& s) {
    int n = 0;
    for (const auto& e : s.events("sound")) n += e.args.at(0) == "500";
    return n;
}

// --- the file on disk -------------------------------------------------------------------------

TEST(Editor, WritesTheFormatExactlyAndTheRunDrivesTheTrainByIt) {
    Session s;
    std::string keys = "key p r";
    for (int i = 0; i < 12; i++) keys += " ,";  // 10 down to 0, then twice at the limit
    keys += " Enter\nkey l p";
    for (int i = 0; i < 7; i++) keys += " .";  // 10 up to 14, then three times at the limit
    keys += " Enter\nkey s";
    for (int i = 0; i < 11; i++) keys += " ,";  // 10 down to 1, then twice at the limit
    keys += " . . . Enter\n";                   // back up to 4
    keys += "key p p Enter\n";                  // the station confirmed unchanged at 10
    keys += "key s . . . . . Enter\n";          // 15 seconds, at station 10
    keys += "key k\n";
    ASSERT_EQ(s.run(edit("plan") + keys + "wait 12000\n" + LEAVE), 0) << s.stderr_text();
    const std::string plan = "p,r,0,0\r\nl,p,0,14\r\ns,s,4,14\r\np,p,0,10\r\ns,s,15,10\r\nk,";
    EXPECT_EQ(s.read("plan.dat"), plan);
    EXPECT_EQ(beeps(s), 0) << "a value key at its limit beeped";
    EXPECT_TRUE(s.events("sound").empty());
    EXPECT_TRUE(s.data_writes().empty()) << "the editor touched the port";

    // The same file in the automatic run, on a layout whose sensor reports at once.
    ASSERT_EQ(s.run(leave_title("x") + menu_key("g") + type_name("plan") +
                        "wait 60000\nkey x\n" +  // the run's closing prompt

                        quit_from_menu("x"),
                    {"--port=sim:instant"}),
              0)
        << s.stderr_text();
    EXPECT_EQ(s.data_writes(), (std::vector<int>{0x40, 0x7E, 0x0E, 0x5A, 0x0A, 0, 0}));
    EXPECT_EQ(s.read("plan.dat"), plan);
}

struct StepsCase {
    const char* name;
    const char* keys;  // after the name, one "key" line
    const char* bytes;
    int beeps;
    friend void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }
};

class EditorSteps : public ::testing::TestWithParam<StepsCase> {};

TEST_P(EditorSteps, WriteTheirRecords) {
    const StepsCase& c = GetParam();
    Session s;
    ASSERT_EQ(s.run(edit("plan") + "key " + c.keys + "\nwait 12000\n" + LEAVE), 0) << s.stderr_text();
    EXPECT_EQ(s.read("plan.dat"), c.bytes);
    EXPECT_EQ(beeps(s), c.beeps);
}

INSTANTIATE_TEST_SUITE_P(Keys, EditorSteps,
                         ::testing::Values(StepsCase{"end_at_once", "k", "k,", 0},
                                           StepsCase{"enter_confirms_ten", "p p Enter s Enter k",
                                                     "p,p,0,10\r\ns,s,10,10\r\nk,", 0},
                                           // A stop with no moving step before it stands at station 0; later
                                           // stops take the station of the latest move.
                                           StepsCase{"stop_before_any_move",
                                                     "s Enter l r , , , Enter s . Enter k",
                                                     "s,s,10,0\r\nl,r,0,7\r\ns,s,11,7\r\nk,", 0},
                                           // 'x', 'P' and 'R' beep at the direction and speed; '<' and '>'
                                           // (shifted ',' and '.') beep at the values.
                                           StepsCase{"refused_keys", "x P p R r < > , Enter s < > . Enter k",
                                                     "p,r,0,9\r\ns,s,11,9\r\nk,", 7}),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(Editor, TheWaitStopsAt32000) {
    Session s;
    std::string script = edit("plan") + "key s\n";
    const std::string dots(1000, '.');
    for (int i = 0; i < 32; i++) script += "type " + dots + "\n";  // 10 + 32000 asked for
    script += "key Enter k\nwait 12000\n" + LEAVE;
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(s.read("plan.dat"), "s,s,32000,0\r\nk,");
    EXPECT_EQ(beeps(s), 0);
}

// Every field is on disk as soon as it is chosen, in plan.dat.unfinished; plan.dat takes it only
// with the end record. A session that ends in the middle of a step leaves no cut record in
// plan.dat: a new file is not made, an old one stays as it was, and what was entered up to there
// is kept beside it, which standard error and the trace say.
TEST(Editor, AnUnfinishedStepKeepsItsFields) {
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old file" : "a new file");
        Session s;
        if (old) s.file("plan.dat", OLD);
        EXPECT_EQ(s.run(edit("plan") + (old ? "key a\n" : "") + "wait 9400\nkey s . Enter p r\n"), 3);
        EXPECT_EQ(s.exists("plan.dat"), old);
        if (old) {
            EXPECT_EQ(s.read("plan.dat"), OLD);
        }
        EXPECT_EQ(s.read("plan.dat.unfinished"), "s,s,11,0\r\np,r,0,");
        EXPECT_EQ(s.stderr_text(), std::string("velkor: the file 'plan.dat' was not finished: ") +
                                       (old ? "it stays as it was" : "it was not made") +
                                       "; what was written of it is in 'plan.dat.unfinished'\n");
        EXPECT_EQ(s.events("unfinished").size(), 1u);
    }
}

// A SIGTERM in the middle of an edit (a session on the real clock) ends the program with 143, the
// old file as it was and the fields entered kept beside it.
TEST(Editor, ASignalInTheMiddleLeavesTheOldFileAndKeepsTheFields) {
    Session s;
    s.file("plan.dat", OLD);
    const std::string typed = "s,s,11,0\r\np,r,0,";
    s.while_running([&](pid_t pid) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (s.read("plan.dat.unfinished") != typed && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(s.run(edit("plan") + "key a\nwait 9400\nkey s . Enter p r\nwait 100000\n",
                    {"--port=script", "--realtime"}),
              128 + SIGTERM);
    EXPECT_EQ(s.read("plan.dat"), OLD);
    EXPECT_EQ(s.read("plan.dat.unfinished"), typed);
    EXPECT_EQ(
        s.stderr_text(),
        "velkor: the file 'plan.dat' was not finished: it stays as it was; what was written of it is in "
        "'plan.dat.unfinished'\n");
}

// --- an existing file -------------------------------------------------------------------------

TEST(Editor, AsksBeforeOverwritingAndNKeepsTheFileByteForByte) {
    Session s;
    s.file("plan.dat", OLD);
    // 'A' and 'N' beep; 'n' returns to the file menu at once.
    ASSERT_EQ(s.run(edit("plan") + "wait 5000\nshot question.png\nkey A N n\nwait 1000\n" + LEAVE), 0)
        << s.stderr_text();
    EXPECT_EQ(s.read("plan.dat"), OLD);
    EXPECT_EQ(beeps(s), 2);
    auto opens = s.events("open");
    ASSERT_EQ(opens.size(), 1u) << "only the existence test may open the file";
    EXPECT_EQ(opens[0].args.at(1), "r+");

    const Image q = s.shot("question.png");
    Picture want;
    want.style(1, 4).colour(10);
    want.text(sx(50), sy(50), "ZADAJ MENO SUBORU : ");
    want.text(sx(20), sy(250), "TENTO SUBOR UZ EXISTUJE!");
    want.text(sx(120), sy(350), "CHCES PREPISAT ?  A/N");
    // The whole prompt screen but the console's echo of the name, ten lines down.
    EXPECT_EQ(mask_difference(q, want, 10, 0, 0, 639, 150), "");
    EXPECT_EQ(mask_difference(q, want, 10, 0, 200, 639, 479), "");
    EXPECT_EQ(q.colour(600, 470), 1);
}

// The new file takes the old one's place whole, with its permissions, and nothing is left beside.
TEST(Editor, AThenEndLeavesOnlyTheEndRecord) {
    Session s;
    s.file("plan.dat", OLD);
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::filesystem::permissions(s.dir() / "plan.dat", mode);
    ASSERT_EQ(s.run(edit("plan") + "key a k\nwait 12000\n" + LEAVE), 0) << s.stderr_text();
    EXPECT_EQ(s.read("plan.dat"), "k,");
    EXPECT_EQ(std::filesystem::status(s.dir() / "plan.dat").permissions(), mode);
    EXPECT_FALSE(s.exists("plan.dat.unfinished"));
    EXPECT_EQ(s.stderr_text(), "");
}

// The old content stays until the new file is complete: 'a' alone, and the session's end before
// any step, leave it as it was, with nothing beside it.
TEST(Editor, AKeepsTheOldFileUntilTheNewOneIsComplete) {
    Session s;
    s.file("plan.dat", OLD);
    EXPECT_EQ(s.run(edit("plan") + "key a\n"), 3);
    EXPECT_EQ(s.read("plan.dat"), OLD);
    EXPECT_FALSE(s.exists("plan.dat.unfinished"));
    EXPECT_EQ(
        s.stderr_text(),
        "velkor: the file 'plan.dat' was not finished: it stays as it was; nothing of it was written\n");
}

// --- names that give no file --------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    const char* word;
    bool directory;  // plan.dat is a folder
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class EditorRefused : public ::testing::TestWithParam<RefusedCase> {};

// The message on the prompt screen for two seconds, then the file menu; the track screen is never
// entered and nothing is created.
TEST_P(EditorRefused, ShowTheMessageAndReturnToTheMenu) {
    const RefusedCase& c = GetParam();
    Session s;
    if (c.directory) std::filesystem::create_directory(s.dir() / "plan.dat");
    s.file("../plan.dat", OLD);  // outside the working folder
    // The name is read at 5000 ms: the message until 7000 ms, then the menu, its first pass ending
    // at 7750 ms with ESC waiting.
    ASSERT_EQ(s.run(TO_FILE_MENU + menu_key("o") + "wait 5000\n" + type_name(c.word) +
                    "wait 1500\nshot message.png\nwait 1000\nkey Esc\nwait 1000\nshot menu.png\n" +
                    quit_from_menu("x")),
              0)
        << s.stderr_text();
    const Image message = s.shot("message.png");
    expect_prompt_message(message, "SUBOR SA NEDA VYTVORIT!");
    EXPECT_EQ(message.count(14, 0, 0, 639, 479), 0) << "the track was drawn";

    const Image menu = s.shot("menu.png");
    EXPECT_EQ(menu.colour(600, 470), 0);
    EXPECT_EQ(menu.count(14, 0, 0, 639, 479) + menu.count(10, 0, 0, 639, 479), 0);
    EXPECT_GT(menu.count(1, 0, 40, 639, 100), 0);

    EXPECT_EQ(s.read("../plan.dat"), OLD);
    EXPECT_EQ(std::filesystem::is_directory(s.dir() / "plan.dat"), c.directory);
    for (const auto& entry : std::filesystem::directory_iterator(s.dir()))
        EXPECT_FALSE(entry.is_regular_file() && entry.path().extension() == ".dat")
            << entry.path() << " was created";
}

INSTANTIATE_TEST_SUITE_P(Names, EditorRefused,
                         ::testing::Values(RefusedCase{"sixteen_characters", "abcdefghijklmnop", false},
                                           RefusedCase{"a_directory", "plan", true},
                                           RefusedCase{"a_missing_folder", "chyba/plan", false},
                                           RefusedCase{"leaves_the_folder", "../plan", false},
                                           RefusedCase{"an_absolute_name", "/tmp/vlk-plan", false}),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(Editor, FifteenCharactersStillNameAFile) {
    Session s;
    ASSERT_EQ(s.run(edit("abcdefghijklmno") + "key k\nwait 12000\n" + LEAVE), 0) << s.stderr_text();
    EXPECT_EQ(s.read("abcdefghijklmno.dat"), "k,");
}

// --- the track screen -----------------------------------------------------------------------------

// The help texts at the right, their y taken from the screen's width.
Picture help_texts(int count) {
    Picture p;
    p.colour(10);
    p.text(639 / 2 - 78, 3, "Vytvorenie suborov..");
    const struct {
        double x, y;
        const char* text;
    } help[] = {{450, 50, "      Vtvorenie"},
                {450, 60, "suboru : "},
                {520, 60, "plan.dat"},
                {450, 80, "Smer :     'p'-pravo  "},
                {450, 90, "           'l'-lavo   "},
                {450, 100, "           's'-stop   "},
                {450, 110, "           'k'-konec  "},
                {450, 125, "Rychlost : 'p'-pomaly "},
                {450, 135, "           'r'-rychlo "},
                {450, 150, "Stop    (zmenit '<'-'>'"},
                {450, 160, "               /enter)"},
                {450, 175, "Stanica (zmenit '<'-'>'"},
                {450, 185, "               /enter)"}};
    for (int i = 0; i + 1 < count; i++)
        p.text(sx(help[i].x), static_cast<int>(639 * help[i].y / 480), help[i].text);
    return p;
}

TEST(Editor, TrackScreenBuildsUpTextByText) {
    Session s;
    ASSERT_EQ(s.run(edit("plan") +
                    "wait 5100\nshot one.png\nwait 4250\nshot fourteen.png\nwait 150\n"
                    "shot ready.png\nkey k\nwait 1000\n" +
                    LEAVE),
              0)
        << s.stderr_text();

    const Image one = s.shot("one.png");  // 5100 ms: the first help text, 300 ms after the track
    EXPECT_EQ(mask_difference(one, help_texts(1), 10, 0, 0, 639, 479), "");
    EXPECT_EQ(one.colour(200, 34), 14);  // the top track, drawn from (49, 34) to (374, 34)
    EXPECT_EQ(one.colour(620, 470), 1);

    // 9350 ms: all fourteen, the header not yet (it follows 500 ms after the last one).
    EXPECT_EQ(mask_difference(s.shot("fourteen.png"), help_texts(14), 10, 0, 0, 639, 479), "");

    // 9500 ms: the header, and the marker on the first row.
    const Image ready = s.shot("ready.png");
    Picture want = help_texts(14);
    want.text(X0, Y0, HEADER).text(X0 - 20, Y0 + 10, MARKER);
    EXPECT_EQ(mask_difference(ready, want, 10, 0, 0, 639, 479), "");
    EXPECT_EQ(ready.colour(200, 34), 14);
    EXPECT_EQ(ready.count(15, 0, 0, 639, 479), 0);
}

// --- the list of steps ---------------------------------------------------------------------------

struct Step {
    char direction;
    char speed;
    int value;  // the station of a move, the wait of a stop
};

// Step k of the scrolling session: odd steps move to station k, even ones stop 10 + k seconds.
Step step(int k) {
    if (k % 2 == 0) return {'s', 's', 10 + k};
    return k % 4 == 1 ? Step{'p', 'r', k} : Step{'l', 'p', k};
}

std::string step_keys(const Step& st) {
    std::string keys = "key ";
    keys += st.direction;
    if (st.direction != 's') {
        keys += ' ';
        keys += st.speed;
    }
    for (int v = 10; v > st.value; v--) keys += " ,";
    for (int v = 10; v < st.value; v++) keys += " .";
    return keys + " Enter\n";
}

std::string step_record(const Step& st, int station) {
    if (st.direction == 's')
        return "s,s," + std::to_string(st.value) + "," + std::to_string(station) + "\r\n";
    return std::string{st.direction} + "," + st.speed + ",0," + std::to_string(st.value) + "\r\n";
}

// The list as it should stand: the steps on rows 1, 2, ..., the marker on row `marker_row`.
Picture list_picture(const std::vector<Step>& steps, int marker_row) {
    Picture p;
    p.colour(10).text(X0, Y0, HEADER).text(X0 - 20, Y0 + 10 * marker_row, MARKER);
    p.colour(15);
    for (std::size_t row = 1; row <= steps.size(); row++) {
        const Step& st = steps[row - 1];
        const int y = Y0 + 10 * static_cast<int>(row);
        if (st.direction == 's') {
            p.text(X0, y, "stop").text(X0 + 240, y, std::to_string(st.value));
        } else {
            p.text(X0, y, st.direction == 'p' ? "pravo ->" : "lavo  <-");
            p.text(X0 + 120, y, st.speed == 'p' ? "pomaly" : "rychlo");
            p.text(X0 + 360, y, std::to_string(st.value));
        }
    }
    return p;
}

// The list of the scrolling session: its steps `first` to `last`, the marker on row `marker_row`.
Picture step_list(int first, int last, int marker_row) {
    std::vector<Step> steps;
    for (int k = first; k <= last; k++) steps.push_back(step(k));
    return list_picture(steps, marker_row);
}

TEST(Editor, TheListScrollsAfterTheSixthStep) {
    Session s;
    std::string script = edit("plan");
    for (int k = 1; k <= 5; k++) script += step_keys(step(k));
    script += "wait 12000\nshot five.png\n";
    script += step_keys(step(6)) + "wait 1000\nshot six.png\n";
    script += step_keys(step(7)) + "wait 1000\nshot seven.png\n";
    for (int k = 8; k <= 11; k++) script += step_keys(step(k));
    script += "wait 1000\nshot eleven.png\n";
    script += step_keys(step(12)) + "wait 1000\nshot twelve.png\nkey k\nwait 1000\n" + LEAVE;
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();

    const struct {
        const char* shot;
        int first, last;
    } lists[] = {{"five.png", 1, 5},
                 {"six.png", 2, 6},
                 {"seven.png", 3, 7},
                 {"eleven.png", 7, 11},
                 {"twelve.png", 8, 12}};
    for (const auto& l : lists) {
        const Image png = s.shot(l.shot);
        const Picture want = step_list(l.first, l.last, 6);
        // The list's area below the track: the entries in white, the header and marker in green.
        EXPECT_EQ(mask_difference(png, want, 15, 0, Y0 - 4, 639, 479), "") << l.shot;
        EXPECT_EQ(mask_difference(png, want, 10, 0, Y0 - 4, 639, 479), "") << l.shot;
    }

    std::string bytes;
    int station = 0;
    for (int k = 1; k <= 12; k++) {
        bytes += step_record(step(k), station);
        if (step(k).direction != 's') station = step(k).value;
    }
    EXPECT_EQ(s.read("plan.dat"), bytes + "k,");
}

// While a step is entered its row shows what has been chosen so far, the value being adjusted in
// white.
TEST(Editor, TheEntryRowShowsTheValueBeingAdjusted) {
    Session s;
    ASSERT_EQ(s.run(edit("plan") +
                    "key l p , , ,\nwait 12000\nshot station.png\nkey Enter s .\nwait 1000\n"
                    "shot wait.png\nkey Enter k\nwait 1000\n" +
                    LEAVE),
              0)
        << s.stderr_text();
    const Picture station = list_picture({{'l', 'p', 7}}, 1);
    const Image a = s.shot("station.png");
    EXPECT_EQ(mask_difference(a, station, 15, 0, Y0 - 4, 639, 479), "");
    EXPECT_EQ(mask_difference(a, station, 10, 0, Y0 - 4, 639, 479), "");

    // The next row: the marker moved down, "stop" and its wait of 11.
    const Picture wait = list_picture({{'l', 'p', 7}, {'s', 's', 11}}, 2);
    const Image b = s.shot("wait.png");
    EXPECT_EQ(mask_difference(b, wait, 15, 0, Y0 - 4, 639, 479), "");
    EXPECT_EQ(mask_difference(b, wait, 10, 0, Y0 - 4, 639, 479), "");
    EXPECT_EQ(s.read("plan.dat"), "l,p,0,7\r\ns,s,11,7\r\nk,");
}

// --- a disk that takes no more ------------------------------------------------------------------

// Every file the program writes is limited to a few bytes, as a full disk would stop it: the field
// that does not fit is the end of the editing. The message takes the track screen for two seconds,
// one line on standard error names the file and where what fit is kept, and the program ends with
// status 2. No cut record takes the timetable's place: a new one is not made, an old one stays.
TEST(Editor, AFieldThatCannotBeWrittenIsShownSaidAndEndsTheEditing) {
    struct Case {
        const char* name;
        long limit;
        bool old;          // plan.dat holds OLD before
        const char* keys;  // after the name, one "key" line
        const char* kept;  // what plan.dat.unfinished holds ("": it is not there)
    };
    const Case cases[] = {
        {"nothing fits", 0, false, "p", ""},
        {"the stop's second field", 12, false, "p r Enter s", "p,r,0,10\r\ns,"},
        {"the station's line end", 9, false, "l p Enter", "l,p,0,10\r"},
        {"the end record", 10, false, "p r Enter k", "p,r,0,10\r\n"},
        {"over an old file", 10, true, "p r Enter k", "p,r,0,10\r\n"},
        {"nothing fits over an old file", 0, true, "p", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        if (c.old) s.file("plan.dat", OLD);
        s.limit_file_size(c.limit, {"lost.png"});
        // The track screen is complete at 9400 ms; the message is up from the key that failed.
        EXPECT_EQ(s.run(edit("plan") + (c.old ? "key a\n" : "") + "wait 9400\nkey " + c.keys +
                        "\nwait 1000\nshot lost.png\nwait 3000\n" + LEAVE),
                  2);
        EXPECT_EQ(s.exists("plan.dat"), c.old);
        if (c.old) {
            EXPECT_EQ(s.read("plan.dat"), OLD);
        }
        EXPECT_EQ(s.exists("plan.dat.unfinished"), *c.kept != '\0');
        EXPECT_EQ(s.read("plan.dat.unfinished"), c.kept);
        const std::string err = s.stderr_text();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err, std::string("velkor: cannot write the file 'plan.dat': File too large; ") +
                           (c.old ? "it stays as it was" : "it was not made") +
                           (*c.kept ? ", and what was written of it is in 'plan.dat.unfinished'\n"
                                    : ", and nothing of it could be written\n"));
        EXPECT_EQ(s.events("write").size(), 1u);
        Picture want;
        want.style(1, 4).colour(10).text(sx(20), sy(285), "SUBOR SA NEDA ZAPISAT!");
        EXPECT_EQ(mask_difference(s.shot("lost.png"), want, 10, 0, 275, 639, 325), "");
        EXPECT_EQ(s.trace().back().text.substr(s.trace().back().text.find(' ') + 1), "exit 2");
    }
}

}  // namespace
