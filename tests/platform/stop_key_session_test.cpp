// The person's stop as the person meets it: whatever the program is drawing and whatever waits in
// the type-ahead before it, the stop key puts the all-stop on the wire the moment it is typed
// (the trace's "stop CODE"); the keys typed before it are taken as always, but none of them runs
// the train again; the program's own answer to the stop key comes when it takes it. And the act
// that lifts a latch is one the person made after it: keys typed before a latch, taken after it,
// lift nothing; neither does the emergency stop's own key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using testing_support::Session;
using testing_support::TraceLine;

const std::string kStartRun = run_start();

bool is_write(const TraceLine& t) {
    return t.event == "outport" && t.args.size() >= 2 && t.args[0] == "0x378";
}

// The data register's writes ("4f", "4f held"), the stop keys' all-stops ("stop 32") and the
// latch's lines, in the trace's order.
std::vector<std::string> wire_story(const Session& s) {
    std::vector<std::string> story;
    for (const TraceLine& t : s.trace()) {
        if (is_write(t)) {
            char text[32];
            std::snprintf(text, sizeof text, "%02x%s", std::stoi(t.args[1], nullptr, 16) & 0xff,
                          t.args.size() >= 3 && t.args[2] == "held" ? " held" : "");
            story.push_back(text);
        } else if ((t.event == "stop" || t.event == "latch" || t.event == "unlatch") &&
                   (t.args.empty() || t.args[0] != "kept:")) {
            std::string line = t.event;
            for (const std::string& a : t.args) line += " " + a;
            story.push_back(line);
        }
    }
    return story;
}

long moment_of(const Session& s, const std::string& event, const std::string& arg) {
    return first_moment(s, event, arg);
}

struct StopCase {
    const char* name;
    bool run;  // an automatic run of kRunPlan, else manual control
    std::vector<std::pair<long, std::string>> lines;
    long stop_at;  // when the stop key was typed, counted from the mode's start
    std::string stop_code;
    std::vector<std::string> story;
};

// A run whose first step stands 6 s at 0x45, counting down.
const std::string kRunPlan = "p,r,6,5\r\nk,";

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopKey : public testing::TestWithParam<StopCase> {};

TEST_P(StopKey, ReachesTheWireTheMomentItIsTyped) {
    const StopCase& c = GetParam();
    Session s;
    s.file("plan.dat", kRunPlan);
    const long origin = c.run ? run_open_time() : manual_start_time();
    TimedScript script(c.run ? kStartRun : manual_start(), origin);
    for (const auto& [ms, line] : c.lines) script.at(ms, line);
    script.at(30000, c.run ? "key Space" : "key Esc a").at(33000, quit_from_menu());
    ASSERT_EQ(s.run(script.text()), 0) << s.stderr_text();
    EXPECT_EQ(wire_story(s), c.story);
    EXPECT_EQ(moment_of(s, "stop", c.stop_code), origin + c.stop_at) << "the stop came late";
    // The program took the key as it always did, after what it was drawing.
    const long taken = [&] {
        for (const TraceLine& t : s.trace())
            if (t.event == "key" && t.args[0] == c.stop_code && t.time_ms >= origin + c.stop_at)
                return t.time_ms;
        return -1L;
    }();
    EXPECT_GT(taken, origin + c.stop_at);
}

INSTANTIATE_TEST_SUITE_P(
    EveryScreen, StopKey,
    testing::Values(
        // 'x' tapped, and SPACE 300 ms later, while the panel of the 'x' is drawn (two seconds).
        StopCase{"ManualTapThenSpace",
                 false,
                 {{5500, "key x"}, {5800, "key Space"}},
                 5800,
                 "32",
                 {"00", "4f", "stop 32", "0f", "00", "00"}},
        // Four presses of 'x' in a row wait in the type-ahead; the SPACE behind them stops the
        // train at once, and none of them runs it again as the program takes them.
        StopCase{"ManualSpaceBehindKeysTypedBeforeIt",
                 false,
                 {{5500, "key x"}, {5600, "key x"}, {5700, "key ."}, {5800, "key x"}, {5900, "key Space"}},
                 5900,
                 "32",
                 {"00", "4f", "stop 32", "4f held", "5f held", "4f held", "0f", "00", "00"}},
        // ESC is a stop there too: its question comes over a stopped train, as it always did.
        StopCase{"ManualEscBehindAKey",
                 false,
                 {{5500, "key x"}, {5700, "key ."}, {6000, "key Esc"}, {12000, "key n"}},
                 6000,
                 "27",
                 {"00", "4f", "stop 27", "5f held", "00", "00", "00"}},
        // A run's pause typed between two ticks of the countdown: the train stops at once, the
        // pause is shown at the next tick, and any key gives the train its command back.
        StopCase{"RunPauseBetweenTicks",
                 true,
                 {{3000, "key p"}, {6000, "key Space"}},
                 3000,
                 "112",
                 {"45", "stop 112", "00", "45", "00", "00"}},
        // The quit question's ESC likewise; 'n' gives the train its command back.
        StopCase{"RunQuitQuestionBetweenTicks",
                 true,
                 {{3000, "key Esc"}, {6000, "key n"}},
                 3000,
                 "27",
                 {"45", "stop 27", "00", "45", "00", "00"}},
        // A pause typed while the run's screen is still drawn: the run's first command never
        // reaches the train before the pause is taken.
        StopCase{"RunPauseTypedBeforeTheFirstStep",
                 true,
                 {{500, "key p"}, {5000, "key Space"}},
                 500,
                 "112",
                 {"stop 112", "45 held", "00", "45", "00", "00"}}),
    [](const testing::TestParamInfo<StopCase>& c) { return std::string(c.param.name); });

// Manual control's stop key, when the program waits for it with nothing before it, is taken at
// once and answered by the program itself: the platform adds nothing.
TEST(StopKey, TakenAtOnceItNeedsNothingOfThePlatform) {
    Session s;
    const std::string script = TimedScript(manual_start(), manual_start_time())
                                   .at(5500, "key x")
                                   .at(9000, "key Space")
                                   .at(12000, "key Esc a")
                                   .at(15000, quit_from_menu())
                                   .text();
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(wire_story(s), (std::vector<std::string>{"00", "4f", "0f", "00", "00"}));
}

// The act that lifts a latch comes after it: a drive key typed before the latch (waiting while the
// panel was drawn) is taken after it as the program always took it, and lifts nothing; the next
// key typed after the latch does. The same for a latch of the bridge's and the emergency stop.
struct LatchCase {
    const char* name;
    const char* latch_line;
    const char* said;
};

void PrintTo(const LatchCase& c, std::ostream* out) {
    *out << c.name;
}

class ActAfterTheLatch : public testing::TestWithParam<LatchCase> {};

TEST_P(ActAfterTheLatch, AKeyTypedBeforeItAndTakenAfterItDoesNotLiftIt) {
    const LatchCase& c = GetParam();
    Session s;
    const std::string script = TimedScript(manual_start(), manual_start_time())
                                   .at(5500, "key x")       // taken at once; its panel is drawn
                                   .at(6000, "key .")       // waits for the panel
                                   .at(6500, c.latch_line)  // the fault
                                   .at(10000, "key x")      // typed after it
                                   .at(14000, "key Esc a")
                                   .at(17000, quit_from_menu())
                                   .text();
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(wire_story(s), (std::vector<std::string>{"00", "4f", std::string("latch ") + c.said, "5f held",
                                                       "unlatch", "4f", "00", "00"}));
    bool kept = false;
    for (const TraceLine& t : s.trace())
        kept |= t.text.find("latch kept: no key from a person since") != std::string::npos;
    EXPECT_TRUE(kept) << "the '.' taken after the latch was not told apart";
}

INSTANTIATE_TEST_SUITE_P(
    EveryLatch, ActAfterTheLatch,
    testing::Values(LatchCase{"Bridge", "latch the bridge's watchdog tripped",
                              "the bridge's watchdog tripped"},
                    LatchCase{"EmergencyStop", "key Pause", "the emergency stop was pressed (Pause)"}),
    [](const testing::TestParamInfo<LatchCase>& c) { return std::string(c.param.name); });

// A run started by keys typed before the latch (the menu had not yet read them) goes on with the
// train held stopped; a run started anew after it drives the train again.
TEST(ActAfterTheLatch, ARunStartedByKeysTypedBeforeItKeepsItHeld) {
    Session s;
    s.file("plan.dat", "p,r,2,5\r\nk,");
    const std::string script = leave_title() + "key g\n" + "type plan\nkey Enter\n" + "wait 100\n" +
                               "latch the bridge restarted\n" + wait_ms(15000) + "key Space\n" +
                               wait_ms(3000) + "key g\n" + type_name("plan") + wait_ms(15000) +
                               "key Space\n" + wait_ms(3000) + quit_from_menu();
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(wire_story(s), (std::vector<std::string>{"latch the bridge restarted", "45 held", "00", "00",
                                                       "unlatch", "45", "00", "00"}));
}

// The emergency stop works on every screen: here the file list, with no train running; it is
// said, and the banner stands over the text screen.
TEST(EmergencyStop, LatchesOnAnyScreenAndIsSaid) {
    Session s;
    const std::string script = leave_title() + menu_key("p") + wait_ms(3000) + menu_key("z") + wait_ms(2000) +
                               "key Pause\n" + wait_ms(500) + "shot list.png\n" + "key Esc\n" +
                               wait_ms(2000) + "key Esc\n" + wait_ms(2000) + quit_from_menu();
    ASSERT_EQ(s.run(script), 0) << s.stderr_text();
    EXPECT_EQ(wire_story(s), (std::vector<std::string>{"latch the emergency stop was pressed (Pause)"}));
    EXPECT_EQ(s.stderr_text(),
              "velkor: the train was stopped: the emergency stop was pressed (Pause); it stays stopped "
              "until a run is started anew or a key drives it in manual control\n");
    const testing_support::Image list = s.shot("list.png");
    int red = 0;
    for (int x = 0; x < list.width; ++x) red += list.at(x, 2) == 0xAA0000;
    EXPECT_GT(red, list.width / 2) << "the banner";
}

}  // namespace
