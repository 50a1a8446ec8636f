// The latched stop as the person meets it: a fault stops the train (here the key script's "latch"
// line stands in for a bridge that tripped), the port holds back every running command the
// program writes while the program goes on as before, the screen, standard error and the trace
// say why, and only the person's own act (a new automatic run, a key that drives the train in
// manual control) lets the train move again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using testing_support::Image;
using testing_support::Session;
using testing_support::TraceLine;

constexpr int RUN = 0x40;
constexpr std::uint32_t BANNER_RED = 0xAA0000, BANNER_YELLOW = 0xFFFF55;
// The banner's rows: its first line, the two that say how to go on, and 4 pixels above and below.
constexpr int BANNER_ROWS = 3 * 16 + 8;

const std::string kPlan = "p,r,3,5\r\nl,p,3,2\r\nk,";
const std::string kStartRun = run_start();

int value(const TraceLine& t) {
    return std::stoi(t.args.at(1), nullptr, 16);
}
bool is_write(const TraceLine& t) {
    return t.event == "outport" && t.args.size() >= 2 && t.args[0] == "0x378";
}
bool is_held(const TraceLine& t) {
    return t.args.size() >= 3 && t.args[2] == "held";
}

// The data register's writes of the trace as "value" or "value held", with the latch's own lines
// ("latch REASON", "unlatch") where they come.
std::vector<std::string> port_story(const Session& s) {
    std::vector<std::string> story;
    for (const TraceLine& t : s.trace()) {
        if (is_write(t)) {
            char text[32];
            std::snprintf(text, sizeof text, "%02x%s", value(t) & 0xff, is_held(t) ? " held" : "");
            story.push_back(text);
        } else if (t.event == "latch" || t.event == "unlatch") {
            std::string line = t.event;
            for (const std::string& a : t.args) line += " " + a;
            story.push_back(line);
        }
    }
    return story;
}

// What every latched session keeps to: between a latch and the act that lifts it, every running
// command is held back and every other byte goes through, and none is held outside that stretch.
void expect_held_exactly_while_latched(const Session& s) {
    bool latched = false;
    for (const TraceLine& t : s.trace()) {
        if (t.event == "latch") latched = true;
        if (t.event == "unlatch") latched = false;
        if (!is_write(t)) continue;
        EXPECT_EQ(is_held(t), latched && (value(t) & RUN)) << t.text;
    }
}

int count_rgb(const Image& img, std::uint32_t rgb, int top, int bottom) {
    int n = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < img.width; ++x) n += img.at(x, y) == rgb;
    return n;
}

// A fault in the middle of an automatic run: the run goes on as written, its next command and a
// pause's restore are held back, the end's all-stop goes through; a new run lifts the latch and
// drives the train again.
TEST(LatchedStop, HoldsARunsCommandsUntilANewRunStarts) {
    Session s;
    s.file("plan.dat", kPlan);
    // The second run is started after the first run's closing prompt.
    const std::string script =
        TimedScript(kStartRun, run_open_time())
            .at(3000, "shot before.png\nlatch the bridge restarted\nshot during.png")
            .at(3100, "latch the watchdog tripped")  // said once: the first reason stays
            .at(4000, "key p")
            .at(4500, "key Space")
            .at(12000, "key Space")
            .at(13000, "key g\n" + type_name("plan"))
            .at(20000, "shot after.png")
            .at(30000, "key Space\n" + quit_from_menu())
            .text();
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(port_story(s),
              (std::vector<std::string>{"45", "latch the bridge restarted",  // the first step runs
                                        "00", "45 held",                     // the pause, and its restore
                                        "72 held",                           // the second step
                                        "00", "00",                          // the end and its prompt
                                        "unlatch", "45", "72", "00", "00"}));
    expect_held_exactly_while_latched(s);
    // The pause read back what the program wrote, not the all-stop the port holds.
    bool read_back = false;
    for (const TraceLine& t : s.trace())
        if (t.event == "inport" && t.args.size() >= 2 && t.args[0] == "0x378")
            read_back |= (value(t) & 0xff) == 0x45;
    EXPECT_TRUE(read_back);

    // Said once on standard error, with why and how to go on.
    EXPECT_EQ(s.stderr_text(),
              "velkor: the train was stopped: the bridge restarted; it stays stopped until a run is "
              "started anew or a key drives it in manual control\n");

    // The banner over the top of the shown screen; the program's picture below it is untouched.
    const Image before = s.shot("before.png"), during = s.shot("during.png"), after = s.shot("after.png");
    EXPECT_LT(count_rgb(before, BANNER_RED, 0, BANNER_ROWS - 1), before.width * BANNER_ROWS / 2);
    EXPECT_GT(count_rgb(during, BANNER_RED, 0, BANNER_ROWS - 1), during.width * BANNER_ROWS * 3 / 4);
    EXPECT_GT(count_rgb(during, BANNER_YELLOW, 4, 19), 200) << "the reason's line";
    // Below it, from its very next row, the program's picture as it was.
    for (int y = BANNER_ROWS; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            ASSERT_EQ(during.at(x, y), before.at(x, y)) << "at " << x << "," << y;
    EXPECT_LT(count_rgb(after, BANNER_RED, 0, BANNER_ROWS - 1), after.width * BANNER_ROWS / 2)
        << "the banner went with the latch";
}

// A command that stands the train cannot move it: the latch lets it through as composed, and a
// pause's restore of it too; only the running commands are held back.
TEST(LatchedStop, LetsACommandThatStandsThroughAsComposed) {
    Session s;
    s.file("plan.dat", "p,r,3,5\r\ns,p,5,5\r\nl,p,3,2\r\nk,");
    const std::string script = TimedScript(kStartRun, run_open_time())
                                   .at(3000, "latch the bridge restarted")
                                   .at(7500, "key p")
                                   .at(8000, "key Space")
                                   .at(30000, "key Space\n" + quit_from_menu())
                                   .text();
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(port_story(s), (std::vector<std::string>{"45", "latch the bridge restarted",
                                                       "15",        // stand at 5, slowly: as composed
                                                       "00", "15",  // the pause, and its restore
                                                       "72 held",   // the third step runs
                                                       "00", "00"}));
    expect_held_exactly_while_latched(s);
}

// In manual control, only a key that drives the train lifts the latch: neither ESC and 'n', nor
// leaving and entering manual control again, nor its opening all-stop.
TEST(LatchedStop, InManualControlOnlyADrivingKeyLiftsIt) {
    Session s;
    const std::string script = TimedScript(manual_start(), manual_start_time())
                                   .at(5000, "key x")
                                   .at(5500, "latch the bridge's watchdog tripped")
                                   .at(6000, "key Esc")
                                   .at(6500, "key n")
                                   .at(7000, "key Esc")
                                   .at(7500, "key a")
                                   .at(9000, "key r")
                                   .at(16000, "shot manual.png")
                                   .at(16500, "key z")
                                   .at(17000, "key Space")
                                   .at(17500, "key Esc a")
                                   .at(19000, quit_from_menu())
                                   .text();
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(port_story(s), (std::vector<std::string>{"00", "4f", "latch the bridge's watchdog tripped",
                                                       "00",        // ESC; 'n' sends nothing
                                                       "00", "00",  // ESC and 'a': manual control ends
                                                       "00",        // entered again: its opening all-stop
                                                       "unlatch", "6f", "2f", "00", "00"}));
    expect_held_exactly_while_latched(s);
    // Manual control's own screen shows the banner while the latch holds.
    EXPECT_GT(count_rgb(s.shot("manual.png"), BANNER_RED, 0, BANNER_ROWS - 1),
              s.shot("manual.png").width * BANNER_ROWS * 3 / 4);
}

// A latch at the menu, with no train running, and the text screen's shot: the banner stands over
// the file list too, and a drive key in manual control lifts it.
TEST(LatchedStop, AtTheMenuItHoldsTheNextCommandAndShowsOnTheTextScreen) {
    Session s;
    s.file("plan.dat", kPlan);
    const std::string script = TimedScript(leave_title(), TITLE_PASS_MS)
                                   .at(500, "latch the bridge restarted")
                                   .at(1000, "key p")
                                   .at(3000, "key z")
                                   .at(6000, "shot list.png\nkey Space")
                                   .at(8000, "key Esc")
                                   .at(10000, "key r")
                                   .at(16000, "key .")
                                   .at(17000, "key Esc a")
                                   .at(19000, quit_from_menu())
                                   .text();
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(port_story(s),
              (std::vector<std::string>{"latch the bridge restarted", "00", "unlatch", "5f", "00", "00"}));
    const Image list = s.shot("list.png");
    EXPECT_EQ(list.height, 400) << "the text screen";
    EXPECT_GT(count_rgb(list, BANNER_RED, 0, BANNER_ROWS - 1), list.width * BANNER_ROWS * 3 / 4);
}

}  // namespace
