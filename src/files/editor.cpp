// The timetable editor ('o' in the file menu): a new timetable entered step by step on the track
// screen, every choice written to the file as soon as it is made.
#include "files/files.h"
#include "platform/dos_keys.h"
#include "platform/pc.h"
#include "shell/shell.h"
#include "timetable/timetable.h"
#include "track/track.h"

namespace velkor {

namespace {

constexpr int ENTER = pc::dos_keys::ENTER;

// The row marker: "->", 50 blanks, "<-".
constexpr const char* MARKER = "->                                                  <-";

// The help texts at the right of the track take their y from the screen's width.
int help_y(double y) {
    return static_cast<int>(pc::getmaxx() * y / 480);
}

// A message at (20, y) in the prompt's style, for 2000 ms.
void message(double y, const char* text) {
    pc::settextstyle(pc::TRIPLEX_FONT, pc::HORIZ_DIR, 4);
    pc::setcolor(pc::LIGHTGREEN);
    pc::outtextxy(scale_x(20), scale_y(y), text);
    pc::delay(2000);
}

// On the prompt screen: the file cannot be made.
void cannot_create() {
    message(250, "SUBOR SA NEDA VYTVORIT!");
}

// On the track screen, in the free band between the track and the list of steps: a field could
// not be written (a full disk); the file ends where the writing stopped.
void cannot_write() {
    message(285, "SUBOR SA NEDA ZAPISAT!");
}

// Adjusts a value with ',' and '.' between `lo` and `hi`, from 10, until Enter; the value stays
// on the screen in white at (x, y).
int adjust(int x, int y, int lo, int hi) {
    int m = 10;
    for (;;) {
        pc::setcolor(pc::WHITE);
        gprintf(x, y, m);
        int k = input(',', '.', ENTER, ENTER, ENTER, ENTER, ENTER);
        if (k == ENTER) return m;
        if (k == ',' && m > lo) {
            pc::setcolor(pc::BLACK);
            gprintf(x, y, m);
            m = m - 1;
        }
        if (k == '.' && m < hi) {
            pc::setcolor(pc::BLACK);
            gprintf(x, y, m);
            m = m + 1;
        }
    }
}

// A station the layout has: what it lacks (a layout given by the person may have fewer) is not
// offered.
bool offered(int k, const double* stan) {
    return k >= 0 && k < STATIONS && stan[3 * k + 3] != NONE;
}

// The next station the layout has from `m` on, one at a time in the direction `step` (+1 or -1),
// or `m` itself when there is none that way.
int next_station(int m, int step, const double* stan) {
    for (int k = m + step; k >= 0 && k < STATIONS; k += step)
        if (offered(k, stan)) return k;
    return m;
}

// The station of a moving step: adjusted as any value, from 10, with ',' and '.' between 0 and
// 14, but only over the stations the layout has. When it lacks 10 the adjustment starts at the
// nearest one below it (else above it); a layout without any station offers them all.
int adjust_station(int x, int y, const double* stan) {
    bool any = false;
    for (int k = 0; k < STATIONS; k++) any = any || offered(k, stan);
    if (!any) return adjust(x, y, 0, 14);
    int m = 10;
    if (!offered(m, stan)) m = next_station(m, -1, stan);
    if (!offered(m, stan)) m = next_station(m, 1, stan);
    for (;;) {
        pc::setcolor(pc::WHITE);
        gprintf(x, y, m);
        int k = input(',', '.', ENTER, ENTER, ENTER, ENTER, ENTER);
        if (k == ENTER) return m;
        int next = next_station(m, k == ',' ? -1 : 1, stan);
        if (next != m) {
            pc::setcolor(pc::BLACK);
            gprintf(x, y, m);
            m = next;
        }
    }
}

// One finished step of the list, from its four entries of the step buffer, at row offset `d`.
void draw_step(const short* step, int x0, int y0, int d) {
    if (step[0] == 'l') pc::outtextxy(x0, y0 + d, "lavo  <-");
    if (step[0] == 'p') pc::outtextxy(x0, y0 + d, "pravo ->");
    if (step[0] == 's') {
        pc::outtextxy(x0, y0 + d, "stop");
        gprintf(x0 + 240, y0 + d, step[2]);
    } else {
        if (step[1] == 'p') pc::outtextxy(x0 + 120, y0 + d, "pomaly");
        if (step[1] == 'r') pc::outtextxy(x0 + 120, y0 + d, "rychlo");
        gprintf(x0 + 360, y0 + d, step[3]);
    }
}

void track_screen(const char* s, int* graphdriver, int* graphmode, const double* line, const double* stan) {
    pc::initgraph(graphdriver, graphmode, "");
    pc::setbkcolor(pc::BLUE);
    pc::setcolor(pc::YELLOW);
    pc::setlinestyle(pc::SOLID_LINE, 3, pc::THICK_WIDTH);
    grafika(line, stan);

    pc::setcolor(pc::LIGHTGREEN);
    pc::delay(300);
    pc::outtextxy(pc::getmaxx() / 2 - 78, 3, "Vytvorenie suborov..");
    struct Help {
        double x, y;
        const char* text;
    };
    const Help help[] = {
        {450, 50, "      Vtvorenie"},
        {450, 60, "suboru : "},
        {520, 60, s},
        {450, 80, "Smer :     'p'-pravo  "},
        {450, 90, "           'l'-lavo   "},
        {450, 100, "           's'-stop   "},
        {450, 110, "           'k'-konec  "},
        {450, 125, "Rychlost : 'p'-pomaly "},
        {450, 135, "           'r'-rychlo "},
        {450, 150, "Stop    (zmenit '<'-'>'"},
        {450, 160, "               /enter)"},
        {450, 175, "Stanica (zmenit '<'-'>'"},
        {450, 185, "               /enter)"},
    };
    for (const Help& h : help) {
        pc::delay(300);
        pc::outtextxy(scale_x(h.x), help_y(h.y), h.text);
    }
    pc::delay(500);
    pc::outtextxy(scale_x(50), scale_y(330), "Smer :        Rychlost :    Caka :        Stanica :");
    pc::setcolor(pc::WHITE);
}

}  // namespace

void editor(char* s, int* graphdriver, int* graphmode, const double* line, const double* stan) {
    if (ask_name(s, 10) == 0) {  // a word too long for the name buffer, or one with a folder
        cannot_create();
        return;
    }
    int z = 'a';  // the answer to the overwrite question; 'a' for a new file
    int asked = 0;
    pc::FILE* f = pc::fopen(s, "r+");
    if (f != nullptr) {
        pc::fclose(f);
        pc::outtextxy(scale_x(20), scale_y(250), "TENTO SUBOR UZ EXISTUJE!");
        pc::outtextxy(scale_x(120), scale_y(350), "CHCES PREPISAT ?  A/N");
        asked = 1;
        z = input('a', 'a', 'a', 'n', 'n', 'n', 'n');
        if (z == 'n') return;  // the file stays as it is
    }
    f = pc::fopen(s, "w+");
    if (f == nullptr) {  // a name the system refuses, a directory, a place that may not be written
        if (asked) {     // the message takes the question's place
            pc::setcolor(pc::BLACK);
            pc::outtextxy(scale_x(20), scale_y(250), "TENTO SUBOR UZ EXISTUJE!");
            pc::outtextxy(scale_x(120), scale_y(350), "CHCES PREPISAT ?  A/N");
        }
        cannot_create();
        return;
    }

    track_screen(s, graphdriver, graphmode, line, stan);
    const int x0 = scale_x(50);
    const int y0 = scale_y(330);

    // The steps on the list, four entries each from entry 1: direction, speed, wait, station for a
    // moving step; 's', 's', the wait twice for a stop. At most six steps, then the end key.
    short ch[27] = {};
    signed char op = 1;  // the next free entry
    int d = 0;           // the current row's offset below the header
    int station = 0;     // the station of the latest moving step; a stop before any carries 0
    int lost = 0;        // a field could not be written: the editing ends there
    for (;;) {
        d = d + 10;
        pc::setcolor(pc::BLACK);
        pc::outtextxy(x0 - 20, static_cast<int>(pc::getmaxy() * (2.0 / 3.0) + d), MARKER);
        pc::setcolor(pc::LIGHTGREEN);
        pc::outtextxy(x0 - 20, y0 + d, MARKER);
        pc::setcolor(pc::WHITE);

        int c = input('l', 'l', 'p', 'p', 's', 'k', 'k');
        ch[op] = static_cast<short>(c);
        op = static_cast<signed char>(op + 1);
        if (write_char_field(f, c) < 0) {
            lost = 1;
            break;
        }
        if (c == 'k') {
            pc::outtextxy(x0, y0 + d, "konec");
            break;
        }
        if (c == 's') {
            pc::outtextxy(x0, y0 + d, "stop");
            ch[op] = 's';
            op = static_cast<signed char>(op + 1);
            if (write_char_field(f, 's') < 0) {
                lost = 1;
                break;
            }
            int m = adjust(x0 + 240, y0 + d, 1, 32000);
            ch[op] = static_cast<short>(m);
            ch[op + 1] = static_cast<short>(m);
            op = static_cast<signed char>(op + 2);
            if (write_number_field(f, m) < 0 || write_station_field(f, station) < 0) {
                lost = 1;
                break;
            }
        } else {
            pc::outtextxy(x0, y0 + d, c == 'l' ? "lavo  <-" : "pravo ->");
            int r = input('p', 'p', 'p', 'p', 'r', 'r', 'r');
            ch[op] = static_cast<short>(r);
            op = static_cast<signed char>(op + 1);
            pc::outtextxy(x0 + 120, y0 + d, r == 'p' ? "pomaly" : "rychlo");
            if (write_char_field(f, r) < 0 || write_number_field(f, 0) < 0) {
                lost = 1;
                break;
            }
            int m = adjust_station(x0 + 360, y0 + d, stan);
            ch[op] = 0;
            ch[op + 1] = static_cast<short>(m);
            op = static_cast<signed char>(op + 2);
            if (write_station_field(f, m) < 0) {
                lost = 1;
                break;
            }
            station = m;
        }
        if (d > 50) {
            // The sixth row is full: the oldest step scrolls away and the rest move up a row.
            pc::setcolor(pc::BLACK);
            for (int k = 0; k < 6; k++) draw_step(&ch[1 + 4 * k], x0, y0, 10 + 10 * k);
            for (int e = 1; e <= 20; e++) ch[e] = ch[e + 4];
            pc::setcolor(pc::WHITE);
            for (int k = 0; k < 5; k++) draw_step(&ch[1 + 4 * k], x0, y0, 10 + 10 * k);
            d = 50;
            op = 21;
        }
    }
    // The close writes out what the stream still held: a failure there loses the end as well.
    if (pc::fclose(f) != 0) lost = 1;
    if (lost) cannot_write();
}

}  // namespace velkor
