// The layout in design units, as the track screen draws it: 24 segments (with the repeated diagonal
// and the two end bars) and the 15 stations' tick starting points. With `via_fractions`, every number
// goes through a fraction of the screen and back and comes out a hair off its whole value, as
// numbers scaled back from the track tables may.
#pragma once

#include "platform/parts/port_device.h"

namespace devices_test {

inline pc::SimLayout design_layout(bool via_fractions = false) {
    static const double segments[24][4] = {
        {50, 25, 375, 25},    {75, 50, 350, 50},    {75, 200, 325, 200},  {100, 225, 350, 225},
        {50, 250, 425, 250},  {25, 50, 25, 225},    {50, 75, 50, 175},    {350, 100, 350, 175},
        {375, 75, 375, 200},  {400, 50, 400, 225},  {25, 50, 50, 25},     {50, 75, 75, 50},
        {50, 175, 75, 200},   {25, 225, 50, 250},   {75, 250, 100, 225},  {325, 200, 375, 250},
        {375, 250, 400, 225}, {350, 225, 375, 200}, {325, 200, 350, 175}, {350, 225, 375, 200},
        {350, 50, 375, 75},   {375, 25, 400, 50},   {345, 100, 355, 100}, {425, 245, 425, 255},
    };
    static const double stations[15][3] = {
        {22, 220, 0},  {112, 253, 1}, {112, 228, 1}, {112, 203, 1}, {312, 253, 1},
        {312, 228, 1}, {312, 203, 1}, {112, 53, 1},  {312, 53, 1},  {312, 28, 1},
        {112, 28, 1},  {47, 80, 0},   {397, 220, 0}, {372, 195, 0}, {47, 170, 0},
    };
    const auto x = [via_fractions](double v) { return via_fractions ? v / 640.0 * 640.0 * (1 + 1e-15) : v; };
    const auto y = [via_fractions](double v) { return via_fractions ? v / 480.0 * 480.0 * (1 - 1e-15) : v; };
    pc::SimLayout layout;
    for (const auto& s : segments) layout.segments.push_back({x(s[0]), y(s[1]), x(s[2]), y(s[3])});
    for (const auto& s : stations) layout.stations.push_back({x(s[0]), y(s[1]), s[2] == 1.0});
    return layout;
}

}  // namespace devices_test
