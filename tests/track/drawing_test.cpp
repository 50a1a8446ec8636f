// The layout on the screen, drawn in-process on a headless machine: where the segments, the ticks
// and the numbers land on the 640 x 480 frame, and how the train ring moves over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "shell/shell.h"
#include "track/track.h"

namespace {

using Frame = std::array<std::uint8_t, pc::SCREEN_W * pc::SCREEN_H>;

constexpr int TRACK = 14;

// Two frames alike, or where they first differ.
::testing::AssertionResult same(const Frame& got, const Frame& expected) {
    int differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < got.size(); i++)
        if (got[i] != expected[i] && differing++ == 0) first = i;
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << differing << " pixels differ, the first at " << first % pc::SCREEN_W << ","
           << first / pc::SCREEN_W << ": " << int(got[first]) << " instead of " << int(expected[first]);
}

class Track : public ::testing::Test {
protected:
    pc::HeadlessMachine m;
    double line[velkor::LINE_SIZE] = {};
    double stan[velkor::STAN_SIZE] = {};

    void SetUp() override {
        velkor::data(line, stan);
        int driver = pc::DETECT, mode = 0;
        pc::initgraph(&driver, &mode, "");
    }

    // The screen of a track mode: thick solid lines in `colour` on `background`.
    void draw(int colour, int background) {
        pc::setlinestyle(pc::SOLID_LINE, 3, pc::THICK_WIDTH);
        pc::setbkcolor(background);
        pc::setcolor(colour);
        velkor::grafika(line, stan);
    }
    int at(int x, int y) { return m.graphics().pixel(x, y); }
    Frame frame() { return m.graphics().frame(); }
    int count(int colour, int left, int top, int right, int bottom) {
        int n = 0;
        for (int y = top; y <= bottom; y++)
            for (int x = left; x <= right; x++) n += at(x, y) == colour;
        return n;
    }
};

TEST_F(Track, SegmentsAndTicksLandOnTheirPixels) {
    draw(TRACK, pc::DARKGRAY);
    struct Point {
        const char* what;
        int x, y;
    };
    const Point on[] = {
        {"segment 0, left end", 49, 34},      {"segment 0, middle", 200, 34},
        {"segment 0, right end", 374, 34},    {"segment 22, left end", 344, 109},
        {"segment 22, right end", 354, 109},  {"segment 23, top", 424, 254},
        {"segment 23, bottom", 424, 264},     {"bottom track under station 1", 111, 259},
        {"station 1's tick, foot", 111, 262}, {"station 1's tick, top", 111, 256},
        {"left track at station 0", 24, 229}, {"station 0's tick, left", 21, 229},
        {"station 0's tick, right", 27, 229},
    };
    for (const Point& p : on) EXPECT_EQ(at(p.x, p.y), TRACK) << p.what;
    const Point off[] = {
        {"above segment 0", 200, 30},           {"below segment 0", 200, 38},
        {"left of segment 22", 340, 109},       {"right of segment 22", 358, 109},
        {"above segment 23", 424, 250},         {"below segment 23", 424, 268},
        {"above station 1's tick", 111, 252},   {"left of station 0's tick", 17, 229},
        {"right of station 0's tick", 29, 229}, {"inside the outer loop", 200, 150},
    };
    for (const Point& p : off) EXPECT_EQ(at(p.x, p.y), 0) << p.what;
}

// Each station's number stands where the drawing puts it: below a tick across a horizontal track,
// right of a tick across a vertical one. It is compared with the same number drawn on its own.
TEST_F(Track, StationNumbersRunZeroToFourteenBesideTheirTicks) {
    draw(TRACK, pc::DARKGRAY);
    Frame track = frame();
    const int xx = pc::getmaxx(), yy = pc::getmaxy();
    for (int k = 0; k < velkor::STATIONS; k++) {
        double X = stan[3 * k + 1] * xx, Y = stan[3 * k + 2] * yy;
        bool horizontal = stan[3 * k + 3] == 1.0;
        int nx = static_cast<int>(horizontal ? X : X + 9);
        int ny = static_cast<int>(horizontal ? Y + 13 : Y + 6);
        pc::setgraphmode(pc::VGAHI);
        pc::setcolor(TRACK);
        velkor::gprintf(nx, ny, k);
        Frame alone = frame();
        int lit = 0;
        for (int y = ny; y < ny + 8; y++) {
            for (int x = nx; x < nx + 16; x++) {
                std::size_t i = static_cast<std::size_t>(y) * pc::SCREEN_W + x;
                if (alone[i] != 0) {
                    lit++;
                    EXPECT_EQ(track[i], TRACK) << "station " << k << " at " << x << "," << y;
                }
            }
        }
        EXPECT_GT(lit, 5) << "station " << k;
    }
    // The examples at 640 x 480.
    pc::setgraphmode(pc::VGAHI);
    pc::setcolor(TRACK);
    velkor::gprintf(111, 265, 1);
    velkor::gprintf(30, 225, 0);
    Frame examples = frame();
    for (std::size_t i = 0; i < examples.size(); i++) {
        if (examples[i] != 0) {
            ASSERT_EQ(track[i], TRACK) << "pixel " << i % 640 << "," << i / 640;
        }
    }
}

TEST_F(Track, DrawingAgainInTheSameColourChangesNothing) {
    draw(TRACK, pc::BLUE);
    Frame once = frame();
    EXPECT_GT(count(TRACK, 0, 0, 639, 479), 2000);
    draw(TRACK, pc::BLUE);
    EXPECT_TRUE(same(frame(), once));
}

TEST_F(Track, DrawingKeepsTheCallersSettings) {
    pc::settextstyle(pc::SMALL_FONT, pc::HORIZ_DIR, 1);
    const int small_width = m.graphics().textwidth("Riadenie drahy..");
    draw(pc::RED, pc::GREEN);
    EXPECT_EQ(pc::getcolor(), pc::RED);
    EXPECT_EQ(m.graphics().getbkcolor(), pc::GREEN);
    // The run screen goes on writing in the small font it chose before the drawing.
    EXPECT_EQ(m.graphics().textwidth("Riadenie drahy.."), small_width);
    EXPECT_NE(small_width, 16 * 8) << "the small font is not the 8 x 8 one";
    // And a line drawn next, in free space right of the layout, is still the thick one.
    pc::setcolor(pc::WHITE);
    pc::moveto(600, 300);
    pc::lineto(600, 400);
    EXPECT_EQ(count(pc::WHITE, 590, 350, 610, 350), 3);
}

// --- The train ring ----------------------------------------------------------------------------

class Ring : public Track {
protected:
    void SetUp() override {
        Track::SetUp();
        fresh_run_screen();
        plain = frame();
    }
    // The automatic run's screen on a cleared frame, without a ring.
    void fresh_run_screen() {
        pc::setgraphmode(pc::VGAHI);
        draw(pc::RED, pc::GREEN);
    }
    // The frame with the ring at station k alone, as a first call on the plain screen gives it.
    Frame ring_alone(int k) {
        fresh_run_screen();
        velkor::zakruz(k, line, stan, k);
        Frame f = frame();
        fresh_run_screen();
        return f;
    }
    Frame plain;
};

TEST_F(Ring, CentredOnTheTrackAtTheStation) {
    struct Case {
        int station, cx, cy;
    };
    const Case cases[] = {{1, 111, 259}, {0, 24, 229}, {12, 399, 229}, {9, 311, 34}};
    for (const Case& c : cases) {
        fresh_run_screen();
        EXPECT_EQ(velkor::zakruz(c.station, line, stan, c.station), c.station);
        int left = 640, right = -1, top = 480, bottom = -1;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++)
                if (at(x, y) == pc::BLUE) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0) << "no ring for station " << c.station;
        EXPECT_EQ(left + right, 2 * c.cx) << "station " << c.station;
        EXPECT_EQ(top + bottom, 2 * c.cy) << "station " << c.station;
        EXPECT_LE(right - left, 16) << "station " << c.station;
        EXPECT_GE(right - left, 10) << "station " << c.station;
    }
}

TEST_F(Ring, LeavesTheRunScreensColours) {
    pc::setcolor(pc::WHITE);
    pc::setbkcolor(pc::BLACK);
    pc::setlinestyle(pc::SOLID_LINE, 1, pc::NORM_WIDTH);
    velkor::zakruz(3, line, stan, 0);
    EXPECT_EQ(pc::getcolor(), pc::RED);
    EXPECT_EQ(m.graphics().getbkcolor(), pc::GREEN);
    // The line style it set for the ring and the repaint stays: solid and thick.
    pc::moveto(600, 300);
    pc::lineto(600, 400);
    EXPECT_EQ(count(pc::RED, 590, 350, 610, 350), 3);
}

// The first call erases a ring at station 0 that was never drawn: the repaint closes the cut.
TEST_F(Ring, FirstCallLeavesOnlyTheNewRing) {
    Frame expected = ring_alone(7);
    velkor::zakruz(7, line, stan, 0);
    EXPECT_TRUE(same(frame(), expected));
    EXPECT_EQ(count(pc::BLUE, 0, 0, 100, 300), 0);  // nothing blue at station 0
}

TEST_F(Ring, MovingLeavesOnlyTheNewRingAndTheTrackWhole) {
    Frame at4 = ring_alone(4);
    velkor::zakruz(1, line, stan, 0);
    EXPECT_GT(count(pc::BLUE, 100, 248, 122, 270), 0);
    EXPECT_EQ(velkor::zakruz(4, line, stan, 1), 4);
    EXPECT_EQ(count(pc::BLUE, 100, 248, 122, 270), 0);
    EXPECT_TRUE(same(frame(), at4));
    EXPECT_EQ(velkor::zakruz(0, line, stan, 4), 0);
    velkor::zakruz(0, line, stan, 0);
    EXPECT_EQ(count(pc::BLUE, 290, 248, 330, 270), 0);
}

TEST_F(Ring, SameStationAgainChangesNothing) {
    velkor::zakruz(13, line, stan, 0);
    Frame once = frame();
    for (int i = 0; i < 3; i++) EXPECT_EQ(velkor::zakruz(13, line, stan, 13), 13);
    EXPECT_TRUE(same(frame(), once));
}

// A station number that the layout does not have (from a hand-edited timetable) draws no ring and,
// as the previous station, erases none; the number still comes back.
TEST_F(Ring, StationOutsideTheLayoutDrawsNoRing) {
    const int outside[] = {15, 16, 47, 100, 32767, -1, -32768, INT_MAX, INT_MIN};
    for (int v : outside) {
        fresh_run_screen();
        velkor::zakruz(2, line, stan, 0);
        EXPECT_EQ(velkor::zakruz(v, line, stan, 2), v);
        EXPECT_TRUE(same(frame(), plain)) << "ring left for " << v;
        EXPECT_EQ(velkor::zakruz(v, line, stan, v), v);
        EXPECT_TRUE(same(frame(), plain)) << v;
        EXPECT_EQ(velkor::zakruz(5, line, stan, v), 5);
        Frame got = frame();
        EXPECT_TRUE(same(got, ring_alone(5))) << "after " << v;
    }
}

}  // namespace
