// Whole sessions on a layout file: the built-in plan given as a file changes no pixel of any screen;
// the oval's screens, its simulated train, the monitor's drawing, the exhibition and the checks
// follow its file; and a bad file is refused at the start with its one line, before anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "session.h"

namespace {

using testing_support::Image;
using testing_support::Session;

const std::string SOURCE = VELKOR_SOURCE_DIR;

std::string source(const std::string& name) {
    std::ifstream in(SOURCE + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A design point as the track screens draw it.
int device_x(double x) {
    return static_cast<int>(x / 640.0 * 639);
}
int device_y(double y) {
    return static_cast<int>(y / 480.0 * 479 + 10);
}

// Where the monitor's drawing puts a layout file: its segments' top-left corner at (24, 310) beside
// the 640 pixels of the screen, at 0.58 pixels a unit or less for a layout too large for its room.
struct Drawing {
    double left = 639, top = 479, scale = 0.58;
};
Drawing monitor_drawing(const std::string& file) {
    Drawing d;
    double right = 0, bottom = 0;
    std::istringstream lines(file);
    for (std::string word; lines >> word;) {
        if (word != "segment") continue;
        int x1, y1, x2, y2;
        lines >> x1 >> y1 >> x2 >> y2;
        d.left = std::min({d.left, 1.0 * x1, 1.0 * x2}), d.top = std::min({d.top, 1.0 * y1, 1.0 * y2});
        right = std::max({right, 1.0 * x1, 1.0 * x2}), bottom = std::max({bottom, 1.0 * y1, 1.0 * y2});
    }
    if (right > d.left) d.scale = std::min(d.scale, 240 / (right - d.left));
    if (bottom > d.top) d.scale = std::min(d.scale, 136 / (bottom - d.top));
    return d;
}

// Where the train's disc stands in the monitor's drawing of a window-shot, in the layout's design
// units; nothing when the drawing shows no train.
std::optional<std::pair<double, double>> train_in_monitor(const Image& shot, const std::string& file) {
    double sum_x = 0, sum_y = 0;
    int n = 0;
    for (int py = 305; py < 460; py++)
        for (int px = 640; px < shot.width; px++)
            if (shot.at(px, py) == 0xffff55u) sum_x += px + 0.5, sum_y += py + 0.5, n++;
    if (n == 0) return std::nullopt;
    const Drawing d = monitor_drawing(file);
    return std::pair{d.left + (sum_x / n - 640 - 24) / d.scale, d.top + (sum_y / n - 310) / d.scale};
}

// The automatic run's trip from station 0 to 1 in a session's trace: when its running command
// (0x41) last went out, and when the train first came to station 1; -1 for what
// the trace does not hold.
std::pair<long, long> trip_to_station_1(const auto& trace) {
    long sent_ms = -1, arrived_ms = -1;
    for (const auto& line : trace) {
        if (line.event == "outport" && line.args.size() == 2 && std::stoi(line.args[1], nullptr, 16) == 0x41)
            sent_ms = line.time_ms;
        if (line.text.find("train at 1") != std::string::npos && arrived_ms < 0) arrived_ms = line.time_ms;
    }
    return {sent_ms, arrived_ms};
}

// The screens of every mode: the automatic run (with the monitor beside it), manual control, the
// editor's track screen.
const char* const SCREENS =
    "wait 1500\nkey Space\nwait 3000\n"
    "key g\nwait 500\ntype okruh\nkey Enter\nwait 9000\nwindow-shot run.png\nkey Esc\nwait 500\nkey a\nwait "
    "3000\n"
    "key Space\nwait 3000\n"
    "key r\nwait 8000\nshot manual.png\nkey Esc\nwait 3000\n"
    "key p\nwait 3000\nkey o\nwait 500\ntype novy\nkey Enter\nwait 8000\nshot editor.png\n";

TEST(LayoutSession, TheBuiltInLayoutsFileChangesNoPixelOfAnyScreen) {
    Session plain, given;
    for (Session* s : {&plain, &given}) {
        s->file("okruh.dat", source("examples/okruh.dat"));
        s->file("velkor.layout", source("examples/layouts/velkor.layout"));
    }
    EXPECT_EQ(plain.run(SCREENS, {"--port=sim", "--monitor"}), 3) << plain.stderr_text();
    EXPECT_EQ(given.run(SCREENS, {"--port=sim", "--monitor", "--layout=velkor.layout"}), 3)
        << given.stderr_text();
    for (const char* name : {"run.png", "manual.png", "editor.png"}) {
        const Image a = plain.shot(name), b = given.shot(name);
        ASSERT_EQ(a.width, b.width) << name;
        ASSERT_EQ(a.height, b.height) << name;
        EXPECT_TRUE(a.rgb == b.rgb) << name;
    }
    EXPECT_EQ(plain.data_writes(), given.data_writes());
}

// The oval's points, as its file gives them.
struct Piece {
    int x1, y1, x2, y2;
};
const Piece OVAL[] = {
    {75, 40, 375, 40},    {410, 75, 410, 205},  {375, 240, 75, 240},  {40, 205, 40, 75},
    {40, 75, 75, 40},     {375, 40, 410, 75},   {410, 205, 375, 240}, {75, 240, 40, 205},
    {125, 240, 150, 215}, {150, 215, 300, 215}, {300, 215, 325, 240}, {150, 40, 175, 65},
    {175, 65, 300, 65},   {300, 60, 300, 70},
};
struct Stop {
    int x, y;
    bool horizontal;
};
const Stop OVAL_STATIONS[] = {{40, 140, false}, {250, 240, true}, {175, 215, true}, {410, 140, false},
                              {330, 40, true},  {250, 65, true},  {100, 40, true}};

TEST(LayoutSession, TheOvalsScreensShowItsTrackAndStationsAtTheFilesPoints) {
    Session s;
    s.file("oval.layout", source("examples/layouts/oval.layout"));
    ASSERT_EQ(s.run("wait 1500\nkey Space\nwait 3000\nkey r\nwait 8000\nshot manual.png\n",
                    {"--port=sim", "--layout=oval.layout"}),
              3)
        << s.stderr_text();
    const Image shot = s.shot("manual.png");
    constexpr int TRACK = 14;  // manual control's yellow
    for (const Piece& p : OVAL)
        for (double t : {0.0, 0.3, 0.5, 0.8, 1.0})
            EXPECT_EQ(shot.colour(device_x(p.x1 + t * (p.x2 - p.x1)), device_y(p.y1 + t * (p.y2 - p.y1))),
                      TRACK)
                << p.x1 << "," << p.y1 << " " << t;
    for (std::size_t k = 0; k < std::size(OVAL_STATIONS); k++) {
        const Stop& st = OVAL_STATIONS[k];
        // The tick from 3 units on one side of the track to 3 on the other, and the number beside it.
        const double X = (st.horizontal ? st.x : st.x - 3) / 640.0 * 639;
        const double Y = (st.horizontal ? st.y + 3 : st.y) / 480.0 * 479;
        const int x = static_cast<int>(X), y = static_cast<int>(Y + 10);
        const int end_x = st.horizontal ? x : static_cast<int>(X + 6);
        const int end_y = st.horizontal ? static_cast<int>(Y + 4) : y;
        EXPECT_EQ(shot.colour(x, y), TRACK) << "station " << k;
        EXPECT_EQ(shot.colour(end_x, end_y), TRACK) << "station " << k;
        const int nx = static_cast<int>(st.horizontal ? X : X + 9);
        const int ny = static_cast<int>(st.horizontal ? Y + 13 : Y + 6);
        EXPECT_GT(shot.count(TRACK, nx, ny, nx + 7, ny + 7), 5) << "station " << k << "'s number";
    }
    // Where the built-in layout's track and its stations 7 to 14 would be, nothing.
    EXPECT_EQ(shot.count(TRACK, 100, 30, 370, 36), 0);    // its top line, y = 25
    EXPECT_EQ(shot.count(TRACK, 345, 100, 355, 180), 0);  // its spur
    EXPECT_EQ(shot.count(TRACK, 385, 200, 395, 215), 0);  // its station 13's number
    EXPECT_EQ(shot.count(TRACK, 420, 250, 430, 270), 0);  // its buffer stop
}

// The trip from one station to the next on the oval: its length from the file's segments.
struct Trip {
    int to;
    double length;
    bool slow;
};

TEST(LayoutSession, TheSimulatedTrainRunsTheOvalsTimetableOnItsSegments) {
    Session s;
    s.file("oval.layout", source("examples/layouts/oval.layout"));
    s.file("oval.dat", source("examples/layouts/oval.dat"));
    // The exhibition's run, once, without a window: the train on the file's track.
    ASSERT_EQ(s.run("", {"--port=sim", "--layout=oval.layout", "--run=oval.dat"}), 0) << s.stderr_text();
    const double corner = 35 * std::sqrt(2.0), loop = 25 * std::sqrt(2.0);
    const Trip trips[] = {
        {1, 65 + corner + 175, false},              // down the left side, along the bottom line
        {2, 125 + loop + 25, true},                 // into the passing loop from its left end
        {3, 125 + loop + 50 + corner + 65, false},  // out of its right end, up the right side
        {4, 65 + corner + 45, false},               // along the top line
        {5, 180 + loop + 75, true},                 // back along the top line into the siding
        {6, 75 + loop + 50, true},                  // out of the siding
        {0, 25 + corner + 65, false},               // round the corner, down the left side
    };
    std::vector<std::pair<long, int>> runs, arrivals;  // (ms, station)
    for (const auto& line : s.trace()) {
        if (line.event == "outport" && line.args.size() == 2) {
            const int byte = std::stoi(line.args[1], nullptr, 16);
            if (byte & 0x40) runs.emplace_back(line.time_ms, byte & 15);
        }
        if (line.text.find("train at ") != std::string::npos)
            arrivals.emplace_back(line.time_ms, std::stoi(line.text.substr(line.text.rfind(' ') + 1)));
    }
    ASSERT_EQ(arrivals.size(), std::size(trips));
    ASSERT_EQ(runs.size(), std::size(trips));
    for (std::size_t i = 0; i < std::size(trips); i++) {
        EXPECT_EQ(arrivals[i].second, trips[i].to) << "trip " << i;
        EXPECT_EQ(runs[i].second, trips[i].to) << "trip " << i;
        const double ms = trips[i].length / (trips[i].slow ? 20.0 : 50.0) * 1000;
        EXPECT_NEAR(static_cast<double>(arrivals[i].first - runs[i].first), ms, 1.0) << "trip " << i;
    }
}

TEST(LayoutSession, TheMonitorDrawsTheOvalWithItsStationsAndTheRingOnTheTrack) {
    Session s;
    s.file("oval.layout", source("examples/layouts/oval.layout"));
    s.file("oval.dat", source("examples/layouts/oval.dat"));
    // At the first step's countdown the train stands at station 1.
    ASSERT_EQ(s.run("wait 1500\nkey Space\nwait 3000\nkey g\nwait 500\ntype oval\nkey Enter\nwait 11000\n"
                    "window-shot run.png\n",
                    {"--port=sim", "--monitor", "--layout=oval.layout"}),
              3)
        << s.stderr_text();
    const Image shot = s.shot("run.png");
    // The automatic run's blue ring round station 1's tick.
    const int cx = device_x(250), cy = static_cast<int>(243 / 480.0 * 479 + 7);
    EXPECT_GT(shot.count(1, cx - 7, cy - 7, cx + 7, cy + 7), 20);
    // The monitor's drawing, beside the 640 pixels of the screen: the oval from its top-left corner
    // (40, 40) at 0.58 pixels a unit, the stations at their points on the track.
    const auto panel = [](double x, double y) {
        return std::pair{640 + static_cast<int>(std::floor(24 + (x - 40) * 0.58)),
                         static_cast<int>(std::floor(310 + (y - 40) * 0.58))};
    };
    for (std::size_t k = 0; k < std::size(OVAL_STATIONS); k++) {
        if (k == 1) continue;  // the target, in its own colour under the train
        const auto [x, y] = panel(OVAL_STATIONS[k].x, OVAL_STATIONS[k].y);
        EXPECT_EQ(shot.at(x, y), 0x9090ffu) << "station " << k;
    }
    for (const Piece& p : {OVAL[4], OVAL[9]}) {
        const auto [x, y] = panel((p.x1 + p.x2) / 2.0, (p.y1 + p.y2) / 2.0);
        EXPECT_EQ(shot.at(x, y), 0xd04040u) << p.x1 << "," << p.y1;
    }
}

// The editor offers the stations the layout has: on the oval, 0 to 6, from 6 where it would start
// at 10; ',' and '.' go from one to the next and stop at the first and the last.
TEST(LayoutSession, TheEditorOffersOnlyTheStationsOfTheLayout) {
    Session s;
    s.file("oval.layout", source("examples/layouts/oval.layout"));
    s.file("gap.layout", "segment 10 10 300 10\nstation 2 50 10\nstation 9 150 10\nstation 12 250 10\n");
    const std::string steps = "key p r Enter\nkey l p , , Enter\nkey p r . . . Enter\nkey s Enter\nkey k\n";
    const auto script = [&steps](const std::string& name) {
        return "wait 1500\nkey Space\nwait 3000\nkey p\nwait 3000\nkey o\nwait 500\ntype " + name +
               "\nkey Enter\nwait 9400\n" + steps + "wait 12000\n";
    };
    ASSERT_EQ(s.run(script("plan"), {"--port=sim", "--layout=oval.layout"}), 3) << s.stderr_text();
    EXPECT_EQ(s.read("plan.dat"), "p,r,0,6\r\nl,p,0,4\r\np,r,0,6\r\ns,s,10,6\r\nk,");
    // Stations 2, 9 and 12: from 9, one down is 2 and two up is 12.
    ASSERT_EQ(s.run(script("gap"), {"--port=sim", "--layout=gap.layout"}), 3) << s.stderr_text();
    EXPECT_EQ(s.read("gap.dat"), "p,r,0,9\r\nl,p,0,2\r\np,r,0,12\r\ns,s,10,12\r\nk,");
}

// A layout as large as the screen is drawn smaller in the monitor, inside the room of its drawing:
// none of its track over the lines above it or the train's line below it.
TEST(LayoutSession, TheMonitorFitsALayoutAsLargeAsTheScreen) {
    Session s;
    s.file("big.layout",
           "segment 0 0 639 0\nsegment 639 0 639 479\nsegment 639 479 0 479\nsegment 0 479 0 0\n"
           "station 0 639 240\nstation 1 320 0\n");
    ASSERT_EQ(s.run("wait 1500\nkey Space\nwait 3000\nkey r\nwait 8000\nwindow-shot w.png\n",
                    {"--port=sim", "--monitor", "--layout=big.layout"}),
              3)
        << s.stderr_text();
    const Image shot = s.shot("w.png");
    int inside = 0, outside = 0;
    for (int y = 0; y < shot.height; y++)
        for (int x = 640; x < shot.width; x++)
            if (shot.at(x, y) == 0xd04040u)
                (x >= 640 + 20 && x < 640 + 270 && y >= 305 && y < 460 ? inside : outside)++;
    EXPECT_GT(inside, 300);
    EXPECT_EQ(outside, 0);
    // Its corners at 136 / 479 pixels a unit (the height is what limits it), from (24, 310).
    const double scale = 136.0 / 479;
    EXPECT_EQ(shot.at(640 + 24 + static_cast<int>(200 * scale), 310), 0xd04040u);
    EXPECT_EQ(shot.at(640 + 24, 310 + static_cast<int>(400 * scale)), 0xd04040u);
}

TEST(LayoutSession, CheckWarnsOfAStationTheLayoutLacks) {
    Session s;
    s.file("oval.layout", source("examples/layouts/oval.layout"));
    s.file("plan.dat", "p,r,0,1\ns,s,3,1\np,r,0,9\ns,s,3,9\nk,\n");
    EXPECT_EQ(s.run_program({"--layout=oval.layout", "--check", "plan.dat"}), 1) << s.stderr_text();
    const std::string out = s.stdout_text();
    EXPECT_NE(out.find("plan.dat:3: warning: station 9 is not on the layout: the run waits for its arrival, "
                       "which never comes, until c is pressed; use one of its stations: 0, 1, 2, 3, 4, 5, 6"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("plan.dat:4: warning: station 9 is not on the layout; use one of its stations: 0, 1, 2, 3, "
                 "4, 5, 6"),
        std::string::npos)
        << out;
    // The same timetable on the built-in layout, which has station 9: no warning.
    EXPECT_EQ(s.run_program({"--check", "plan.dat"}), 0) << s.stdout_text();
}

TEST(LayoutSession, CheckLayoutSaysWhatTheFileHoldsAndPicturesItAsManualControlShowsIt) {
    Session s;
    s.file("oval.layout", source("examples/layouts/oval.layout"));
    ASSERT_EQ(s.run_program({"--layout=oval.layout", "--check-layout", "--shot=plan.png"}), 0)
        << s.stderr_text();
    EXPECT_EQ(s.stdout_text(),
              "oval.layout: 14 segments; 7 stations: 0 1 2 3 4 5 6\n"
              "oval.layout: pictured in plan.png as manual control shows it\n");
    ASSERT_EQ(s.run("wait 1500\nkey Space\nwait 3000\nkey r\nwait 8000\nshot manual.png\n",
                    {"--port=sim", "--layout=oval.layout"}),
              3);
    EXPECT_TRUE(s.shot("plan.png").rgb == s.shot("manual.png").rgb);

    // A layout that runs into the screens' texts is pictured as well, with a note for each segment.
    s.file("wide.layout", "segment 100 100 500 100\nsegment 100 100 100 350\nsegment 100 200 200 200\n");
    EXPECT_EQ(s.run_program({"--layout=wide.layout", "--check-layout"}), 0);
    EXPECT_EQ(s.stdout_text(),
              "wide.layout: 3 segments; 0 stations: none\n"
              "wide.layout: note: the segment from (100, 100) to (500, 100) runs into the side texts of the "
              "track screens, from x = 430\n"
              "wide.layout: note: the segment from (100, 100) to (100, 350) runs into the panels below the "
              "track, from y = 300\n");

    // A straight line alone, from one end of the shelf to the other, is track the train runs on.
    s.file("line.layout", "segment 50 100 400 100\nstation 0 100 100\nstation 1 350 100\n");
    EXPECT_EQ(s.run_program({"--layout=line.layout", "--check-layout"}), 0);
    EXPECT_EQ(s.stdout_text(), "line.layout: 1 segments; 2 stations: 0 1\n");

    EXPECT_EQ(s.run_program({"--layout=oval.layout", "--check-layout", "--shot=/nonexistent/plan.png"}), 2);
    EXPECT_NE(s.stderr_text().find("velkor: --shot=/nonexistent/plan.png: "), std::string::npos)
        << s.stderr_text();
    EXPECT_EQ(s.run_program({"--layout=oval.layout", "--shot=plan.png"}), 2);
    EXPECT_EQ(s.stderr_text(), "velkor: --shot pictures the layout of --check-layout: add --check-layout\n");
}

// Small layouts told apart by what meets what: a short bar across the very end of a line is its
// buffer stop, which the train never runs onto; a line that other segments meet is track, with or
// without a station on it, and so is every arm of a cross.
struct Shape {
    const char* what;
    std::string file;
    std::string holds;  // what --check-layout says the file holds
    double trip_units;  // the way from station 0 to station 1 along the track
    // Where the train sent round to the right in manual control comes to stand, when it does.
    std::optional<std::pair<double, double>> end_of_track;
};

TEST(LayoutSession, ABarClosesALineAndALineOthersMeetIsTrackWithOrWithoutAStation) {
    const Shape shapes[] = {
        {"a bar across each end of a line",
         "segment 100 100 300 100\nsegment 300 94 300 106\nsegment 100 94 100 106\nstation 0 120 100\n"
         "station 1 280 100\n",
         "3 segments; 2 stations: 0 1", 160, std::pair{300.0, 100.0}},
        {"a line with no station, two branches meeting it",
         "segment 100 100 300 100\nsegment 150 100 150 200\nsegment 250 100 250 200\n"
         "station 0 150 180\nstation 1 250 180\n",
         "3 segments; 2 stations: 0 1", 80 + 100 + 80, std::nullopt},
        {"a T whose main line carries a station",
         "segment 100 100 300 100\nsegment 150 100 150 200\nstation 0 150 180\nstation 1 250 100\n",
         "2 segments; 2 stations: 0 1", 80 + 100, std::nullopt},
        {"a cross of a line with no station and two arms",
         "segment 100 150 300 150\nsegment 200 150 200 50\nsegment 200 150 200 250\n"
         "station 0 200 70\nstation 1 200 230\n",
         "3 segments; 2 stations: 0 1", 160, std::nullopt},
        {"a short piece that joins two lines from either side",
         "segment 100 95 200 95\nsegment 200 90 200 110\nsegment 200 105 300 105\nstation 0 120 95\n"
         "station 1 280 105\n",
         "3 segments; 2 stations: 0 1", 80 + 10 + 80, std::nullopt},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        Session s;
        s.file("plan.layout", shape.file);
        s.file("plan.dat", "p,r,0,1\r\ns,s,10,1\r\nk,");
        EXPECT_EQ(s.run_program({"--layout=plan.layout", "--check-layout"}), 0);
        EXPECT_EQ(s.stdout_text(), "plan.layout: " + shape.holds + "\n");

        // The automatic run takes the train from station 0 to 1 along the track, and rings it there.
        ASSERT_EQ(s.run("wait 1500\nkey Space\nwait 3000\nkey g\nwait 500\ntype plan\nkey Enter\nwait 14000\n"
                        "window-shot run.png\n",
                        {"--port=sim", "--monitor", "--layout=plan.layout"}),
                  3)
            << s.stderr_text();
        const auto [sent_ms, arrived_ms] = trip_to_station_1(s.trace());
        ASSERT_GE(sent_ms, 0);
        EXPECT_GE(arrived_ms, 0) << "the train never came to station 1";
        if (arrived_ms >= 0) {
            EXPECT_NEAR(static_cast<double>(arrived_ms - sent_ms), shape.trip_units / 50 * 1000, 1.0);
        }
        const Image run = s.shot("run.png");
        // Station 1's point on the track, from its line in the file.
        const std::string at = shape.file.substr(shape.file.find("station 1 ") + 10);
        const int x = device_x(std::stoi(at)), y = device_y(std::stoi(at.substr(at.find(' ') + 1)));
        EXPECT_GT(run.count(1, x - 7, y - 7, x + 7, y + 7), 20) << "the blue ring round station 1";

        if (!shape.end_of_track) continue;
        // Manual control's x: fast to the right, round the layout until the track ends.
        ASSERT_EQ(s.run("wait 1500\nkey Space\nwait 3000\nkey r\nwait 8000\nkey x\nwait 20000\n"
                        "window-shot manual.png\n",
                        {"--port=sim", "--monitor", "--layout=plan.layout"}),
                  3)
            << s.stderr_text();
        // The train's disc in the monitor's drawing.
        const auto train = train_in_monitor(s.shot("manual.png"), shape.file);
        ASSERT_TRUE(train) << "the train in the monitor's drawing";
        EXPECT_NEAR(train->first, shape.end_of_track->first, 1 / 0.58);
        EXPECT_NEAR(train->second, shape.end_of_track->second, 1 / 0.58);
    }
}

// Manual control's way round, as the train is sent on a layout of the person's own: on one with a
// way round, to the right is the way round in which the bottom line runs to the right; on one with
// none, rightwards on the screen, and upwards on a line that runs straight up and down; on a spur
// that points at the middle of the layout, the screen's way too, and off it round the loop the
// commanded way.
struct Run {
    std::vector<std::pair<int, double>> passes;          // each station come to, at its distance
    std::optional<std::pair<double, double>> stands_at;  // where the track ends, when it does
};
struct Ways {
    const char* what;
    std::string file;
    double trip_units;  // the automatic run's way from station 0 to station 1
    Run right, left;    // from station 0, sent with 'x' and with 'z'
};

TEST(LayoutSession, ManualControlsRightAndLeftFollowTheLayoutsOwnSense) {
    const double corner = 35 * std::sqrt(2.0);  // the oval's corners
    const Ways layouts[] = {
        {"a lone horizontal line",
         "segment 100 100 400 100\nstation 0 150 100\nstation 1 350 100\n",
         200,
         {{{1, 200}}, std::pair{400.0, 100.0}},
         {{}, std::pair{100.0, 100.0}}},
        {"the same line written from its right end",
         "segment 400 100 100 100\nstation 0 150 100\nstation 1 350 100\n",
         200,
         {{{1, 200}}, std::pair{400.0, 100.0}},
         {{}, std::pair{100.0, 100.0}}},
        {"a line with a branch, the train on the line",
         "segment 100 100 400 100\nsegment 250 100 250 200\nstation 0 150 100\nstation 1 350 100\n"
         "station 2 250 180\n",
         200,
         {{{1, 200}}, std::pair{400.0, 100.0}},
         {{}, std::pair{100.0, 100.0}}},
        {"a line with a branch, the train on the branch",
         "segment 100 100 400 100\nsegment 250 100 250 200\nstation 0 250 180\nstation 1 350 100\n",
         80 + 100,
         {{{1, 80 + 100}}, std::pair{400.0, 100.0}},
         {{}, std::pair{250.0, 200.0}}},
        {"a vertical line",
         "segment 200 50 200 250\nstation 0 200 150\nstation 1 200 80\n",
         70,
         {{{1, 70}}, std::pair{200.0, 50.0}},
         {{}, std::pair{200.0, 250.0}}},
        {"a loop with a spur that points at its middle",
         "segment 100 50 300 50\nsegment 300 50 300 250\nsegment 300 250 100 250\nsegment 100 250 100 50\n"
         "segment 300 150 400 150\nstation 0 350 150\nstation 1 200 250\n",
         50 + 100 + 100,
         {{}, std::pair{400.0, 150.0}},
         {{{1, 50 + 100 + 100}}, std::nullopt}},
        {"the oval",
         source("examples/layouts/oval.layout"),
         65 + corner + 175,
         {{{1, 65 + corner + 175}, {3, 65 + corner + 300 + corner + 65}}, std::nullopt},
         {{{6, 65 + corner + 25}, {4, 65 + corner + 255}, {3, 65 + corner + 300 + corner + 65}},
          std::nullopt}},
    };
    for (const Ways& layout : layouts) {
        SCOPED_TRACE(layout.what);
        Session s;
        s.file("plan.layout", layout.file);
        s.file("plan.dat", "p,r,0,1\r\ns,s,10,1\r\nk,");

        // The automatic run takes its shortest way, whichever way that is.
        ASSERT_EQ(
            s.run("wait 1500\nkey Space\nwait 3000\nkey g\nwait 500\ntype plan\nkey Enter\nwait 14000\n",
                  {"--port=sim", "--layout=plan.layout"}),
            3)
            << s.stderr_text();
        const auto [sent_ms, arrived_ms] = trip_to_station_1(s.trace());
        ASSERT_GE(sent_ms, 0);
        ASSERT_GE(arrived_ms, 0) << "the train never came to station 1";
        EXPECT_NEAR(static_cast<double>(arrived_ms - sent_ms), layout.trip_units / 50 * 1000, 1.0);

        for (const auto& [key, command, run] :
             {std::tuple{"x", 0x4f, layout.right}, std::tuple{"z", 0x6f, layout.left}}) {
            SCOPED_TRACE(key);
            // Sent fast from station 0 for 12 s, then stopped with SPACE; 4 s later it stands where
            // the stop found it.
            ASSERT_EQ(
                s.run(std::string("wait 1500\nkey Space\nwait 3000\nkey r\nwait 8000\nkey ") + key +
                          "\nwait 12000\nwindow-shot going.png\nkey Space\nwait 4000\nwindow-shot held.png\n",
                      {"--port=sim", "--monitor", "--layout=plan.layout"}),
                3)
                << s.stderr_text();
            long go_ms = -1, stop_ms = -1;
            std::vector<std::pair<int, double>> passes;  // each station, at its distance from the start
            bool after_stop = false;
            for (const auto& line : s.trace()) {
                if (line.event == "outport" && line.args.size() == 2) {
                    const int byte = std::stoi(line.args[1], nullptr, 16);
                    if (byte == command && go_ms < 0) go_ms = line.time_ms;
                    if (go_ms >= 0 && !(byte & 0x40) && stop_ms < 0) stop_ms = line.time_ms;
                }
                const auto at = line.text.find("train at ");
                if (at == std::string::npos || go_ms < 0) continue;
                after_stop = after_stop || stop_ms >= 0;
                EXPECT_FALSE(after_stop) << "a station passed after the stop: " << line.text;
                passes.emplace_back(std::stoi(line.text.substr(at + 9)),
                                    static_cast<double>(line.time_ms - go_ms) * 50 / 1000);
            }
            ASSERT_GE(go_ms, 0);
            ASSERT_GE(stop_ms, 0);
            EXPECT_EQ(passes.size(), run.passes.size());
            for (std::size_t i = 0; i < std::min(passes.size(), run.passes.size()); i++) {
                EXPECT_EQ(passes[i].first, run.passes[i].first) << "pass " << i;
                EXPECT_NEAR(passes[i].second, run.passes[i].second, 0.1) << "pass " << i;
            }
            const auto going = train_in_monitor(s.shot("going.png"), layout.file);
            const auto held = train_in_monitor(s.shot("held.png"), layout.file);
            ASSERT_TRUE(going && held) << "the train in the monitor's drawing";
            if (run.stands_at) {
                EXPECT_NEAR(going->first, run.stands_at->first, 2);
                EXPECT_NEAR(going->second, run.stands_at->second, 2);
            }
            EXPECT_NEAR(held->first, going->first, 2);
            EXPECT_NEAR(held->second, going->second, 2);
        }
    }
}

struct BadStart {
    const char* what;
    std::string file;
    std::vector<std::string> args;
    std::string line;
};

TEST(LayoutSession, ABadLayoutIsRefusedAtTheStartWithItsLineAndNothingIsDrawn) {
    const std::string good = "segment 10 10 100 10\n";
    const BadStart cases[] = {
        {"an unknown word",
         good + "staton 1 50 10\n",
         {"--port=sim"},
         "velkor: layout 'plan.layout' line 2: 'staton' is not an item of a layout: write segment X1 Y1 X2 "
         "Y2 or "
         "station N X Y\n"},
        {"segments that do not join",
         good + "# apart\nsegment 10 50 100 50\n",
         {"--port=sim", "--monitor"},
         "velkor: layout 'plan.layout' line 3: the segment from (10, 50) to (100, 50) does not join the "
         "track of "
         "line 1: an end of a segment must lie on another\n"},
        {"a station off the track",
         good + "station 0 50 20\n",
         {"--port=sim", "--run=okruh.dat"},
         "velkor: layout 'plan.layout' line 2: station 0 at (50, 20) lies on no horizontal or vertical "
         "segment\n"},
        {"a number outside the screen",
         "segment 10 10 100 480\n",
         {"--port=sim"},
         "velkor: layout 'plan.layout' line 1: the point (100, 480) is outside the screen: x runs from 0 to "
         "639, y "
         "from 0 to 479\n"},
    };
    for (const BadStart& c : cases) {
        Session s;
        s.file("plan.layout", c.file);
        s.file("okruh.dat", source("examples/okruh.dat"));
        std::vector<std::string> args = c.args;
        args.push_back("--layout=plan.layout");
        EXPECT_EQ(s.run("wait 1500\nshot title.png\nkey Space\n", args), 2) << c.what;
        EXPECT_EQ(s.stderr_text(), c.line) << c.what;
        EXPECT_TRUE(s.stdout_text().empty()) << c.what;
        EXPECT_FALSE(s.exists("title.png")) << c.what;
        EXPECT_TRUE(s.trace().empty()) << c.what;
        // The checks refuse it the same way.
        EXPECT_EQ(s.run_program({"--layout=plan.layout", "--check", "okruh.dat"}), 2) << c.what;
        EXPECT_EQ(s.stderr_text(), c.line) << c.what;
        EXPECT_EQ(s.run_program({"--layout=plan.layout", "--check-layout"}), 2) << c.what;
        EXPECT_EQ(s.stderr_text(), c.line) << c.what;
    }
    Session s;
    EXPECT_EQ(s.run_program({"--layout=missing.layout", "--check-layout"}), 2);
    EXPECT_EQ(s.stderr_text(),
              "velkor: layout 'missing.layout': cannot read it (No such file or directory)\n");
}

}  // namespace
