// The pc::layout_* routines: the layout installed at the start, item by item.
#include <cmath>

#include "platform/parts/given_layout.h"
#include "platform/pc.h"

namespace pc {

namespace {

const SimLayout* given = nullptr;

int whole(double design) {
    return static_cast<int>(std::lround(design));
}

}  // namespace

const SimLayout* install_layout(const SimLayout* layout) {
    const SimLayout* before = given;
    given = layout;
    return before;
}

int layout_given() {
    return given != nullptr;
}

int layout_segment(int k, int* x1, int* y1, int* x2, int* y2) {
    if (given == nullptr || k < 0 || k >= static_cast<int>(given->segments.size())) return 0;
    const SimLayout::Segment& s = given->segments[static_cast<std::size_t>(k)];
    *x1 = whole(s.x1), *y1 = whole(s.y1), *x2 = whole(s.x2), *y2 = whole(s.y2);
    return 1;
}

int layout_station(int k, int* x, int* y, int* horizontal) {
    if (given == nullptr || k < 0 || k >= static_cast<int>(given->stations.size())) return 0;
    const SimLayout::Station& s = given->stations[static_cast<std::size_t>(k)];
    if (!s.present) return 0;
    *x = whole(s.x), *y = whole(s.y), *horizontal = s.on_horizontal_track ? 1 : 0;
    return 1;
}

}  // namespace pc
