// Manual control as its user meets it: 'r' at the main menu, keys typed on the headless keyboard,
// and what reached the port, the speaker and the screen.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using enum pc::Colour;
using testing_support::Image;
using testing_support::Session;
using testing_support::TraceLine;

// A key for the title screen and 'r' for the main menu, typed at once: the title takes the first
// and the menu the second.
const std::string kEnterManual = leave_title() + menu_key("r");

// The time at which the program read the 'r' that started manual control.
long manual_start(const Session& s) {
    return first_moment(s, "key", "114");
}

// When manual control starts in a session that begins with kEnterManual. It depends only on the
// title screen and the menu, so one probe session finds it for every test here.
long start_time() {
    static const long start = [] {
        Session probe;
        probe.run(kEnterManual);
        return manual_start(probe);
    }();
    return start;
}

// A script that enters manual control and gives its lines at moments counted from its start.
TimedScript in_manual() {
    return TimedScript(kEnterManual, start_time());
}

int port_value(const TraceLine& line) {
    return std::stoi(line.args.at(1), nullptr, 16);
}

// What one typed key led to: the codes the program read for it and what followed them up to the
// next key that was read.
struct Outcome {
    std::vector<int> codes;
    std::vector<TraceLine> events;

    std::vector<int> writes() const {
        std::vector<int> values;
        for (const TraceLine& e : events) {
            if (e.event == "outport") values.push_back(port_value(e));
        }
        return values;
    }
    int beeps() const {
        int n = 0;
        for (const TraceLine& e : events) n += e.event == "sound";
        return n;
    }
};

// Splits the trace after manual control started into one outcome per code read.
std::vector<Outcome> per_key(const Session& s) {
    std::vector<Outcome> outcomes;
    bool started = false;
    for (const TraceLine& line : s.trace()) {
        if (!started) {
            started = line.event == "key" && !line.args.empty() && line.args[0] == "114";
            continue;
        }
        if (line.event == "key") {
            outcomes.push_back({{std::stoi(line.args.at(0))}, {line}});
        } else if (!outcomes.empty()) {
            outcomes.back().events.push_back(line);
        }
    }
    return outcomes;
}

// --- Pixels of the panel ------------------------------------------------------------------------

// The bars' rows above the first row of words and below the second.
constexpr int TOP_BAND[2] = {350, 358};
constexpr int BOTTOM_BAND[2] = {382, 390};
constexpr int BAND_PIXELS = 71 * 9;

void expect_lit_bar(const Image& png, int lit, const std::string& where) {
    SCOPED_TRACE(where);
    for (int kr = 100; kr <= 500; kr += 100) {
        SCOPED_TRACE("bar at x " + std::to_string(kr));
        if (kr == lit) {
            EXPECT_EQ(png.count(GREEN, kr, TOP_BAND[0], kr + 70, TOP_BAND[1]), BAND_PIXELS);
            EXPECT_EQ(png.count(GREEN, kr, BOTTOM_BAND[0], kr + 70, BOTTOM_BAND[1]), BAND_PIXELS);
            // Edges included, and not a pixel wider.
            EXPECT_EQ(png.colour(kr, 350), GREEN);
            EXPECT_EQ(png.colour(kr + 70, 390), GREEN);
            EXPECT_EQ(png.colour(kr - 1, 355), DARKGRAY);
            EXPECT_EQ(png.colour(kr + 71, 355), DARKGRAY);
            EXPECT_EQ(png.colour(kr + 35, 349), DARKGRAY);
            EXPECT_EQ(png.colour(kr + 35, 391), DARKGRAY);
        } else {
            EXPECT_EQ(png.count(GREEN, kr - 10, 340, kr + 80, 400), 0);
            EXPECT_EQ(png.count(DARKGRAY, kr, TOP_BAND[0], kr + 70, TOP_BAND[1]), BAND_PIXELS);
        }
        // Both rows of words stand over every bar, over the green one too.
        EXPECT_GT(png.count(RED, kr, 359, kr + 70, 369), 0);
        EXPECT_GT(png.count(RED, kr, 370, kr + 70, 381), 0);
    }
}

// --- The port, key by key ------------------------------------------------------------------------

struct Step {
    const char* key;          // as the script types it
    std::vector<int> codes;   // what the program reads
    std::vector<int> writes;  // what reaches the data register
    int beeps;
    const char* why;
};

// A drive through every state, with the keys each state refuses; every key is typed after the
// previous one has been dealt with.
const std::vector<Step> kDrive = {
    {"x", {'x'}, {0x4F}, 0, "fast right from standing"},
    {"z", {'z'}, {}, 1, "no change of direction while running right"},
    {",", {','}, {}, 1, "no slow left while running right"},
    {"<", {'<'}, {}, 1, "'<' itself is not the slow key"},
    {">", {'>'}, {}, 1, "'>' itself is not the slow key"},
    {"X", {'X'}, {}, 1, "upper case is another key"},
    {".", {'.'}, {0x5F}, 0, "slow right while running right, without a stop"},
    {"Space", {' '}, {0x1F}, 0, "stop keeps the slow bit"},
    {"z", {'z'}, {0x6F}, 0, "fast left from standing"},
    {"x", {'x'}, {}, 1, "no change of direction while running left"},
    {".", {'.'}, {}, 1, "no slow right while running left"},
    {",", {','}, {0x7F}, 0, "slow left while running left"},
    {"Space", {' '}, {0x3F}, 0, "stop keeps slow and left"},
    {"Left", {0, 75}, {}, 2, "an arrow key is two refused codes"},
    {"Space", {' '}, {0x3F}, 0, "stop again while standing"},
    {"Esc", {27}, {0}, 0, "the question stops the train"},
    {"n", {'n'}, {}, 0, "no: nothing is sent"},
    {"x", {'x'}, {0x4F}, 0, "fast right once more"},
    {"Esc", {27}, {0}, 0, "the question stops the running train"},
    {"A", {'A'}, {}, 1, "the question takes only lower case"},
    {"Enter", {13}, {}, 1, "nor Enter"},
    {"n", {'n'}, {}, 0, "no: the train stays stopped"},
    {"z", {'z'}, {}, 1, "still the keys of running right"},
    {"x", {'x'}, {0x4F}, 0, "the same key sends its command again"},
    {"Space", {' '}, {0x0F}, 0, "the stop of fast right"},
    {"Esc", {27}, {0}, 0, "the question"},
    {"a", {'a'}, {0}, 0, "yes: the all-stop once more, and back to the menu"},
};

TEST(ManualControl, EveryKeyOfADriveReachesThePortAtOnceOrBeeps) {
    std::string script = kEnterManual + "wait 9000\n";
    for (const Step& step : kDrive) script += "key " + std::string(step.key) + "\nwait 3000\n";
    // At the menu again: ESC, 'a' to its question, and a key for the title screen.
    script += quit_from_menu();

    Session s;
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();

    std::vector<Outcome> outcomes = per_key(s);
    std::size_t next = 0;
    for (const Step& step : kDrive) {
        SCOPED_TRACE(std::string("key ") + step.key + ": " + step.why);
        Outcome all;
        for (int code : step.codes) {
            ASSERT_LT(next, outcomes.size());
            const Outcome& o = outcomes[next++];
            EXPECT_EQ(o.codes[0], code);
            all.codes.push_back(o.codes[0]);
            all.events.insert(all.events.end(), o.events.begin(), o.events.end());
        }
        EXPECT_EQ(all.writes(), step.writes);
        EXPECT_EQ(all.beeps(), step.beeps);
        const long read_at = all.events.front().time_ms;
        for (const TraceLine& e : all.events) {
            if (e.event == "outport") {
                EXPECT_EQ(e.args.at(0), "0x378");
                // Sent the moment the key is read, before the panel is redrawn.
                EXPECT_EQ(e.time_ms, read_at) << e.text;
            }
            if (e.event == "sound") {
                EXPECT_EQ(e.args.at(0), "500") << e.text;
            }
            if (e.event == "nosound") {
                EXPECT_GE(e.time_ms, read_at + 100) << e.text;
            }
        }
    }
    // After the quit: the menu's ESC, its 'a' and the title's key, and no other write.
    std::vector<int> rest;
    for (; next < outcomes.size(); ++next) {
        rest.push_back(outcomes[next].codes[0]);
        EXPECT_TRUE(outcomes[next].writes().empty()) << "key " << outcomes[next].codes[0];
    }
    EXPECT_EQ(rest, (std::vector<int>{27, 'a', ' '}));
}

TEST(ManualControl, TheFirstWriteIsTheAllStopOnceTheScreenIsComplete) {
    Session s;
    s.run(kEnterManual + "wait 9000\nkey x\nwait 3000\n");
    const long start = manual_start(s);
    ASSERT_GE(start, 0);

    std::vector<TraceLine> writes = s.events("outport");
    ASSERT_GE(writes.size(), 2u);
    // Nothing reaches the port before manual control has drawn its screen and its panel: 500 ms
    // after the track, 300 after the heading, 2400 over the key list and 2000 for the panel.
    EXPECT_EQ(port_value(writes[0]), 0);
    EXPECT_GE(writes[0].time_ms - start, 5200);
    EXPECT_LT(writes[0].time_ms - start, 5300);
    EXPECT_EQ(port_value(writes[1]), 0x4F);
    EXPECT_TRUE(s.events("inport").empty()) << "the station sensor is not read in this mode";
    // The script ends while the train runs: it is stopped on the way out.
    EXPECT_EQ(s.status(), 3);
    EXPECT_EQ(s.data_writes().back(), 0);
}

TEST(ManualControl, KeysTypedWhileThePanelIsDrawnWaitAndAreTakenInOrder) {
    // Typed all at once: each accepted key is read only after the panel of the one before it is
    // complete; a refused key costs its beep.
    Session s;
    s.run(kEnterManual + "wait 9000\nkey x z . Space z Esc a\nwait 12000\n");
    std::vector<Outcome> o = per_key(s);
    ASSERT_GE(o.size(), 7u);

    const long t = o[0].events.front().time_ms;
    const struct {
        int code;
        long at;
        std::vector<int> writes;
        int beeps;
    } expected[] = {
        {'x', 0, {0x4F}, 0},    {'z', 2000, {}, 1}, {'.', 2100, {0x5F}, 0}, {' ', 4100, {0x1F}, 0},
        {'z', 6100, {0x6F}, 0}, {27, 8100, {0}, 0}, {'a', 8100, {0}, 0},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("key " + std::to_string(i));
        EXPECT_EQ(o[i].codes[0], expected[i].code);
        EXPECT_EQ(o[i].events.front().time_ms - t, expected[i].at);
        EXPECT_EQ(o[i].writes(), expected[i].writes);
        EXPECT_EQ(o[i].beeps(), expected[i].beeps);
        for (const TraceLine& e : o[i].events) {
            if (e.event == "outport") {
                EXPECT_EQ(e.time_ms - t, expected[i].at) << e.text;
            }
        }
    }
}

// --- The screen ----------------------------------------------------------------------------------

// The rows of the key list at 640 x 480, taken from the screen's width.
constexpr int kKeyRows[] = {106, 119, 133, 146, 166, 199, 232};

TEST(ManualControl, TheScreenIsBuiltPieceByPieceInItsPlaces) {
    TimedScript script = in_manual();
    const struct {
        long at;
        const char* name;
    } shots[] = {
        {250, "track.png"},    // the track only
        {650, "heading.png"},  // and the heading
        {2150, "rows5.png"},   // five rows of the key list
        {2950, "rows7.png"},   // all seven
        {5500, "ready.png"},   // and the panel
    };
    for (const auto& shot : shots) script.at(shot.at, std::string("shot ") + shot.name);
    Session s;
    s.run(script.text());

    // Yellow track on dark grey: segment 0 runs along y 34 from x 49 to 374.
    const Image track = s.shot("track.png");
    EXPECT_EQ(track.colour(200, 34), YELLOW);
    EXPECT_EQ(track.colour(200, 150), DARKGRAY);
    EXPECT_EQ(track.colour(600, 470), DARKGRAY);
    EXPECT_EQ(track.count(LIGHTBLUE, 0, 0, 639, 479), 0);

    // The heading in light blue from (241, 3); nothing of the key list yet.
    const Image heading = s.shot("heading.png");
    EXPECT_GT(heading.count(LIGHTBLUE, 241, 3, 400, 13), 0);
    EXPECT_EQ(heading.count(LIGHTBLUE, 0, 0, 240, 479), 0);
    EXPECT_EQ(heading.count(LIGHTBLUE, 440, 20, 639, 479), 0);

    auto row_drawn = [](const Image& png, int y) { return png.count(LIGHTBLUE, 449, y, 639, y + 9) > 0; };
    const Image five = s.shot("rows5.png");
    const Image seven = s.shot("rows7.png");
    for (std::size_t i = 0; i < std::size(kKeyRows); ++i) {
        SCOPED_TRACE("key list row " + std::to_string(i));
        EXPECT_EQ(row_drawn(five, kKeyRows[i]), i < 5);
        EXPECT_TRUE(row_drawn(seven, kKeyRows[i]));
    }
    // The key list starts at x 449, and its first row at 106, not at 79.
    EXPECT_EQ(seven.count(LIGHTBLUE, 0, 20, 448, 479), 0);
    EXPECT_EQ(seven.count(LIGHTBLUE, 449, 20, 639, 104), 0);
    // No panel before the key list is complete.
    EXPECT_EQ(seven.count(RED, 0, 0, 639, 479), 0);
    EXPECT_EQ(seven.count(GREEN, 0, 0, 639, 479), 0);

    expect_lit_bar(s.shot("ready.png"), 300, "the screen complete: STOP lit");
}

TEST(ManualControl, ThePanelLightsOnlyTheChosenBar) {
    // Every bar in turn, each through a key that its state accepts.
    const struct {
        const char* key;
        int lit;
    } keys[] = {{"z", 100}, {",", 200}, {"Space", 300}, {".", 400}, {"x", 500}, {"Space", 300}};

    TimedScript script = in_manual();
    long at = 6000;
    for (const auto& k : keys) {
        script.at(at, std::string("key ") + k.key);
        script.at(at + 2500, std::string("shot ") + k.key + std::to_string(k.lit) + ".png");
        at += 3000;
    }
    Session s;
    s.run(script.text());
    for (const auto& k : keys) {
        const std::string name = k.key + std::to_string(k.lit) + ".png";
        expect_lit_bar(s.shot(name), k.lit, name);
    }
}

TEST(ManualControl, ThePanelTurnsGreyThenGreenThenTheWordsRowByRow) {
    // From STOP lit, 'x' at 6000 ms: the panel is redrawn over the next two seconds.
    TimedScript script = in_manual();
    script.at(6000, "key x");
    for (long at : {6250, 6750, 7250, 7750}) script.at(at, "shot " + std::to_string(at) + ".png");
    Session s;
    s.run(script.text());

    // Only what lies on the bars is painted over: the ends of words that stick out beside a bar
    // stay, and are drawn over again in the same place.
    auto on_bars = [](const Image& png, int colour, int top, int bottom) {
        int n = 0;
        for (int kr = 100; kr <= 500; kr += 100) n += png.count(colour, kr, top, kr + 70, bottom);
        return n;
    };
    const Image grey = s.shot("6250.png");
    EXPECT_EQ(grey.count(GREEN, 90, 340, 580, 400), 0) << "the old bar is wiped";
    EXPECT_EQ(on_bars(grey, RED, 350, 390), 0) << "and the words on the bars with it";
    EXPECT_EQ(on_bars(grey, DARKGRAY, 350, 390), 5 * 71 * 41);

    const Image green = s.shot("6750.png");
    EXPECT_EQ(green.count(GREEN, 500, 350, 570, 390), 71 * 41);
    EXPECT_EQ(green.count(GREEN, 90, 340, 499, 400), 0);
    EXPECT_EQ(on_bars(green, RED, 350, 390), 0);

    const Image row1 = s.shot("7250.png");
    EXPECT_GT(row1.count(RED, 500, 359, 570, 369), 0);
    EXPECT_EQ(on_bars(row1, RED, 371, 390), 0);

    expect_lit_bar(s.shot("7750.png"), 500, "both rows drawn");
}

TEST(ManualControl, TheQuitQuestionStopsTheTrainAndNoKeepsTheLitBar) {
    TimedScript script = in_manual();
    script.at(6000, "key x").at(9000, "key Esc");
    script.at(9500, "shot question.png").at(9500, "key n");
    script.at(10000, "shot no.png").at(10000, "key x");
    script.at(13000, "key Esc").at(13500, "key a");
    script.at(14000, "shot menu.png");
    Session s;
    s.run(script.text());

    // The two lines in red at (454, 249) and (454, 259), over the dark grey.
    const Image question = s.shot("question.png");
    EXPECT_GT(question.count(RED, 454, 249, 639, 258), 0);
    EXPECT_GT(question.count(RED, 454, 259, 639, 268), 0);
    EXPECT_EQ(question.count(RED, 0, 242, 453, 300), 0);
    expect_lit_bar(question, 500, "during the question");

    // 'n': the lines are gone, the running bar stays lit although the train stands.
    const Image no = s.shot("no.png");
    EXPECT_EQ(no.count(DARKGRAY, 449, 245, 639, 275), 191 * 31);
    expect_lit_bar(no, 500, "after 'n'");

    EXPECT_EQ(s.data_writes(), (std::vector<int>{0, 0x4F, 0, 0x4F, 0, 0}));

    // 'a': the main menu on a fresh black screen, no trace of the track or the panel.
    const Image menu = s.shot("menu.png");
    EXPECT_EQ(menu.count(DARKGRAY, 0, 0, 639, 479), 0);
    EXPECT_EQ(menu.count(YELLOW, 0, 0, 639, 479), 0);
    EXPECT_EQ(menu.count(GREEN, 0, 340, 639, 400), 0);
    EXPECT_EQ(menu.colour(200, 34), 0);
    EXPECT_GT(menu.count(1, 49, 49, 639, 120), 0) << "the first menu line in colour 1";
}

// --- On the simulated layout ---------------------------------------------------------------------

// The simulated train runs round the layout while a key says so, as a real one would: to the right
// from station 0 past 1, 4, 12, 9, 10 and 0 again at 50 units a second, stopped by SPACE, and back
// the way it came after 'z'.
TEST(ManualControlOnTheSimulatedLayout, TheTrainRunsRoundUntilStoppedAndTurnsBackTheOtherWay) {
    TimedScript script = in_manual();
    script.at(6000, "key x").at(36000, "key Space").at(56000, "key z").at(66000, "key Space");
    script.at(67000, "key Esc").at(67500, "key a");
    Session s;
    s.run(script.text() + quit_from_menu(), {"--port=sim"});
    ASSERT_EQ(s.status(), 0) << s.stderr_text();

    long right = -1, stop = -1, left = -1, stop_again = -1;
    for (const TraceLine& w : s.events("outport")) {
        const int v = port_value(w);
        if (v == 0x4F && right < 0) right = w.time_ms;
        if (v == 0x0F && stop < 0) stop = w.time_ms;
        if (v == 0x6F && left < 0) left = w.time_ms;
        if (v == 0x2F && stop_again < 0) stop_again = w.time_ms;
    }
    ASSERT_TRUE(right >= 0 && stop > right && left > stop && stop_again > left);

    struct Passing {
        int station;
        long at;
    };
    std::vector<Passing> running_right, standing, running_left;
    for (const TraceLine& t : s.events("train")) {
        ASSERT_EQ(t.args.size(), 2u) << t.text;
        EXPECT_EQ(t.args[0], "at");
        const Passing p{std::stoi(t.args[1]), t.time_ms};
        if (p.at < right)
            ADD_FAILURE() << "the train moved before it was sent: " << t.text;
        else if (p.at <= stop)
            running_right.push_back(p);
        else if (p.at <= left)
            standing.push_back(p);
        else if (p.at <= stop_again)
            running_left.push_back(p);
        else
            ADD_FAILURE() << "the train moved after the stop: " << t.text;
    }
    // 30 s fast: 1500 units, a lap of about 1141 and on past 1 and 4 again.
    const double diagonal = 25 * std::sqrt(2.0);
    const std::vector<double> legs = {67 + diagonal, 200, 68 + diagonal, 233 + diagonal, 200, 232 + diagonal,
                                      67 + diagonal, 200};
    const std::vector<int> stations = {1, 4, 12, 9, 10, 0, 1, 4};
    ASSERT_EQ(running_right.size(), stations.size());
    double at = static_cast<double>(right);
    for (std::size_t i = 0; i < stations.size(); i++) {
        at += legs[i] / 50 * 1000;
        EXPECT_EQ(running_right[i].station, stations[i]);
        EXPECT_NEAR(static_cast<double>(running_right[i].at), at, 1.5) << "station " << stations[i];
    }
    EXPECT_TRUE(standing.empty()) << "the stop holds the train";
    // It stood 56 units past 4; to the left it comes back to 4 and then to 1.
    ASSERT_GE(running_left.size(), 2u);
    EXPECT_EQ(running_left[0].station, 4);
    EXPECT_NEAR(static_cast<double>(running_left[0].at - left), (1500 - 1443.8) / 50 * 1000, 5);
    EXPECT_EQ(running_left[1].station, 1);
    EXPECT_NEAR(static_cast<double>(running_left[1].at - running_left[0].at), 4000, 1.5);
}

}  // namespace
