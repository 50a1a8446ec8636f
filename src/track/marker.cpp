// The ring that marks the train's station on the automatic run's track screen.
#include "platform/pc.h"
#include "track/track.h"

namespace velkor {

namespace {

constexpr int RING_RADIUS = 5;

// The ring at station k, centred on the middle of its tick; a number that names no station of the
// layout draws nothing.
void ring(int k, const double* stan, int xx, int yy) {
    if (k < 0 || k >= STATIONS || stan[3 * k + 3] == NONE) {
        return;
    }
    int s = 3 * k + 1;
    double x = stan[s] * xx;
    double y = stan[s + 1] * yy;
    if (stan[s + 2] == 1.0) {
        pc::circle(static_cast<int>(x), static_cast<int>(y + 7), RING_RADIUS);
    } else {
        pc::circle(static_cast<int>(x + 3), static_cast<int>(y + 10), RING_RADIUS);
    }
}

}  // namespace

int zakruz(int v, const double* line, const double* stan, int l) {
    int xx = pc::getmaxx();
    int yy = pc::getmaxy();

    pc::setlinestyle(pc::SOLID_LINE, 3, pc::THICK_WIDTH);
    pc::setcolor(pc::BLACK);
    ring(l, stan, xx, yy);

    pc::setlinestyle(pc::SOLID_LINE, 3, pc::THICK_WIDTH);
    pc::setcolor(pc::BLUE);
    ring(v, stan, xx, yy);

    // The track, its ticks and numbers over the new ring, and back where the old one was erased.
    pc::setlinestyle(pc::SOLID_LINE, 3, pc::THICK_WIDTH);
    pc::setbkcolor(pc::GREEN);
    pc::setcolor(pc::RED);
    grafika(line, stan);
    return v;
}

}  // namespace velkor
