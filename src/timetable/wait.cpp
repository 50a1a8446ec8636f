// The wait that ends every step of a run, and the keys the user has meanwhile: 'p' pauses the train,
// 'c' ends the step, ESC asks whether to end the whole run.
#include "platform/dos_keys.h"
#include "port/port.h"
#include "shell/shell.h"
#include "timetable/timetable.h"
#include "track/track.h"

namespace velkor {

namespace {

constexpr int ESC = pc::dos_keys::ESC;
constexpr int STEP_KEY = 1;  // what key() gives for 'c'

// The two lines of a message in the current colour and text style.
void show(int x1, int y1, const char* first, int x2, int y2, const char* second) {
    pc::outtextxy(x1, y1, first);
    pc::outtextxy(x2, y2, second);
}

// Takes the message away by drawing it again in the background colour; drawing goes on in white.
void remove(int x1, int y1, const char* first, int x2, int y2, const char* second) {
    pc::setcolor(pc::BLACK);
    show(x1, y1, first, x2, y2, second);
    pc::setcolor(pc::WHITE);
}

// Where the countdown stands: in the wait column of the panel, on its first row.
int countdown_x() {
    return static_cast<int>(pc::getmaxx() * (50.0 / 640.0) + 240.0);
}
int countdown_y() {
    return static_cast<int>(pc::getmaxy() * (330.0 / 480.0) + 10.0);
}

// Counts down `m` seconds, one pass a second: the key poll, the marker, the figure with its tick.
int timed_wait(int m, int v, const double* line, const double* stan, int* l) {
    int konec = 0;
    do {
        konec = key();
        *l = zakruz(v, line, stan, *l);
        m -= 1;
        if (konec != 'a' && konec != STEP_KEY) {
            int x = countdown_x();
            int y = countdown_y();
            pc::setcolor(pc::BLACK);
            gprintf(x, y, m + 1);
            pc::setcolor(pc::WHITE);
            gprintf(x, y, m);
            pc::sound(400);
            pc::delay(50);
            pc::nosound();
            pc::delay(900);
            if (m == 0) {
                pc::setcolor(pc::BLACK);
                gprintf(x, y, 0);
                pc::setcolor(pc::WHITE);
            }
        }
    } while (m != 0 && konec != 'a' && konec != STEP_KEY);
    return konec;
}

// Watches the arrival bit, polling the keys between readings, until the train reports or the
// user steps on or quits.
int sensor_wait() {
    for (;;) {
        int konec = key();
        if (konec == 'a' || konec == STEP_KEY) return konec;
        if (arrived()) return konec;
    }
}

}  // namespace

int key() {
    int code = keypressed();
    if (code == 'p') {
        // The train stops while paused and gets back the very word it had.
        int j = read_back();
        all_stop();
        int x1 = scale_x(490), y1 = scale_y(150), x2 = scale_x(430), y2 = scale_y(160);
        show(x1, y1, "Pausa..", x2, y2, "Tlac hociaku klavesu..");
        pc::getch();
        remove(x1, y1, "Pausa..", x2, y2, "Tlac hociaku klavesu..");
        restore(j);
        return 0;
    }
    if (code == 'c') return STEP_KEY;
    if (code == ESC) {
        // The question is asked over a stopped train; only a refusal gives it its command back.
        int j = read_back();
        all_stop();
        int x = scale_x(455), y1 = scale_y(150), y2 = scale_y(160);
        show(x, y1, "Opravdu chces ", x, y2, " koncit (a/n) :");
        int answer = input('a', 'a', 'a', 'a', 'n', 'n', 'n');
        remove(x, y1, "Opravdu chces ", x, y2, " koncit (a/n) :");
        if (answer != 'a') restore(j);
        return answer;
    }
    return 0;
}

int step_wait(int m, int v, const double* line, const double* stan, int* l) {
    // Only a positive count can run down to 0; any other value waits for the sensor.
    if (m > 0) return timed_wait(m, v, line, stan, l);
    return sensor_wait();
}

}  // namespace velkor
