// The track display: the layout tables, the drawing of the layout, and the ring that marks the train.
#pragma once

namespace velkor {

inline constexpr int LINE_SIZE = 97;  // 24 segments of four values, from element 1
inline constexpr int STAN_SIZE = 47;  // 15 stations of three values, from element 1
inline constexpr int STATIONS = 15;
// What a segment's or a station's entries hold when the layout has no such segment or station (a
// layout given by the person may have fewer): no design number is negative.
inline constexpr double NONE = -1.0;

// Fills elements 1..96 of `line` and 1..45 of `stan` with the layout, as fractions of the screen:
// the layout the person gave at the start, or the program's own.
void data(double* line, double* stan);

// Draws the 24 segments and the 15 station ticks with their numbers in the current colour, line
// style and text style; a segment or station that the layout lacks is not drawn.
void grafika(const double* line, const double* stan);

// Moves the train ring from station `l` to station `v` and repaints the track; returns `v`.
int zakruz(int v, const double* line, const double* stan, int l);

}  // namespace velkor
