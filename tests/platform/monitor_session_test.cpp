// The monitor as a person meets it beside the program: whole headless sessions with --monitor,
// whose window-shots show the panel, read back from their pixels: the keys of each screen in
// English, the banner when the train was stopped behind the program's back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "panel_text.h"
#include "platform/watch/monitor.h"
#include "program_steps.h"
#include "session.h"

namespace {

using testing_support::Image;
using testing_support::Session;

constexpr int PICTURE_W = 640;

// The panel's lines of text at its left margin, in a window-shot.
std::vector<std::string> panel_lines(const Image& shot) {
    return testing_support::lines_at([&shot](int x, int y) { return shot.at(PICTURE_W + x, y); },
                                     shot.width - PICTURE_W, shot.height, 8);
}

// The lines under the panel's KEYS heading.
std::vector<std::string> keys_of(const Image& shot) {
    const std::vector<std::string> lines = panel_lines(shot);
    std::vector<std::string> keys;
    bool in = false;
    for (const std::string& l : lines) {
        if (l == "ON THE WIRE") break;
        if (in) keys.push_back(l);
        in = in || l == "KEYS";
    }
    return keys;
}

// A session through every screen, a window-shot of each before its key.
TEST(MonitorSession, EachScreensKeysAreSaidInEnglish) {
    Session s;
    s.file("priklad.dat", "p,r,0,5\r\ns,s,10,5\r\nl,p,0,2\r\nk,");
    const std::string script =
        "wait 500\nwindow-shot title.png\nkey Space\nwait 4000\nwindow-shot menu.png\nkey g\nwait 3000\n"
        "window-shot prompt.png\ntype priklad\nkey Enter\nwait 5000\nwindow-shot run.png\nkey p\nwait 1000\n"
        "window-shot pause.png\nkey Space\nwait 1000\nkey Esc\nwait 1000\nwindow-shot question.png\nkey n\n"
        "wait 40000\nwindow-shot end.png\nkey Space\nwait 4000\nkey r\nwait 8000\nwindow-shot standing.png\n"
        "key x\nwait 3000\nwindow-shot right.png\nkey Esc\nwait 1000\nkey a\nwait 4000\nkey p\nwait 4000\n"
        "window-shot files.png\nkey o\nwait 3000\ntype nove\nkey Enter\nwait 8000\nwindow-shot "
        "direction.png\n"
        "key p\nwait 1000\nwindow-shot speed.png\nkey r\nwait 1000\nwindow-shot station.png\nkey Enter\n"
        "wait 1000\nwindow-shot next.png\nkey k\nwait 4000\nkey z\nwait 2000\nwindow-shot list.png\n";
    s.run(script, {"--port=sim", "--monitor"});
    EXPECT_EQ(s.status(), 3) << s.stderr_text();
    const struct {
        const char* shot;
        std::vector<std::string> keys;
    } cases[] = {
        {"title.png", {"any key: on to the main menu"}},
        {"menu.png",
         {"g  automatic run (GAME)", "r  manual control", "p  timetable files", "Esc  quit (a yes, n no)"}},
        {"prompt.png", {"type the timetable's name,", "without .dat, then Enter"}},
        {"run.png",
         {"p  pause the train", "c  end this step now", "Esc  end the run (a yes, n no)",
          "(k does nothing here)"}},
        {"pause.png", {"any key: the train goes on"}},
        {"question.png", {"a  yes", "n  no: go on"}},
        {"end.png", {"any key: back to the main menu"}},
        {"standing.png",
         {"z  fast left    x  fast right", ",  slow left    .  slow right", "Space  stop    Esc  leave"}},
        {"right.png", {"x  fast right   .  slow right", "Space  stop (then it may turn)", "Esc  leave"}},
        {"files.png",
         {"z  list the timetables", "o  write a new one (editor)", "p  show one (viewer)",
          "Esc  back to the main menu"}},
        {"direction.png", {"p  right   l  left   s  stand", "k  end: the timetable is done"}},
        {"speed.png", {"p  slow    r  fast"}},
        {"station.png", {",  one less   .  one more", "Enter  take the station"}},
        {"next.png", {"p  right   l  left   s  stand", "k  end: the timetable is done"}},
        {"list.png", {"any key: back"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        const Image shot = s.shot(c.shot);
        ASSERT_GT(shot.width, PICTURE_W) << "the window-shot holds the panel beside the picture";
        // Every screen's keys end with the window's own emergency stop.
        std::vector<std::string> keys = c.keys;
        keys.push_back("Pause  emergency stop, any screen");
        EXPECT_EQ(keys_of(shot), keys) << testing::PrintToString(panel_lines(shot));
    }
}

// While the port keeps the program's running byte back from the train (a latch, a stop key's
// hold), the lamps show what the train gets, the all-stop, and the line under them which byte of
// the program's is held back; with nothing held, they show the program's byte.
TEST(MonitorSession, TheLampsShowWhatTheTrainGetsWhileTheProgramsByteIsHeldBack) {
    const std::string to_manual = "key Space\nwait 4000\nkey r\nwait 8000\nkey x\n";
    const struct {
        const char* what;
        std::string script;
        int lamps;              // the byte the lamps show
        const char* held_line;  // the line under them, or nothing
    } cases[] = {
        {"running fast right", to_manual + "wait 3000\n", 0x4f, nullptr},
        {"a latch for a fault", to_manual + "wait 3000\nlatch the bridge restarted\nwait 500\n", 0x00,
         "the program's 0x4f: held back"},
        {"the Pause key", to_manual + "wait 3000\nkey Pause\nwait 500\n", 0x00,
         "the program's 0x4f: held back"},
        // SPACE while the panel is still being drawn after x: the train is held stopped until the
        // program takes the key.
        {"a stop key's hold", to_manual + "wait 300\nkey Space\nwait 300\n", 0x00,
         "the program's 0x4f: held back"},
        // A step ended by c during a latch: the next step's running command is held back.
        {"a running command written while latched",
         "key Space\nwait 4000\nkey g\nwait 3000\ntype plan\nkey Enter\nwait 5000\nlatch the bridge "
         "restarted\nwait 500\nkey c\nwait 2000\n",
         0x00, "the program's 0x62: held back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.file("plan.dat", "p,r,0,5\r\nl,r,0,2\r\nk,");
        s.run(c.script + "window-shot w.png\n", {"--port=sim", "--monitor"});
        const Image shot = s.shot("w.png");
        ASSERT_GT(shot.width, PICTURE_W) << s.stderr_text();
        for (int bit = 0; bit < 8; bit++) {
            const pc::Monitor::Point lamp = pc::Monitor::data_lamp(bit);
            EXPECT_EQ(shot.at(PICTURE_W + lamp.x, lamp.y),
                      (c.lamps >> bit) & 1 ? pc::Monitor::DATA_ON : pc::Monitor::DATA_OFF)
                << "bit " << bit;
        }
        const std::vector<std::string> lines = panel_lines(shot);
        char words[8];
        std::snprintf(words, sizeof words, "0x%02x ", c.lamps);
        ASSERT_GT(lines.size(), 1u);
        EXPECT_EQ(lines[1].rfind(words, 0), 0u) << "the byte in words: " << testing::PrintToString(lines);
        if (c.held_line)
            EXPECT_TRUE(testing_support::shows(lines, c.held_line)) << testing::PrintToString(lines);
        else
            EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find(": held back") != std::string::npos;
            })) << testing::PrintToString(lines);
    }
}

// When the train was stopped behind the program's back, the panel says so in a banner, with what
// to do; the person's act takes it away.
TEST(MonitorSession, ALatchedStopIsABannerUntilThePersonActs) {
    Session s;
    s.run(
        "key Space\nwait 4000\nkey r\nwait 8000\nkey x\nwait 2000\nlatch the bridge restarted\nwait 500\n"
        "window-shot latched.png\nkey z\nwait 3000\nkey Space\nwait 3000\nkey x\nwait 3000\n"
        "window-shot lifted.png\n",
        {"--port=sim", "--monitor"});
    const std::vector<std::string> latched = panel_lines(s.shot("latched.png"));
    for (const char* line : {"TRAIN STOPPED", "the bridge restarted",
                             "It stays stopped until you act:", "start a run anew (g at the main",
                             "menu) or press a key that drives", "it in manual control (r)."})
        EXPECT_TRUE(testing_support::shows(latched, line)) << line << "\n" << testing::PrintToString(latched);
    // What the program sends meanwhile reaches the wire as held back.
    const std::vector<std::string> lifted = panel_lines(s.shot("lifted.png"));
    EXPECT_FALSE(testing_support::shows(lifted, "TRAIN STOPPED")) << testing::PrintToString(lifted);
    EXPECT_TRUE(testing_support::shows(lifted, "0x4f run on, fast, to the right"))
        << testing::PrintToString(lifted);
}

// Manual control after an automatic run that arrived: standing, the arrival lamp is lit as the
// run left it; sent round the layout, the train has left its station and the lamp is out, though
// manual control reads nothing. The line under the layout says how it runs, whole.
TEST(MonitorSession, RunningRoundTheArrivalLampIsOutAndTheTrainsLineWhole) {
    Session s;
    s.file("plan.dat", "p,r,0,5\r\nk,");
    s.run(
        "wait 500\nkey Space\nwait 4000\nkey g\nwait 3000\ntype plan\nkey Enter\nwait 30000\n"
        "key Space\nwait 4000\nkey r\nwait 8000\nwindow-shot standing.png\nkey x\nwait 9000\n"
        "window-shot round.png\n",
        {"--port=sim", "--monitor"});
    EXPECT_EQ(s.status(), 3) << s.stderr_text();
    const Image standing = s.shot("standing.png"), round = s.shot("round.png");
    const pc::Monitor::Point lamp = pc::Monitor::ARRIVED_LAMP;
    EXPECT_EQ(standing.at(PICTURE_W + lamp.x, lamp.y), pc::Monitor::STATUS_ON) << "standing at 5";
    EXPECT_EQ(round.at(PICTURE_W + lamp.x, lamp.y), pc::Monitor::STATUS_OFF) << "running round";
    const std::vector<std::string> lines = panel_lines(round);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("round to the right, fast, last [0-9]+")))
        << testing::PrintToString(lines);
}

}  // namespace
