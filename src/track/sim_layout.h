// The simulated layout made from the program's own track tables: the segments and stations that
// the track screen draws, back in design units, so that the simulated train runs on the track the
// screen shows. A segment the layout lacks is left out, a station it lacks is kept absent, so that
// the stations keep their numbers. Used where the machine is put together: the program's start and
// the fuzz targets.
#pragma once

#include <cmath>

#include "platform/layout.h"
#include "track/track.h"

namespace velkor {

inline pc::SimLayout sim_layout(const double* line, const double* stan) {
    pc::SimLayout layout;
    for (int k = 0; k < 24; k++) {
        const double* s = line + 4 * k + 1;
        if (s[0] == NONE) continue;
        layout.segments.push_back(
            {std::round(s[0] * 640), std::round(s[1] * 480), std::round(s[2] * 640), std::round(s[3] * 480)});
    }
    for (int k = 0; k < STATIONS; k++) {
        const double* s = stan + 3 * k + 1;
        if (s[2] == NONE)
            layout.stations.push_back({0, 0, false, false});
        else
            layout.stations.push_back({std::round(s[0] * 640), std::round(s[1] * 480), s[2] == 1.0});
    }
    return layout;
}

inline pc::SimLayout sim_layout() {
    double line[LINE_SIZE] = {};
    double stan[STAN_SIZE] = {};
    data(line, stan);
    return sim_layout(line, stan);
}

}  // namespace velkor
