// The automatic run as its user meets it: 'g' at the main menu, a timetable typed at the prompt,
// the train driven through it on the headless machine, and what reached the port, the speaker and
// the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "picture.h"
#include "platform/pc.h"
#include "program_steps.h"
#include "session.h"
#include "track/track.h"

namespace {

using namespace program_steps;
using enum pc::Colour;
using testing_support::Image;
using testing_support::mask_difference;
using testing_support::Picture;
using testing_support::Session;
using testing_support::TraceLine;

// The example timetables of the repository, beside the tests.
std::filesystem::path examples_dir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples";
}

const std::string kExample = "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\nk,";

// The title takes the Space, the menu the 'g', the prompt the name: all typed at once.
const std::string kStartRun = leave_title() + menu_key("g") + type_name("plan");
// The key for the run's closing prompt.
const std::string kAnswerPrompt = "key Space\n";

// When the run opened its file. Everything before it (title, menu, prompt) takes the same time in
// every session that starts with kStartRun, so one probe finds it for all the tests here.
long open_time() {
    static const long at = [] {
        Session probe;
        probe.file("plan.dat", "k,");
        probe.run(kStartRun + wait_ms(10000) + kAnswerPrompt + quit_from_menu());
        return first_moment(probe, "open");
    }();
    return at;
}

// A key script whose lines are given at moments counted from the opening of the timetable.
class Script {
public:
    Script& at(long ms, const std::string& line) {
        lines_.at(ms, line);
        return *this;
    }
    // The key for the run's closing prompt, then the keys that leave the program.
    Script& prompt_then_quit(long ms) { return at(ms, kAnswerPrompt + quit_from_menu()); }
    // After a run that ends without its prompt: only the keys that leave the program.
    Script& quit(long ms) { return at(ms, quit_from_menu()); }

    std::string text() const { return lines_.text(); }

private:
    TimedScript lines_{kStartRun, open_time()};
};

struct Write {
    long at;  // from the opening of the timetable
    int value;
};

std::vector<Write> writes(const Session& s) {
    std::vector<Write> out;
    for (const TraceLine& t : s.trace())
        if (t.event == "outport" && t.args.size() >= 2 && t.args[0] == "0x378")
            out.push_back({t.time_ms - open_time(), std::stoi(t.args[1], nullptr, 16)});
    return out;
}

std::vector<int> values(const std::vector<Write>& w) {
    std::vector<int> out;
    for (const Write& x : w) out.push_back(x.value);
    return out;
}

// Moments (from the opening) of one event with a given first argument ("" for any).
std::vector<long> moments(const Session& s, const std::string& event, const std::string& arg = "") {
    std::vector<long> out;
    for (const TraceLine& t : s.trace())
        if (t.event == event && (arg.empty() || (!t.args.empty() && t.args[0] == arg)))
            out.push_back(t.time_ms - open_time());
    return out;
}

std::vector<long> ticks(const Session& s) {
    return moments(s, "sound", "400");
}

// The word the program read back from the data register (the last one before `before`).
int read_back_before(const Session& s, long before) {
    int word = -1;
    for (const TraceLine& t : s.trace())
        if (t.event == "inport" && t.args.size() >= 2 && t.args[0] == "0x378" &&
            t.time_ms - open_time() <= before)
            word = std::stoi(t.args[1], nullptr, 16);
    return word;
}

// --- What the screen shows -----------------------------------------------------------------

// The pixels of a colour in a text cell of the small font starting at (x, y). Its letters stand in
// rows y to y + 8 and their tails reach two rows into the next cell, so the cell is taken from its
// third row, below the tails of the row above.
int in_cell(const Image& img, int colour, int x, int y, int width = 60) {
    return img.count(colour, x, y + 2, x + width, y + 8);
}

// The lit pixels of a cell as a pattern, to compare what two places show.
std::vector<bool> pattern(const Image& img, int colour, int x, int y, int width, int height) {
    std::vector<bool> p;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++) p.push_back(img.colour(x + i, y + j) == colour);
    return p;
}

struct Point {
    int x, y;
};

// The middle of a station's tick, where the train's ring is centred.
Point ring_centre(int station) {
    static double line[velkor::LINE_SIZE];
    static double stan[velkor::STAN_SIZE];
    static const bool filled = (velkor::data(line, stan), true);
    (void)filled;
    const int s = 3 * station + 1;
    const double xx = 639, yy = 479;
    if (stan[s + 2] == 1.0) return {static_cast<int>(stan[s] * xx), static_cast<int>(stan[s + 1] * yy + 7)};
    return {static_cast<int>(stan[s] * xx + 3), static_cast<int>(stan[s + 1] * yy + 10)};
}

int ring_pixels(const Image& img, int station) {
    const Point c = ring_centre(station);
    return img.count(BLUE, c.x - 7, c.y - 7, c.x + 7, c.y + 7);
}

// The stations that show the ring.
std::vector<int> ringed(const Image& img) {
    std::vector<int> out;
    for (int k = 0; k < velkor::STATIONS; k++)
        if (ring_pixels(img, k) > 8) out.push_back(k);
    return out;
}

// The countdown's figures stand in the wait column of the panel's first row.
constexpr int COUNT_X = 289, COUNT_Y = 339;

bool prompt_shown(const Image& img) {
    return in_cell(img, WHITE, 209, 399, 170) > 40;
}

// The run's texts as they should stand: drawn by the platform's own graphics in the small font at
// size 1, each in its colour at its pixel position.
struct Texts : Picture {
    Texts() { style(2, 1); }
    Texts& at(int c, int x, int y, const std::string& text) {
        colour(c).text(x, y, text);
        return *this;
    }
};

// --- The example timetable, end to end ---------------------------------------------------------

// The sensor reports at 5 s (the first step's arrival), goes back to 0 during the stop, and
// reports again at 20 s; the closing prompt is answered at 22 s.
Script example_script() {
    Script sc;
    sc.at(5000, "sensor 1").at(8000, "sensor 0").at(20000, "sensor 1").prompt_then_quit(22000);
    return sc;
}

void expect_example_trace(const Session& s) {
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    const std::vector<Write> w = writes(s);
    ASSERT_EQ(values(w), (std::vector<int>{0x45, 0x05, 0x72, 0, 0}));

    // The first command after the screen is built; held until the sensor reports, the next one
    // 300 ms after that.
    EXPECT_GE(w[0].at, 2300);
    EXPECT_LT(w[0].at, 2400);
    EXPECT_GE(w[1].at, 5300);
    EXPECT_LT(w[1].at, 5350);

    // The stop holds 0x05 through ten passes of about 0.95 s, each with its tick.
    const std::vector<long> t = ticks(s);
    ASSERT_EQ(t.size(), 10u);
    EXPECT_LT(t[0] - w[1].at, 20);
    for (std::size_t i = 1; i < t.size(); i++) {
        EXPECT_GE(t[i] - t[i - 1], 950) << "tick " << i;
        EXPECT_LT(t[i] - t[i - 1], 970) << "tick " << i;
    }
    const std::vector<long> quiet = moments(s, "nosound");
    ASSERT_EQ(quiet.size(), 10u);
    for (std::size_t i = 0; i < t.size(); i++) EXPECT_EQ(quiet[i] - t[i], 50) << "tick " << i;
    EXPECT_GE(w[2].at - t[9], 50 + 900 + 300);
    EXPECT_LT(w[2].at - t[9], 50 + 900 + 300 + 50);

    // 0x72 until the sensor reports again; then the all-stop, the prompt's key, the all-stop again.
    EXPECT_GE(w[3].at, 20000 + 300);
    EXPECT_LT(w[3].at, 20000 + 400);
    EXPECT_GE(w[4].at, 22000);
    EXPECT_LT(w[4].at, 22100);
}

TEST(ExampleRun, DrivesTheTrainThroughItsThreeSteps) {
    Session s;
    s.file("plan.dat", kExample);
    s.run(example_script().text());
    expect_example_trace(s);
}

// Line ends, blank lines and blanks before the numbers change nothing of the run.
TEST(ExampleRun, ReadsAlikeWithLfBlankLinesAndBlanks) {
    const std::string files[] = {
        "p,r,0,5\ns,s,10,5\nl,p,0,2\nk,",
        "p,r,0,5\r\n\r\n\r\ns,s,10,5\n\n \t\nl,p,0,2\r\n\r\nk,",
        "p,r, 0, 5\r\ns,s,  10,\t5\r\nl,p,\r\n0,2\r\nk,",
    };
    for (const std::string& bytes : files) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        Session s;
        s.file("plan.dat", bytes);
        s.run(example_script().text());
        expect_example_trace(s);
    }
}

TEST(ExampleRun, ShowsTheCountdownTheMarkerAndThePrompt) {
    Session probe;
    probe.file("plan.dat", kExample);
    probe.run(example_script().text());
    const std::vector<long> t = ticks(probe);
    const std::vector<Write> w = writes(probe);
    ASSERT_EQ(t.size(), 10u);
    ASSERT_EQ(w.size(), 5u);

    Script sc = example_script();
    sc.at(4000, "shot before_arrival.png");
    for (std::size_t i = 0; i < t.size(); i++) sc.at(t[i] + 500, "shot count" + std::to_string(i) + ".png");
    sc.at(w[2].at - 100, "shot counted.png").at(19000, "shot travelling.png").at(21000, "shot end.png");
    Session s;
    s.file("plan.dat", kExample);
    s.run(sc.text());
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    ASSERT_EQ(values(writes(s)), values(w));

    // No ring until the first step's wait is over.
    EXPECT_TRUE(ringed(s.shot("before_arrival.png")).empty());

    // The figures 9 to 0, one a pass, each different from the one before; while the stop lasts the
    // train is marked at its station 5.
    std::vector<bool> before;
    for (std::size_t i = 0; i < t.size(); i++) {
        SCOPED_TRACE("pass " + std::to_string(i));
        const Image img = s.shot("count" + std::to_string(i) + ".png");
        EXPECT_GT(in_cell(img, WHITE, COUNT_X, COUNT_Y, 20), 5);
        const std::vector<bool> now = pattern(img, WHITE, COUNT_X, COUNT_Y, 20, 9);
        EXPECT_NE(now, before);
        before = now;
        EXPECT_EQ(ringed(img), std::vector<int>{5});
        // The figure at its pixels: the wait column of the panel's first row, which shows the
        // moving step before the stop and so nothing else there.
        Texts figure;
        figure.at(WHITE, COUNT_X, COUNT_Y, std::to_string(9 - static_cast<int>(i)));
        EXPECT_EQ(mask_difference(img, figure, WHITE, 250, 332, 400, 352), "");
    }
    // The fifth figure is a 5: the same strokes as the station 5 of the row above the current one
    // (the first record), in the same row of the panel.
    const Image five = s.shot("count4.png");
    EXPECT_EQ(pattern(five, WHITE, COUNT_X, COUNT_Y, 20, 9), pattern(five, WHITE, 409, COUNT_Y, 20, 9));

    // The last 0 is taken away; the train is still marked at 5 while it travels to 2.
    EXPECT_EQ(in_cell(s.shot("counted.png"), WHITE, COUNT_X, COUNT_Y, 20), 0);
    const Image travelling = s.shot("travelling.png");
    EXPECT_EQ(ringed(travelling), std::vector<int>{5});
    EXPECT_FALSE(prompt_shown(travelling));

    // At the end: the ring at station 2 alone, and the prompt.
    const Image end = s.shot("end.png");
    EXPECT_EQ(ringed(end), std::vector<int>{2});
    EXPECT_TRUE(prompt_shown(end));
}

// The heading and side texts in brown, and the file's name among them.
TEST(ExampleRun, BuildsTheTrackScreen) {
    Script sc;
    sc.at(450, "shot track.png").at(650, "shot heading.png").at(950, "shot side1.png");
    sc.at(1850, "shot side4.png");
    sc.at(2200, "shot screen.png").at(3000, "sensor 1").prompt_then_quit(20000);
    Session s;
    s.file("plan.dat", "p,r,0,5\r\nk,");
    s.run(sc.text());
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    const Image img = s.shot("screen.png");
    EXPECT_EQ(img.colour(600, 470), GREEN);
    EXPECT_GT(in_cell(img, BROWN, 255, 3, 120), 30);    // "Riadenie drahy.."
    EXPECT_GT(img.count(RED, 20, 30, 430, 270), 1000);  // the track
    const int side_rows[] = {66, 79, 93, 106};
    for (int y : side_rows) EXPECT_GT(in_cell(img, BROWN, 429, y, 100), 20) << "row " << y;
    EXPECT_GT(in_cell(img, BROWN, 529, 79, 80), 20);  // "plan.dat"
    // Nothing has been read from the file yet: no panel.
    EXPECT_EQ(img.count(WHITE, 0, 320, 639, 400), 0);

    // The track first, 500 ms later the heading, then each side text 300 ms after the one before,
    // every one at its pixels: the side texts take their y from the screen's width too.
    struct Piece {
        int x, y;
        const char* text;
    };
    const Piece pieces[] = {{255, 3, "Riadenie drahy.."}, {429, 66, "      Riadenie "},
                            {429, 79, "zo suborom : "},   {529, 79, "plan.dat"},
                            {429, 93, "    (p-pausa,"},   {429, 106, "  k-konec, c-krok)"}};
    const struct {
        const char* shot;
        int shown;  // how many of the pieces
    } stages[] = {
        {"track.png", 0}, {"heading.png", 1}, {"side1.png", 2}, {"side4.png", 5}, {"screen.png", 6}};
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.shot);
        const Image at = s.shot(stage.shot);
        Texts want;
        for (int i = 0; i < stage.shown; i++) want.at(BROWN, pieces[i].x, pieces[i].y, pieces[i].text);
        EXPECT_EQ(mask_difference(at, want, BROWN, 0, 0, 639, 479), "");
        EXPECT_GT(at.count(RED, 20, 30, 430, 270), 1000);
    }
}

// --- Timetables that end at once, or end without their end record ------------------------------

TEST(RunEnd, OnlyTheEndRecordStopsTheTrainAndShowsKonec) {
    const std::string files[] = {"k,", "k,p,r,0,5\r\n", ""};
    for (const std::string& bytes : files) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        Session s;
        s.file("plan.dat", bytes);
        s.run(Script().at(4000, "shot end.png").prompt_then_quit(5000).text());
        ASSERT_EQ(s.status(), 0) << s.stderr_text();
        const std::vector<Write> w = writes(s);
        ASSERT_EQ(values(w), (std::vector<int>{0, 0}));
        EXPECT_LT(w[0].at, 2400);
        EXPECT_GE(w[1].at, 5000);
        EXPECT_TRUE(moments(s, "inport").empty());

        const Image img = s.shot("end.png");
        EXPECT_GT(in_cell(img, MAGENTA, 49, 349), 10);     // "konec", current row
        EXPECT_EQ(img.count(WHITE, 0, 335, 639, 395), 0);  // no other row
        EXPECT_EQ(img.count(MAGENTA, 100, 335, 639, 395), 0);
        EXPECT_TRUE(prompt_shown(img));

        // At their pixels: the header and arrows in the brown the screen left, "konec" in magenta
        // between the arrows, the prompt in white.
        Texts want;
        want.at(BROWN, 49, 329, "Smer :        Rychlost :    Caka :        Stanica :")
            .at(BROWN, 19, 349, "->                                                  <-")
            .at(MAGENTA, 49, 349, "konec")
            .at(WHITE, 209, 399, "Tlac hociaku klavesu..");
        for (int colour : {BROWN, MAGENTA, WHITE})
            EXPECT_EQ(mask_difference(img, want, colour, 0, 320, 639, 479), "");
    }
}

// A timetable that was cut short or holds garbage still comes to its end: the train stopped, the
// prompt, back to the menu. The end of the file shows as "konec".
TEST(RunEnd, TimetableWithoutEndRecordEndsAtTheEndOfTheFile) {
    struct Case {
        std::string bytes;
        std::vector<int> writes;  // empty: only the ending matters
        int ticks;
    };
    const Case cases[] = {
        {"p,r,0,5\r\ns,s,2,5\r\n", {0x45, 0x05, 0, 0}, 2},
        {"p,r,0,5\r\ns,s,2", {0x45, 0x05, 0, 0}, 2},  // cut inside a record: its station is 5 still
        {"p,r,0,5\r\nl,", {0x45, 0x65, 0, 0}, 0},
        {"xx,yy\r\n,,,\x01\x02\xff;;  \r\n\r\n", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        Session s;
        s.file("plan.dat", c.bytes);
        // The sensor reports from the start, so each sensor wait is over at once.
        s.run(Script().at(0, "sensor 1").at(15000, "shot end.png").prompt_then_quit(16000).text());
        ASSERT_EQ(s.status(), 0) << s.stderr_text();
        const std::vector<int> v = values(writes(s));
        if (!c.writes.empty()) {
            EXPECT_EQ(v, c.writes);
        }
        ASSERT_GE(v.size(), 2u);
        EXPECT_EQ(v[v.size() - 2], 0);
        EXPECT_EQ(v.back(), 0);
        EXPECT_EQ(ticks(s).size(), static_cast<std::size_t>(c.ticks));
        const Image img = s.shot("end.png");
        EXPECT_TRUE(prompt_shown(img));
        EXPECT_GT(in_cell(img, MAGENTA, 49, 349), 10);  // "konec" as the current row
    }
}

TEST(RunEnd, MissingFileShowsTheMessageAndTouchesNoPort) {
    struct Case {
        const char* typed;
        bool directory;
    };
    const Case cases[] = {{"nic", false}, {"plan", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Session s;
        if (c.directory) std::filesystem::create_directory(s.dir() / "plan.dat");
        std::string script = leave_title() + menu_key("g") + type_name(c.typed);
        const long open = open_time();
        script += wait_ms(open + 1900) + "shot message.png\n";
        script += "wait 200\nshot menu.png\n" + quit_from_menu();
        s.run(script);
        ASSERT_EQ(s.status(), 0) << s.stderr_text();
        EXPECT_TRUE(moments(s, "outport").empty());
        EXPECT_TRUE(moments(s, "inport").empty());
        const std::vector<long> opened = moments(s, "open");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], 0);
        EXPECT_NE(s.trace().end(), std::find_if(s.trace().begin(), s.trace().end(), [](const TraceLine& t) {
                      return t.event == "open" && t.text.find("fail") != std::string::npos;
                  }));

        // "TENTO SUBOR NEEXISTUJE!" in light green on the prompt's blue for 2000 ms, then the menu.
        const Image message = s.shot("message.png");
        EXPECT_GT(message.count(LIGHTGREEN, 19, 249, 380, 275), 100);
        EXPECT_EQ(message.colour(600, 400), BLUE);
        const Image menu = s.shot("menu.png");
        EXPECT_NE(menu.colour(600, 400), BLUE);
    }
}

// --- The run-time keys ---------------------------------------------------------------------------

// A step whose wait a key interrupts: a sensor wait, or (sensor_at 0) a timed wait.
struct Interrupted {
    const char* name;
    std::string bytes;
    int command;
    long sensor_at;  // when the sensor reports; 0 for the timed step
};

// Runs the script on the step's timetable, with the sensor's report and the closing prompt at
// 12 s. A timed wait never looks at the sensor: it reports from the start, so that the status
// byte read back with the command is not 0 and must come back whole.
void run_interrupted(Session& s, Script sc, const Interrupted& c) {
    sc.at(c.sensor_at, "sensor 1");
    sc.prompt_then_quit(12000);
    s.file("plan.dat", c.bytes);
    s.run(sc.text());
}

// The step's command, the all-stop of the interruption, and from `given_back` on (within 20 ms)
// the word read back before the stop, whole: the status byte too.
void expect_command_given_back(const Session& s, const std::vector<Write>& w, const Interrupted& c,
                               long given_back) {
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].value, c.command);
    EXPECT_EQ(w[1].value, 0);
    EXPECT_EQ(w[2].value, read_back_before(s, w[1].at));
    EXPECT_EQ(w[2].value & 0xFF, c.command);
    if (!c.sensor_at) {
        EXPECT_EQ(w[2].value >> 8, 0x08);
    }
    EXPECT_GE(w[2].at, given_back);
    EXPECT_LT(w[2].at, given_back + 20);
}

// 'p' stops the train and shows "Pausa.." until any key; then exactly the word read back goes to
// the port again. In a timed wait the countdown stands still meanwhile.
TEST(RunKeys, PauseStopsTheTrainAndGivesItsCommandBack) {
    const Interrupted cases[] = {
        {"sensor wait", "p,r,0,5\r\nk,", 0x45, 9000},
        {"timed wait", "s,s,3,4\r\nk,", 0x04, 0},
    };
    for (const Interrupted& c : cases) {
        SCOPED_TRACE(c.name);
        Script sc;
        sc.at(3000, "key p").at(4500, "shot paused.png").at(6000, "key x").at(6500, "shot resumed.png");
        Session s;
        run_interrupted(s, sc, c);
        ASSERT_EQ(s.status(), 0) << s.stderr_text();

        const std::vector<Write> w = writes(s);
        ASSERT_EQ(w.size(), 5u);
        EXPECT_GE(w[1].at, 3000);
        EXPECT_LT(w[1].at, 3300);
        expect_command_given_back(s, w, c, 6000);
        EXPECT_EQ(values(w).back(), 0);
        // The sensor is not looked at while the train is paused.
        for (long at : moments(s, "inport", "0x379")) EXPECT_FALSE(at > w[1].at && at < w[2].at) << at;

        const Image paused = s.shot("paused.png");
        EXPECT_GT(in_cell(paused, WHITE, 489, 149, 60), 20);   // "Pausa.."
        EXPECT_GT(in_cell(paused, WHITE, 429, 159, 170), 40);  // "Tlac hociaku klavesu.."
        Texts pause;
        pause.at(WHITE, 489, 149, "Pausa..").at(WHITE, 429, 159, "Tlac hociaku klavesu..");
        EXPECT_EQ(mask_difference(paused, pause, WHITE, 380, 130, 639, 180), "");
        const Image resumed = s.shot("resumed.png");
        EXPECT_EQ(resumed.count(WHITE, 425, 145, 639, 170), 0);

        if (!c.sensor_at) {
            // The first figure before the pause; the countdown goes on at the key.
            const std::vector<long> t = ticks(s);
            ASSERT_EQ(t.size(), 3u);
            EXPECT_LT(t[0], 3000);
            EXPECT_GE(t[1], 6000);
            EXPECT_LT(t[1], 6020);
            EXPECT_GE(t[2] - t[1], 950);
        }
    }
}

// 'c' ends the step: the marker at the step's station, and 300 ms later the next record.
TEST(RunKeys, StepKeyEndsTheStep) {
    struct Case {
        const char* name;
        std::string bytes;
        int first, second;
        int ticks;  // before the step key
    };
    const Case cases[] = {
        {"sensor wait", "p,r,0,5\r\np,r,0,6\r\nk,", 0x45, 0x46, 0},
        {"timed wait", "s,s,10,5\r\np,r,0,6\r\nk,", 0x05, 0x46, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script sc;
        sc.at(4000, "key c").at(8000, "sensor 1").prompt_then_quit(12000);
        Session probe;
        probe.file("plan.dat", c.bytes);
        probe.run(sc.text());
        ASSERT_EQ(probe.status(), 0) << probe.stderr_text();
        const std::vector<long> taken = moments(probe, "key", "99");
        ASSERT_EQ(taken.size(), 1u);
        const std::vector<Write> w = writes(probe);
        ASSERT_EQ(values(w), (std::vector<int>{c.first, c.second, 0, 0}));
        EXPECT_GE(w[1].at - taken[0], 300);
        EXPECT_LT(w[1].at - taken[0], 320);
        const std::vector<long> t = ticks(probe);
        EXPECT_EQ(t.size(), static_cast<std::size_t>(c.ticks));

        // Between the key and the next record: the ring at station 5, and in the timed wait the
        // figure drawn before the key still there.
        sc.at(taken[0] + 150, "shot stepped.png");
        if (c.ticks) sc.at(t.back() + 500, "shot last_figure.png");
        Session s;
        s.file("plan.dat", c.bytes);
        s.run(sc.text());
        ASSERT_EQ(values(writes(s)), values(w));
        const Image stepped = s.shot("stepped.png");
        EXPECT_EQ(ringed(stepped), std::vector<int>{5});
        if (c.ticks) {
            const std::vector<bool> figure = pattern(stepped, WHITE, COUNT_X, COUNT_Y, 20, 9);
            EXPECT_EQ(figure, pattern(s.shot("last_figure.png"), WHITE, COUNT_X, COUNT_Y, 20, 9));
            EXPECT_GT(in_cell(stepped, WHITE, COUNT_X, COUNT_Y, 20), 5);
        }
    }
}

// ESC asks over a stopped train; a refused key beeps; 'n' gives the command back and the wait goes
// on (a timed wait draws its figure and ticks in that pass).
TEST(RunKeys, QuitQuestionRefusedGoesOn) {
    const Interrupted cases[] = {
        {"sensor wait", "p,r,0,5\r\nk,", 0x45, 8000},
        {"timed wait", "s,s,3,4\r\nk,", 0x04, 0},
    };
    for (const Interrupted& c : cases) {
        SCOPED_TRACE(c.name);
        Script sc;
        sc.at(3000, "key Esc").at(4000, "key x").at(4300, "shot question.png").at(5000, "key n");
        sc.at(5500, "shot answered.png");
        Session s;
        run_interrupted(s, sc, c);
        ASSERT_EQ(s.status(), 0) << s.stderr_text();

        const std::vector<Write> w = writes(s);
        ASSERT_EQ(w.size(), 5u);
        expect_command_given_back(s, w, c, 5000);

        // One beep, for the 'x'.
        const std::vector<long> beeps = moments(s, "sound", "500");
        ASSERT_EQ(beeps.size(), 1u);
        EXPECT_GE(beeps[0], 4000);
        EXPECT_LT(beeps[0], 4020);

        const Image question = s.shot("question.png");
        EXPECT_GT(in_cell(question, WHITE, 454, 149, 110), 30);  // "Opravdu chces "
        EXPECT_GT(in_cell(question, WHITE, 454, 159, 120), 30);  // " koncit (a/n) :"
        Texts ask;
        ask.at(WHITE, 454, 149, "Opravdu chces ").at(WHITE, 454, 159, " koncit (a/n) :");
        EXPECT_EQ(mask_difference(question, ask, WHITE, 380, 130, 639, 180), "");
        EXPECT_EQ(s.shot("answered.png").count(WHITE, 425, 145, 639, 170), 0);

        if (!c.sensor_at) {
            const std::vector<long> t = ticks(s);
            ASSERT_EQ(t.size(), 3u);
            EXPECT_GE(t[1], 5000);
            EXPECT_LT(t[1], 5020);
        }
    }
}

// ESC and 'a': the train stays stopped, the run ends without its prompt and the menu is back.
TEST(RunKeys, QuitConfirmedEndsTheRunWithTheTrainStopped) {
    struct Case {
        const char* name;
        std::string bytes;
        int command;
    };
    const Case cases[] = {
        {"sensor wait", "p,r,0,5\r\np,r,0,6\r\nk,", 0x45},
        {"timed wait", "s,s,9,5\r\np,r,0,6\r\nk,", 0x05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.file("plan.dat", c.bytes);
        s.run(Script().at(3000, "key Esc").at(4000, "key a").quit(8000).text());
        ASSERT_EQ(s.status(), 0) << s.stderr_text();
        const std::vector<Write> w = writes(s);
        // The question's all-stop and the closing one; no other step, no prompt's all-stop.
        ASSERT_EQ(values(w), (std::vector<int>{c.command, 0, 0}));
        EXPECT_GE(w[2].at, 4000);
        EXPECT_LT(w[2].at, 4050);
        // The menu took the next key (ESC) at once: no prompt was waiting for it.
        const std::vector<long> esc = moments(s, "key", "27");
        ASSERT_EQ(esc.size(), 2u);
        EXPECT_LT(esc[1], 8000 + 3000);
        // No tick after the key was answered.
        for (long t : ticks(s)) EXPECT_LT(t, 3300);
    }
}

// Other keys do nothing during a wait: 'k' (which the side panel names), upper-case letters, and
// an arrow key (0 and then its scan code).
TEST(RunKeys, OtherKeysAreTakenWithoutEffect) {
    Session s;
    s.file("plan.dat", "p,r,0,5\r\nk,");
    s.run(Script().at(3000, "key k P C A Up F1 x").at(6000, "sensor 1").prompt_then_quit(8000).text());
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    const std::vector<Write> w = writes(s);
    ASSERT_EQ(values(w), (std::vector<int>{0x45, 0, 0}));
    EXPECT_GE(w[1].at, 6000);
    EXPECT_TRUE(moments(s, "sound").empty());
}

// --- The progress panel ----------------------------------------------------------------------

// A timetable of eight steps: sensor steps ended with 'c', timed stops that run by themselves.
const std::string kPanelPlan =
    "p,r,0,3\r\n"   // 0
    "l,p,0,2\r\n"   // 1
    "s,s,5,2\r\n"   // 2
    "p,p,0,4\r\n"   // 3
    "s,s,12,4\r\n"  // 4
    "p,r,0,13\r\n"  // 5
    "l,r,0,1\r\n"   // 6
    "s,s,3,1\r\n"   // 7
    "k,";

// What one row of the panel shows, column by column ("" for nothing).
struct Row {
    const char* direction;
    bool speed;
    bool wait;
    bool station;
};
constexpr Row EMPTY = {"", false, false, false};
constexpr Row MOVING = {"move", true, false, true};
constexpr Row STOP = {"stop", false, true, false};
constexpr Row END = {"konec", false, false, false};

void expect_panel(const Image& img, const Row (&rows)[6], int header_colour) {
    const int columns[] = {49, 169, 289, 409};
    for (int r = 0; r < 6; r++) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        const int y = 339 + 10 * r;
        const int colour = r == 1 ? MAGENTA : WHITE;
        const int other = r == 1 ? WHITE : MAGENTA;
        const Row& row = rows[r];
        const bool shown[] = {row.direction[0] != '\0', row.speed, row.wait, row.station};
        for (int k = 0; k < 4; k++) {
            // The station column ends before the closing arrow of the current row.
            const int width = k == 3 ? 14 : 60;
            if (shown[k])
                EXPECT_GT(in_cell(img, colour, columns[k], y, width), 5) << "column " << k;
            else
                EXPECT_EQ(in_cell(img, colour, columns[k], y, width), 0) << "column " << k;
            EXPECT_EQ(in_cell(img, other, columns[k], y, width), 0) << "column " << k;
        }
    }
    // The header over the columns, and the arrows around row 2.
    EXPECT_GT(in_cell(img, header_colour, 49, 329, 350), 100);
    EXPECT_GT(in_cell(img, header_colour, 19, 349, 20), 5);
}

TEST(ProgressPanel, ShowsTheStepsAroundTheCurrentOne) {
    Script sc;
    sc.at(3000, "shot first.png").at(3500, "key c");     // step 0
    sc.at(4500, "key c");                                // step 1; step 2 counts 5 s
    sc.at(11000, "shot fourth.png").at(11500, "key c");  // step 3; step 4 counts 12 s
    sc.at(25000, "key c").at(26000, "key c");            // steps 5 and 6; step 7 counts 3 s
    sc.at(31000, "shot end.png").prompt_then_quit(32000);
    Session s;
    s.file("plan.dat", kPanelPlan);
    s.run(sc.text());
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    // Each step's command in order: the panel left the run's reading where it was.
    ASSERT_EQ(values(writes(s)), (std::vector<int>{0x43, 0x72, 0x02, 0x54, 0x04, 0x4d, 0x61, 0x01, 0, 0}));

    {
        SCOPED_TRACE("first call: records 0 to 4 from row 2");
        const Row rows[6] = {EMPTY, MOVING, MOVING, STOP, MOVING, STOP};
        expect_panel(s.shot("first.png"), rows, BROWN);
    }
    {
        SCOPED_TRACE("record 3: records 2 to 7");
        const Row rows[6] = {STOP, MOVING, STOP, MOVING, MOVING, STOP};
        const Image img = s.shot("fourth.png");
        expect_panel(img, rows, RED);
        // The stop's wait (5) in row 1 and (12) in row 3, as the countdown's font draws numbers.
        EXPECT_GT(in_cell(img, WHITE, 289, 339, 20), 5);
        EXPECT_GT(in_cell(img, WHITE, 289, 359, 20), 5);
        EXPECT_EQ(ringed(img), std::vector<int>{2});
    }
    {
        SCOPED_TRACE("final call: the last step, then konec");
        const Row rows[6] = {STOP, END, EMPTY, EMPTY, EMPTY, EMPTY};
        expect_panel(s.shot("end.png"), rows, RED);
    }
}

// The panel draws the direction words as the run reads them; any other direction shows no word.
TEST(ProgressPanel, DirectionWordsAndOddRecords) {
    Session s;
    // An undefined direction 'x' runs the train to the right; a moving record with a wait counts.
    s.file("plan.dat", "x,p,1,6\r\nk,");
    s.run(Script().at(2400, "shot odd.png").prompt_then_quit(6000).text());
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    EXPECT_EQ(values(writes(s)), (std::vector<int>{0x56, 0, 0}));
    EXPECT_EQ(ticks(s).size(), 1u);
    const Image img = s.shot("odd.png");
    EXPECT_EQ(in_cell(img, MAGENTA, 49, 349), 0);       // no direction word
    EXPECT_GT(in_cell(img, MAGENTA, 169, 349), 10);     // "pomaly"
    EXPECT_GT(in_cell(img, MAGENTA, 409, 349, 14), 3);  // station 6
    EXPECT_GT(in_cell(img, WHITE, 49, 359), 10);        // "konec" below it
}

// Every row at its pixels, word for word: the direction words with their blanks, the speed word
// ("rychlo" for any character but 'p'), the stop's wait, the station; and nothing left over from
// the call before, which each call wipes before it draws.
TEST(ProgressPanel, RowsShowTheirWordsAtTheColumnsAndNothingOfTheCallBefore) {
    const std::string plan =
        "l,p,0,12\r\n"  // 0
        "p,r,0,7\r\n"   // 1
        "s,s,30,7\r\n"  // 2
        "x,q,0,3\r\n"   // 3: no direction word, an odd speed
        "s,p,5,2\r\n"   // 4: a stop shows no speed, whatever its speed character
        "p,p,0,14\r\n"  // 5
        "k,";
    using Cells = std::vector<std::pair<int, std::string>>;  // column offset, text
    const Cells rows[] = {
        {{0, "lavo  <-"}, {120, "pomaly"}, {360, "12"}},
        {{0, "pravo ->"}, {120, "rychlo"}, {360, "7"}},
        {{0, "stop"}, {240, "30"}},
        {{120, "rychlo"}, {360, "3"}},
        {{0, "stop"}, {240, "5"}},
        {{0, "pravo ->"}, {120, "pomaly"}, {360, "14"}},
        {{0, "konec"}},
    };
    // The sensor never reports: the two moving steps are ended with 'c', the stop is counted.
    Script sc;
    sc.at(2500, "shot step0.png").at(3000, "key c").at(3600, "shot step1.png").at(4000, "key c");
    sc.at(4600, "shot step2.png").at(5000, "key Esc").at(5100, "key a").quit(7000);
    Session s;
    s.file("plan.dat", plan);
    s.run(sc.text());
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    ASSERT_EQ(values(writes(s)), (std::vector<int>{0x7c, 0x47, 0x07, 0, 0}));

    const struct {
        const char* shot;
        int current;  // the record in row 2
        int header;   // the colour the header and arrows were drawn in
    } calls[] = {{"step0.png", 0, BROWN}, {"step1.png", 1, RED}, {"step2.png", 2, RED}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.shot);
        Texts want;
        want.at(call.header, 49, 329, "Smer :        Rychlost :    Caka :        Stanica :");
        want.at(call.header, 19, 349, "->                                                  <-");
        for (int r = 1; r <= 6; r++) {
            const int record = call.current - 2 + r;
            if (record < 0) continue;
            for (const auto& [offset, text] : rows[record])
                want.at(r == 2 ? MAGENTA : WHITE, 49 + offset, 329 + 10 * r, text);
            if (record == 6) break;
        }
        // The stop's countdown has drawn its first figure in the first row's wait column.
        if (call.current == 2) want.at(WHITE, 289, 339, "29");
        const Image img = s.shot(call.shot);
        const int colours[] = {call.header, MAGENTA, WHITE};
        for (int colour : colours)
            EXPECT_EQ(mask_difference(img, want, colour, 0, 320, 639, 479), "") << "colour " << colour;
    }
}

// --- Values outside the domains ----------------------------------------------------------------

TEST(OddValues, EveryStepEndsAndNoStationOutsideTheLayoutIsMarked) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> writes;
        int ticks;
        std::vector<int> ringed;
    };
    const Case cases[] = {
        // A negative wait counts as 0: the step waits for the sensor (which reports at 5 s).
        {"negative wait", "s,s,-5,3\r\nk,", {0x03, 0, 0}, 0, {3}},
        {"negative wait beyond 16 bits", "s,s,40000,3\r\nk,", {0x03, 0, 0}, 0, {3}},
        // 65537 held in 16 bits is 1: one second counted.
        {"wait beyond 16 bits", "s,s,65537,3\r\nk,", {0x03, 0, 0}, 1, {3}},
        // A station the command byte cannot hold stops the train; the layout has no ring for it.
        {"station 20", "p,r,0,20\r\nk,", {0, 0, 0}, 0, {}},
        {"station -1", "p,r,0,-1\r\nk,", {0, 0, 0}, 0, {}},
        {"station 15", "p,r,0,15\r\nk,", {0x4f, 0, 0}, 0, {}},
        // The speed is read into the variable that held the direction, and a 'k' there ends the
        // run after its step, as the panel too ends its rows there.
        {"speed k", "p,k,0,5\r\np,r,0,6\r\nk,", {0x45, 0, 0}, 0, {5}},
        // A station that cannot be read: the run's station starts at 0, never at garbage.
        {"station missing", "p,r,0,\r\nk,", {0x40, 0, 0}, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.file("plan.dat", c.bytes);
        s.run(Script().at(5000, "sensor 1").at(7000, "shot end.png").prompt_then_quit(8000).text());
        ASSERT_EQ(s.status(), 0) << s.stderr_text();
        const std::vector<Write> w = writes(s);
        EXPECT_EQ(values(w), c.writes);
        EXPECT_EQ(ticks(s).size(), static_cast<std::size_t>(c.ticks));
        if (c.ticks == 0) {
            ASSERT_GE(w.size(), 2u);
            EXPECT_GE(w[w.size() - 2].at, 5000);  // held until the sensor reported
        }
        const Image img = s.shot("end.png");
        EXPECT_EQ(ringed(img), c.ringed);
        if (c.ringed.empty()) {
            EXPECT_EQ(img.count(BLUE, 0, 0, 639, 479), 0);
        }
    }
}

// A blank line in front of the first record: the first two records are misread, as the field
// templates read them, but the stop record after them stands the train for its ten seconds.
TEST(OddValues, ABlankFirstLineLeavesTheStopRecordAStop) {
    Session s;
    s.file("plan.dat", "\r\np,r,0,5\r\ns,s,10,5\r\nk,");
    s.run(Script().at(5000, "sensor 1").prompt_then_quit(25000).text());
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    // Slow to the right until the sensor, then fast to the right for 5 s, then the stop at 5.
    EXPECT_EQ(values(writes(s)), (std::vector<int>{0x50, 0x40, 0x05, 0, 0}));
    EXPECT_EQ(ticks(s).size(), 15u);
}

// --- The simulated layout ---------------------------------------------------------------------

TEST(SimulatedLayout, RunsTheExampleAsTheTrainTravels) {
    Session s;
    s.file("plan.dat", kExample);
    s.run(Script().prompt_then_quit(60000).text(), {"--port=sim"});
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    const std::vector<Write> w = writes(s);
    ASSERT_EQ(values(w), (std::vector<int>{0x45, 0x05, 0x72, 0, 0}));
    // Station 0 to 5 fast takes some seconds, the 10 s stop its ten passes, 5 to 2 slowly longer.
    EXPECT_GT(w[1].at - w[0].at, 3000);
    EXPECT_GE(w[2].at - w[1].at, 9500);
    EXPECT_GT(w[3].at - w[2].at, 5000);
    EXPECT_LT(w[3].at, 60000);
}

TEST(SimulatedLayout, TheHandWorkedSensorEndsTheWaitWhenItIsSetNotWhenTheTrainArrives) {
    Session s;
    s.file("plan.dat", "p,r,0,5\r\nk,");
    s.run(Script().at(20000, "sensor 1").prompt_then_quit(25000).text(), {"--port=sim:manual"});
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    const std::vector<Write> w = writes(s);
    ASSERT_EQ(values(w), (std::vector<int>{0x45, 0, 0}));
    EXPECT_GE(w[1].at, 20000) << "the train arrived within seconds; the wait ended with the hand";
    EXPECT_LT(w[1].at, 20500);
}

TEST(SimulatedLayout, RunsTheRoundTripInAFewMinutes) {
    Session s;
    std::ifstream in(examples_dir() / "okruh.dat", std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string plan((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s.file("plan.dat", plan);
    s.run(Script().prompt_then_quit(400000).text(), {"--port=sim"});
    ASSERT_EQ(s.status(), 0) << s.stderr_text();
    const std::vector<Write> w = writes(s);
    const std::size_t records = static_cast<std::size_t>(std::count(plan.begin(), plan.end(), '\n'));
    ASSERT_EQ(w.size(), records + 2);
    // The train reached every station of the layout on the way: each one was commanded.
    std::vector<bool> seen(15, false);
    for (std::size_t i = 0; i < records; i++) seen[static_cast<std::size_t>(w[i].value & 0x0F)] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 15);
    EXPECT_EQ(w[records].value, 0);
    EXPECT_LT(w[records].at, 5 * 60 * 1000);
    EXPECT_GT(w[records].at, 60 * 1000);
}

}  // namespace
