// Drawing the layout: the segments, then each station's tick across the track with its number.
// Every point lies 10 device pixels below its scaled position. A segment or a station that the
// layout lacks (its entries NONE) is left out; the numbers stay the stations' own.
#include "shell/shell.h"
#include "track/track.h"

namespace velkor {

void grafika(const double* line, const double* stan) {
    double xx = pc::getmaxx();
    double yy = pc::getmaxy();
    int n = 0;

    for (int a = 1; a < 97; a += 4) {
        if (line[a] == NONE) continue;
        pc::moveto(static_cast<int>(line[a] * xx), static_cast<int>(line[a + 1] * yy + 10));
        pc::lineto(static_cast<int>(line[a + 2] * xx), static_cast<int>(line[a + 3] * yy + 10));
    }

    for (int a = 1; a < 46; a += 3, n++) {
        if (stan[a + 2] == NONE) continue;
        double x = stan[a] * xx;
        double y = stan[a + 1] * yy;
        pc::moveto(static_cast<int>(x), static_cast<int>(y + 10));
        if (stan[a + 2] == 1.0) {
            // On a horizontal track: a vertical tick, the number below it.
            pc::lineto(static_cast<int>(x), static_cast<int>(y + 4));
            gprintf(static_cast<int>(x), static_cast<int>(y + 13), n);
        } else {
            // On a vertical track: a horizontal tick, the number to its right.
            pc::lineto(static_cast<int>(x + 6), static_cast<int>(y + 10));
            gprintf(static_cast<int>(x + 9), static_cast<int>(y + 6), n);
        }
    }
}

}  // namespace velkor
