// The layout a simulated train runs on, in design units of the 640 x 480 screen: the drawn track's
// segments and the stations' ticks, as the track's tables hold them (track/sim_layout.h reads
// them in). The simulated devices run the train on it and the monitor draws it. A layout file
// (--layout=FILE) is read into the same shape, and the program's tables are filled from it.
//
// Beside pc.h because both halves meet here: the program's tables say where the track is, the
// platform's simulated layout runs a train on it. The program's own routines never use it.
#pragma once

#include <vector>

namespace pc {

struct SimLayout {
    struct Segment {
        double x1, y1, x2, y2;
    };
    struct Station {
        double x, y;               // the tick's starting point
        bool on_horizontal_track;  // else on a vertical one
        bool present = true;       // false: the layout has no station of this number
    };
    std::vector<Segment> segments;
    std::vector<Station> stations;  // index = station number

    struct Point {
        double x, y;
    };
    // Where a station's tick meets its track, as the track's drawing places it: the tick starts 3
    // units beside its track, below a horizontal one, left of a vertical one.
    static Point on_track(const Station& s) {
        return s.on_horizontal_track ? Point{s.x, s.y - 3} : Point{s.x + 3, s.y};
    }
};

}  // namespace pc
