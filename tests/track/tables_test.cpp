// The layout tables as data() leaves them: what it writes, what it leaves alone, and that every
// station sits on its track where the drawing expects it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "track/track.h"

namespace {

constexpr double UNTOUCHED = -12345.5;

struct Tables {
    double line[velkor::LINE_SIZE];
    double stan[velkor::STAN_SIZE];
    Tables() {
        for (double& v : line) v = UNTOUCHED;
        for (double& v : stan) v = UNTOUCHED;
        velkor::data(line, stan);
    }
    double seg(int k, int i) const { return line[4 * k + 1 + i]; }  // i: x1 y1 x2 y2
};

TEST(LayoutTables, WritesElementsOneOnAndNothingElse) {
    Tables t;
    EXPECT_EQ(t.line[0], UNTOUCHED);
    EXPECT_EQ(t.stan[0], UNTOUCHED);
    EXPECT_EQ(t.stan[46], UNTOUCHED);
    for (int i = 1; i <= 96; i++) EXPECT_NE(t.line[i], UNTOUCHED) << "line " << i;
    for (int i = 1; i <= 45; i++) EXPECT_NE(t.stan[i], UNTOUCHED) << "stan " << i;
}

// Each value is the double quotient of a whole design number: X/640 for an x, Y/480 for a y.
TEST(LayoutTables, EveryValueIsTheQuotientOfAWholeDesignNumber) {
    Tables t;
    for (int i = 1; i <= 96; i++) {
        double scale = (i % 2 == 1) ? 640.0 : 480.0;
        double design = std::round(t.line[i] * scale);
        EXPECT_EQ(t.line[i], design / scale) << "line " << i;
    }
    for (int k = 0; k < velkor::STATIONS; k++) {
        double x = t.stan[3 * k + 1], y = t.stan[3 * k + 2], flag = t.stan[3 * k + 3];
        EXPECT_EQ(x, std::round(x * 640.0) / 640.0) << "station " << k;
        EXPECT_EQ(y, std::round(y * 480.0) / 480.0) << "station " << k;
        EXPECT_TRUE(flag == 1.0 || flag == 0.0) << "station " << k;
    }
    EXPECT_EQ(t.line[1], 0.078125);
    EXPECT_EQ(t.line[2], 25.0 / 480.0);
    // The first segment on the 640 x 480 screen.
    EXPECT_EQ(static_cast<int>(t.line[1] * 639), 49);
    EXPECT_EQ(static_cast<int>(t.line[3] * 639), 374);
}

// A tick starts 3 units below a horizontal track or 3 units left of a vertical one, within the
// track's extent; the expected segments are the ones each station is laid on.
TEST(LayoutTables, EveryStationStartsThreeUnitsOffItsTrack) {
    Tables t;
    const int on_segment[velkor::STATIONS] = {5, 4, 3, 2, 4, 3, 2, 1, 1, 0, 0, 6, 9, 8, 6};
    for (int k = 0; k < velkor::STATIONS; k++) {
        double X = std::round(t.stan[3 * k + 1] * 640.0);
        double Y = std::round(t.stan[3 * k + 2] * 480.0);
        int g = on_segment[k];
        double x1 = std::round(t.seg(g, 0) * 640.0), y1 = std::round(t.seg(g, 1) * 480.0);
        double x2 = std::round(t.seg(g, 2) * 640.0), y2 = std::round(t.seg(g, 3) * 480.0);
        if (t.stan[3 * k + 3] == 1.0) {
            ASSERT_EQ(y1, y2) << "segment " << g << " is horizontal";
            EXPECT_EQ(Y, y1 + 3) << "station " << k;
            EXPECT_GT(X, std::min(x1, x2)) << "station " << k;
            EXPECT_LT(X, std::max(x1, x2)) << "station " << k;
        } else {
            ASSERT_EQ(x1, x2) << "segment " << g << " is vertical";
            EXPECT_EQ(X, x1 - 3) << "station " << k;
            EXPECT_GT(Y, std::min(y1, y2)) << "station " << k;
            EXPECT_LT(Y, std::max(y1, y2)) << "station " << k;
        }
    }
}

// The outer loop is closed and the spur and the bottom line end in their bars: every end point of
// a track segment lies on another segment (its end, a junction along it, or the middle of a bar).
TEST(LayoutTables, SegmentsJoinAtTheirEnds) {
    Tables t;
    auto design = [&](int k, int i) { return std::round(t.seg(k, i) * (i % 2 == 0 ? 640.0 : 480.0)); };
    auto lies_on = [&](double px, double py, int j) {
        double x1 = design(j, 0), y1 = design(j, 1), x2 = design(j, 2), y2 = design(j, 3);
        bool collinear = (x2 - x1) * (py - y1) == (y2 - y1) * (px - x1);
        return collinear && px >= std::min(x1, x2) && px <= std::max(x1, x2) && py >= std::min(y1, y2) &&
               py <= std::max(y1, y2);
    };
    for (int k = 0; k < 22; k++) {  // 22 and 23 are the bars
        for (int end = 0; end < 2; end++) {
            double px = design(k, 2 * end), py = design(k, 2 * end + 1);
            bool joined = false;
            for (int j = 0; j < 24; j++) {
                bool same_segment = j == k || (k == 17 && j == 19) || (k == 19 && j == 17);
                joined = joined || (!same_segment && lies_on(px, py, j));
            }
            EXPECT_TRUE(joined) << "segment " << k << " end " << end;
        }
    }
    for (int i = 0; i < 4; i++) EXPECT_EQ(t.seg(17, i), t.seg(19, i));  // drawn twice
}

}  // namespace
