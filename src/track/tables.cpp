// The layout: 24 straight track segments and 15 stations, stored as fractions of the screen (an x
// as X/640, a y as Y/480 of the 640 x 480 design space). The person may give their own layout at
// the start; the platform hands its numbers over item by item, and what it lacks is stored as NONE.
#include "platform/pc.h"
#include "track/track.h"

namespace velkor {

namespace {

struct Segment {
    double x1, y1, x2, y2;
};

struct Station {
    double x, y, flag;  // flag 1.0: a tick across a horizontal track, 0.0: across a vertical one
};

// In design units.
constexpr Segment SEGMENTS[24] = {
    {50, 25, 375, 25},     // 0: top of the outer loop
    {75, 50, 350, 50},     // 1
    {75, 200, 325, 200},   // 2
    {100, 225, 350, 225},  // 3
    {50, 250, 425, 250},   // 4: bottom of the outer loop, on to the buffer stop at X = 425
    {25, 50, 25, 225},     // 5: left side of the outer loop
    {50, 75, 50, 175},     // 6
    {350, 100, 350, 175},  // 7: the dead-end spur
    {375, 75, 375, 200},   // 8
    {400, 50, 400, 225},   // 9: right side of the outer loop
    {25, 50, 50, 25},      // 10
    {50, 75, 75, 50},      // 11
    {50, 175, 75, 200},    // 12
    {25, 225, 50, 250},    // 13
    {75, 250, 100, 225},   // 14
    {325, 200, 375, 250},  // 15
    {375, 250, 400, 225},  // 16
    {350, 225, 375, 200},  // 17
    {325, 200, 350, 175},  // 18
    {350, 225, 375, 200},  // 19: the same as 17
    {350, 50, 375, 75},    // 20
    {375, 25, 400, 50},    // 21
    {345, 100, 355, 100},  // 22: the bar closing the spur
    {425, 245, 425, 255},  // 23: the bar closing the bottom line
};

// Where each station's tick starts: 3 units below a horizontal track, 3 units left of a vertical.
constexpr Station STATIONS_AT[STATIONS] = {
    {22, 220, 0.0},  {112, 253, 1.0}, {112, 228, 1.0}, {112, 203, 1.0}, {312, 253, 1.0},
    {312, 228, 1.0}, {312, 203, 1.0}, {112, 53, 1.0},  {312, 53, 1.0},  {312, 28, 1.0},
    {112, 28, 1.0},  {47, 80, 0.0},   {397, 220, 0.0}, {372, 195, 0.0}, {47, 170, 0.0},
};

}  // namespace

void data(double* line, double* stan) {
    const int given = pc::layout_given();
    for (int k = 0; k < 24; k++) {
        double* at = line + 4 * k + 1;
        Segment s = SEGMENTS[k];
        if (given) {
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            if (!pc::layout_segment(k, &x1, &y1, &x2, &y2)) {
                at[0] = at[1] = at[2] = at[3] = NONE;
                continue;
            }
            s = {static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(x2),
                 static_cast<double>(y2)};
        }
        at[0] = s.x1 / 640.0;
        at[1] = s.y1 / 480.0;
        at[2] = s.x2 / 640.0;
        at[3] = s.y2 / 480.0;
    }
    for (int k = 0; k < STATIONS; k++) {
        double* at = stan + 3 * k + 1;
        Station s = STATIONS_AT[k];
        if (given) {
            int x = 0, y = 0, horizontal = 0;
            if (!pc::layout_station(k, &x, &y, &horizontal)) {
                at[0] = at[1] = at[2] = NONE;
                continue;
            }
            s = {static_cast<double>(x), static_cast<double>(y), horizontal ? 1.0 : 0.0};
        }
        at[0] = s.x / 640.0;
        at[1] = s.y / 480.0;
        at[2] = s.flag;
    }
}

}  // namespace velkor
