// The layout file: the built-in plan as a file gives exactly the built-in tables; a smaller plan
// leaves what it lacks out of the tables, the drawing and the simulated track; and every kind of
// bad file is refused with its one line.
#include "platform/host/layout_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/devices/sim_device.h"
#include "platform/machine/machine.h"
#include "platform/parts/given_layout.h"
#include "platform/pc.h"
#include "track/sim_layout.h"
#include "track/track.h"

namespace {

const std::string SOURCE = VELKOR_SOURCE_DIR;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The layout installed for the pc::layout_* routines while it lives.
class Given {
public:
    explicit Given(const std::string& text) {
        std::string error;
        ok_ = pc::parse_layout(text, "test.layout", layout_, error);
        EXPECT_TRUE(ok_) << error;
        before_ = pc::install_layout(&layout_);
    }
    ~Given() { pc::install_layout(before_); }
    Given(const Given&) = delete;
    Given& operator=(const Given&) = delete;
    const pc::SimLayout& layout() const { return layout_; }

private:
    pc::SimLayout layout_;
    const pc::SimLayout* before_ = nullptr;
    bool ok_ = false;
};

struct Tables {
    double line[velkor::LINE_SIZE];
    double stan[velkor::STAN_SIZE];
    Tables() {
        for (double& v : line) v = -7;
        for (double& v : stan) v = -7;
        velkor::data(line, stan);
    }
};

// A loop of four sides with stations 1 and 3 only, and a spur closed by a bar.
const char* const SQUARE =
    "# a square\n"
    "segment 100 100 300 100\n"
    "segment 300 100 300 200   # the right side\n"
    "segment 300 200 100 200\n"
    "\n"
    "segment 100 200 100 100\n"
    "segment 200 200 200 250\n"
    "segment 195 250 205 250\n"
    "station 3 100 150\n"
    "station 1 250 100\n";

TEST(LayoutFile, TheBuiltInLayoutsFileGivesExactlyTheBuiltInTables) {
    const Tables built_in;
    Given given(read(SOURCE + "/examples/layouts/velkor.layout"));
    const Tables from_file;
    for (int i = 0; i < velkor::LINE_SIZE; i++)
        EXPECT_EQ(from_file.line[i], built_in.line[i]) << "line " << i;
    for (int i = 0; i < velkor::STAN_SIZE; i++)
        EXPECT_EQ(from_file.stan[i], built_in.stan[i]) << "stan " << i;
    // The simulated layout made from either is the same too.
    const pc::SimLayout a = velkor::sim_layout(built_in.line, built_in.stan);
    const pc::SimLayout b = velkor::sim_layout(from_file.line, from_file.stan);
    ASSERT_EQ(a.segments.size(), b.segments.size());
    ASSERT_EQ(a.stations.size(), b.stations.size());
    for (std::size_t k = 0; k < b.stations.size(); k++) {
        EXPECT_TRUE(b.stations[k].present);
        EXPECT_EQ(a.stations[k].x, b.stations[k].x);
        EXPECT_EQ(a.stations[k].y, b.stations[k].y);
        EXPECT_EQ(a.stations[k].on_horizontal_track, b.stations[k].on_horizontal_track);
    }
}

TEST(LayoutFile, WhatTheLayoutLacksIsStoredAsNoneAndTheRestAsTheTablesStoreIt) {
    Given given(SQUARE);
    const Tables t;
    EXPECT_EQ(t.line[0], -7);
    EXPECT_EQ(t.stan[0], -7);
    EXPECT_EQ(t.stan[46], -7);
    EXPECT_EQ(t.line[1], 100 / 640.0);
    EXPECT_EQ(t.line[24], 250 / 480.0);  // segment 5's y2
    for (int i = 25; i <= 96; i++) EXPECT_EQ(t.line[i], velkor::NONE) << "line " << i;
    // Station 1 on the top line: the tick starts 3 below it; station 3 on the left side, 3 left of it.
    EXPECT_EQ(t.stan[4], 250 / 640.0);
    EXPECT_EQ(t.stan[5], 103 / 480.0);
    EXPECT_EQ(t.stan[6], 1.0);
    EXPECT_EQ(t.stan[10], 97 / 640.0);
    EXPECT_EQ(t.stan[11], 150 / 480.0);
    EXPECT_EQ(t.stan[12], 0.0);
    for (int k : {0, 2, 4, 5, 14})
        for (int i = 1; i <= 3; i++) EXPECT_EQ(t.stan[3 * k + i], velkor::NONE) << "station " << k;

    const pc::SimLayout sim = velkor::sim_layout(t.line, t.stan);
    EXPECT_EQ(sim.segments.size(), 6u);
    ASSERT_EQ(sim.stations.size(), 15u);
    for (int k = 0; k < 15; k++) EXPECT_EQ(sim.stations[k].present, k == 1 || k == 3) << k;
}

TEST(LayoutFile, ALayoutsTrackAndStationsAreDrawnAndNothingElse) {
    Given given(SQUARE);
    const Tables t;
    pc::HeadlessMachine m;
    int driver = pc::DETECT, mode = 0;
    pc::initgraph(&driver, &mode, "");
    pc::setlinestyle(pc::SOLID_LINE, 3, pc::THICK_WIDTH);
    pc::setcolor(pc::YELLOW);
    velkor::grafika(t.line, t.stan);
    const auto px = [&](int X, int Y) {
        return m.graphics().pixel(static_cast<int>(X / 640.0 * 639), static_cast<int>(Y / 480.0 * 479 + 10));
    };
    for (auto [x, y] : {std::pair{150, 100}, {300, 150}, {150, 200}, {100, 180}, {200, 230}, {200, 250}})
        EXPECT_EQ(px(x, y), pc::YELLOW) << x << "," << y;
    // Nowhere else on the screen: every lit pixel is near the square, the spur or the two stations.
    int stray = 0;
    for (int y = 0; y < pc::SCREEN_H; y++)
        for (int x = 0; x < pc::SCREEN_W; x++)
            if (m.graphics().pixel(x, y) != 0 && !(x >= 95 && x <= 315 && y >= 100 && y <= 265)) stray++;
    EXPECT_EQ(stray, 0);
    // The ring of a station the layout lacks draws nothing (the track comes back in red over
    // itself); the one of a station it has is drawn round its tick.
    velkor::zakruz(7, t.line, t.stan, 7);
    const auto before = m.graphics().frame();
    velkor::zakruz(7, t.line, t.stan, 7);
    EXPECT_TRUE(m.graphics().frame() == before);
    velkor::zakruz(3, t.line, t.stan, 7);
    const int cx = static_cast<int>(97 / 640.0 * 639 + 3), cy = static_cast<int>(150 / 480.0 * 479 + 10);
    int blue = 0;
    for (int y = cy - 7; y <= cy + 7; y++)
        for (int x = cx - 7; x <= cx + 7; x++) blue += m.graphics().pixel(x, y) == pc::BLUE;
    EXPECT_GT(blue, 20);
}

TEST(LayoutFile, TheSimulatedTrackIsTheFilesAndNeverReachesAStationItLacks) {
    Given given(SQUARE);
    const pc::TrackGraph graph(given.layout());
    ASSERT_GE(graph.station_node(1), 0);
    ASSERT_GE(graph.station_node(3), 0);
    EXPECT_EQ(graph.station_node(0), -1);
    EXPECT_EQ(graph.station_node(2), -1);
    // From station 3 (100, 150) to station 1 (250, 100): up the left side and along the top.
    EXPECT_DOUBLE_EQ(graph.station_distance(3, 1), 50 + 150);
}

struct Bad {
    const char* what;
    std::string text;
    std::string message;  // after "velkor: layout 'test.layout'"
};

TEST(LayoutFile, EachKindOfBadFileIsRefusedWithItsOneLine) {
    const std::string square = "segment 10 10 100 10\nsegment 100 10 100 100\n";
    std::string many;
    for (int k = 0; k < 25; k++)
        many += "segment " + std::to_string(10 + k) + " 10 " + std::to_string(11 + k) + " 10\n";
    const Bad cases[] = {
        {"an unknown word", square + "sation 1 50 10\n",
         " line 3: 'sation' is not an item of a layout: write segment X1 Y1 X2 Y2 or station N X Y"},
        {"too few numbers", "segment 10 10 100\n",
         " line 1: a segment is four whole numbers, its ends: segment X1 Y1 X2 Y2, as in segment 50 25 375 "
         "25"},
        {"too many numbers", square + "station 1 50 10 4\n",
         " line 3: a station is its number and its point on the track: station N X Y, as in station 1 112 "
         "250"},
        {"a fraction", "segment 10 10 100.5 10\n", " line 1: '100.5' is not a whole number"},
        {"a word for a number", square + "station one 50 10\n", " line 3: 'one' is not a whole number"},
        {"bytes that are no text", square + "\x1b[2J\x01 10 10\n",
         " line 3: '\\x1b[2J\\x01' is not an item of a layout: write segment X1 Y1 X2 Y2 or station N X Y"},
        {"a long word", "segment 10 10 100 " + std::string(60, '9') + "x\n",
         " line 1: '" + std::string(40, '9') + "...' is not a whole number"},
        {"x outside the screen", "# wide\nsegment 10 10 640 10\n",
         " line 2: the point (640, 10) is outside the screen: x runs from 0 to 639, y from 0 to 479"},
        {"a negative y", "segment 10 -1 100 10\n",
         " line 1: the point (10, -1) is outside the screen: x runs from 0 to 639, y from 0 to 479"},
        {"a number past int", "segment 10 10 99999999999 10\n",
         " line 1: the number 99999999999 is outside the screen: x runs from 0 to 639, y from 0 to 479"},
        {"a point for a segment", "segment 10 10 10 10\n",
         " line 1: the segment's two ends are the same point"},
        {"a 25th segment", many, " line 25: a segment more than the 24 a layout can have"},
        {"a station numbered 15", square + "station 15 50 10\n",
         " line 3: station 15: the stations are numbered 0 to 14"},
        {"a station number past int", square + "station 99999999999999999999 50 10\n",
         " line 3: station 99999999999999999999: the stations are numbered 0 to 14"},
        {"a station twice", square + "station 2 50 10\n\nstation 2 100 50\n",
         " line 5: station 2 again: it is on line 3 already"},
        {"a station beside the track", square + "station 4 50 12\n",
         " line 3: station 4 at (50, 12) lies on no horizontal or vertical segment"},
        {"a station on a diagonal only", "segment 10 10 100 100\nstation 0 50 50\n",
         " line 2: station 0 at (50, 50) lies on no horizontal or vertical segment"},
        {"a tick off the screen", "segment 1 10 1 100\nstation 0 1 50\n",
         " line 2: station 0 at (1, 50) is too near the edge of the screen for its tick"},
        {"segments that do not join", square + "segment 200 200 300 200\n",
         " line 3: the segment from (200, 200) to (300, 200) does not join the track of line 1: an end of a "
         "segment must lie on another"},
        {"no segment at all", "# nothing yet\n\nstation 0 10 10\n",
         ": no segment: give the track as lines 'segment X1 Y1 X2 Y2'"},
        {"an empty file", "", ": no segment: give the track as lines 'segment X1 Y1 X2 Y2'"},
    };
    for (const Bad& c : cases) {
        pc::SimLayout layout;
        layout.segments.push_back({1, 2, 3, 4});
        std::string error;
        EXPECT_FALSE(pc::parse_layout(c.text, "test.layout", layout, error)) << c.what;
        EXPECT_EQ(error, "velkor: layout 'test.layout'" + c.message) << c.what;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        // Nothing of a half-read file is kept.
        ASSERT_EQ(layout.segments.size(), 1u) << c.what;
        EXPECT_EQ(layout.segments[0].x1, 1) << c.what;
        EXPECT_TRUE(layout.stations.empty()) << c.what;
    }
}

TEST(LayoutFile, CommentsBlanksTabsAByteOrderMarkAndWindowsLineEndsAreReadAsTheTextMeansThem) {
    pc::SimLayout a, b;
    std::string error;
    ASSERT_TRUE(pc::parse_layout("segment 10 10 100 10\nstation 0 50 10\n", "a", a, error)) << error;
    ASSERT_TRUE(pc::parse_layout(
        "\xef\xbb\xbf# head\r\n\r\n\tsegment\t10 10  100 10 # the line\r\n  station 0 50 10#x\r\n", "b", b,
        error))
        << error;
    ASSERT_EQ(a.segments.size(), b.segments.size());
    EXPECT_EQ(b.segments[0].x2, 100);
    EXPECT_TRUE(b.stations[0].present);
    EXPECT_EQ(b.stations[0].y, 13);
}

TEST(LayoutFile, AFileThatCannotBeReadIsNamed) {
    pc::SimLayout layout;
    std::string error;
    EXPECT_FALSE(pc::read_layout_file("/nonexistent/plan.layout", layout, error));
    EXPECT_EQ(error, "velkor: layout '/nonexistent/plan.layout': cannot read it (No such file or directory)");
    EXPECT_FALSE(pc::read_layout_file(SOURCE + "/examples", layout, error));
    EXPECT_EQ(error, "velkor: layout '" + SOURCE + "/examples': cannot read it (not a regular file)");
    EXPECT_TRUE(pc::read_layout_file(SOURCE + "/examples/layouts/oval.layout", layout, error)) << error;

    // A file too long for a layout (a disk image given by mistake) is refused, however long, without
    // being read into memory whole; one of exactly the greatest length is read.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velkor_layout_length_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.layout").string(), image = (dir / "image.layout").string();
    {
        std::ofstream out(good, std::ios::binary);
        const std::string track = "segment 10 10 100 10\n#";
        out << track << std::string(pc::LAYOUT_MAX_BYTES - track.size(), 'x');
    }
    EXPECT_TRUE(pc::read_layout_file(good, layout, error)) << error;
    std::ofstream(image, std::ios::binary) << "segment 10 10 100 10\n";
    std::filesystem::resize_file(image, pc::LAYOUT_MAX_BYTES + 1);
    EXPECT_FALSE(pc::read_layout_file(image, layout, error));
    EXPECT_EQ(error, "velkor: layout '" + image +
                         "': cannot read it (it goes on past 1 MB: a layout file is a short text; is it the "
                         "right file?)");
    std::filesystem::remove_all(dir);
}

}  // namespace
