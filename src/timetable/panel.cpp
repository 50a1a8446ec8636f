// The progress panel below the track: the step before the current one, the current step in magenta
// between two arrows, and the four steps after it. It keeps no copy of the timetable: each call
// reads the open file again from its start, wipes the rows of the previous call by drawing them
// again in the background colour, draws the new rows, and leaves the file where the run had it.
#include "shell/shell.h"
#include "timetable/timetable.h"

namespace velkor {

namespace {

constexpr const char HEADER[] = "Smer :        Rychlost :    Caka :        Stanica :";
constexpr const char ARROWS[] = "->                                                  <-";
static_assert(sizeof HEADER - 1 == 51 && sizeof ARROWS - 1 == 54);

// Column offsets from the panel's left edge, in pixels.
constexpr double SPEED_COLUMN = 120.0;
constexpr double WAIT_COLUMN = 240.0;
constexpr double STATION_COLUMN = 360.0;

constexpr int LAST_ROW_OFFSET = 60;     // row 6
constexpr int CURRENT_ROW_OFFSET = 20;  // row 2

// What a number read gives when the file holds no number there (below any 16-bit value): the
// panel then shows nothing in that column.
constexpr int NO_NUMBER = -100000;

// Skips one record; returns its direction ('k' for the end record, and at the end of the file).
int skip_record(pc::FILE* f) {
    int c = read_direction(f);
    read_speed(f, c);
    read_wait(f, NO_NUMBER);
    read_station(f, NO_NUMBER);
    return c;
}

void draw_number(int x, int y, int n) {
    if (n != NO_NUMBER) gprintf(x, y, n);
}

// Reads one record and draws it as the row at `y`; returns the last character read (the
// direction of the end record, the speed of any other record).
int draw_row(pc::FILE* f, double m, int y) {
    int x = static_cast<int>(m);
    int c = read_direction(f);
    if (c == 'k') {
        pc::outtextxy(x, y, "konec");
        return c;
    }
    if (c == 'l') pc::outtextxy(x, y, "lavo  <-");
    if (c == 'p') pc::outtextxy(x, y, "pravo ->");
    if (c == 's') {
        pc::outtextxy(x, y, "stop");
        c = read_speed(f, c);
        draw_number(static_cast<int>(m + WAIT_COLUMN), y, read_wait(f, NO_NUMBER));
        read_station(f, NO_NUMBER);
        return c;
    }
    c = read_speed(f, c);
    pc::outtextxy(static_cast<int>(m + SPEED_COLUMN), y, c == 'p' ? "pomaly" : "rychlo");
    read_wait(f, NO_NUMBER);
    draw_number(static_cast<int>(m + STATION_COLUMN), y, read_station(f, NO_NUMBER));
    return c;
}

}  // namespace

int prinfile(int a, int b, pc::FILE* f) {
    long l = pc::ftell(f);
    int t = b;
    int sz = 0;

    double m = pc::getmaxx() * 0.078125;
    double n = pc::getmaxy() * 0.6875;
    pc::outtextxy(static_cast<int>(m), static_cast<int>(n), HEADER);
    pc::outtextxy(static_cast<int>(m - 30), static_cast<int>(n + 20), ARROWS);

    // The erase pass runs in colour 0 over the rows of the previous call (from record b), the draw
    // pass in white over the rows of this one (from record a).
    pc::setcolor(pc::BLACK);
    for (int pass = 0; pass < 2; pass++) {
        if (pc::getcolor() == pc::WHITE) t = a;
        pc::rewind(f);
        // Skipping stops at the end record: a reader never reads past it, and past the end of the
        // file there is nothing more to skip.
        for (int i = 0; i < t - 1; i++)
            if (skip_record(f) == 'k') break;

        // Row 2 always shows record t; with t at 0 the row above it stays empty.
        int d = t == 0 ? 10 : 0;
        for (;;) {
            d += 10;
            if (d == CURRENT_ROW_OFFSET && pc::getcolor() == pc::WHITE) {
                sz = pc::getcolor();
                pc::setcolor(pc::MAGENTA);
            }
            int last = draw_row(f, m, static_cast<int>(n + d));
            if (d == CURRENT_ROW_OFFSET) pc::setcolor(sz);
            if (last == 'k' || d >= LAST_ROW_OFFSET) break;
        }
        pc::setcolor(pc::WHITE);
    }

    pc::fseek(f, l, pc::FROM_START);
    return a;
}

}  // namespace velkor
