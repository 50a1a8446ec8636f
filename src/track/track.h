// The track display: the layout tables, the drawing of the layout, and the ring that marks the train.
#pragma once

namespace velkor {

inline constexpr int LINE_SIZE = 97;  // 24 segments of four values, from element 1
inline constexpr int STAN_SIZE = 47;  // 15 stations of three values, from element 1
inline constexpr int STATIONS = 15;

// Fills elements 1..96 of `line` and 1..45 of `stan` with the layout, as fractions of the screen.
void data(double* line, double* stan);

// Draws the 24 segments and the 15 station ticks with their numbers in the current colour, line
// style and text style.
void grafika(const double* line, const double* stan);

// Moves the train ring from station `l` to station `v` and repaints the track; returns `v`.
int zakruz(int v, const double* line, const double* stan, int l);

}  // namespace velkor
