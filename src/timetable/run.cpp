// The automatic run ('g' at the main menu): the train driven through a timetable file, one record
// at a time, with the progress panel below the track and the train's ring on it.
#include "platform/dos_keys.h"
#include "platform/pc.h"
#include "port/port.h"
#include "shell/shell.h"
#include "timetable/timetable.h"
#include "track/track.h"

namespace velkor {

namespace {

// The keys that stop the train during the run, the pause and the quit question: met the moment they
// are typed, however long the run takes to come to its next key poll.
constexpr int STOP_KEYS[] = {'p', pc::dos_keys::ESC};

// The track screen in red on green, its heading and the side panel with the file's name.
void run_screen(const char* s, const double* line, const double* stan) {
    pc::setgraphmode(pc::VGAHI);
    pc::setlinestyle(pc::SOLID_LINE, 1, pc::THICK_WIDTH);
    pc::setbkcolor(pc::GREEN);
    pc::setcolor(pc::RED);
    grafika(line, stan);
    pc::delay(500);

    pc::setcolor(pc::BROWN);
    pc::settextstyle(pc::SMALL_FONT, pc::HORIZ_DIR, 1);
    pc::outtextxy(pc::getmaxx() / 2 - 64, 3, "Riadenie drahy..");

    pc::delay(300);
    pc::outtextxy(frac_w(430.0 / 640), frac_w(50.0 / 480), "      Riadenie ");
    pc::delay(300);
    pc::outtextxy(frac_w(430.0 / 640), frac_w(60.0 / 480), "zo suborom : ");
    pc::delay(300);
    pc::outtextxy(frac_w(530.0 / 640), frac_w(60.0 / 480), s);
    pc::delay(300);
    pc::outtextxy(frac_w(430.0 / 640), frac_w(70.0 / 480), "    (p-pausa,");
    pc::delay(300);
    pc::outtextxy(frac_w(430.0 / 640), frac_w(80.0 / 480), "  k-konec, c-krok)");
}

}  // namespace

void automatic_run(char* s, const double* line, const double* stan) {
    int c = 0;
    int v = 0;  // a record whose station cannot be read goes on with the station before it
    int ubu = -1;
    int bub = 0;
    int l = 0;
    int konec = 0;

    pc::FILE* f = open_named(s, 9, "r");
    if (f == nullptr) {
        missing_file();
        return;
    }

    pc::stop_keys(STOP_KEYS, 2);
    run_screen(s, line, stan);
    // Starting a run is the person's own act: a train stopped for a fault may move again.
    person_acts();

    for (;;) {
        pc::delay(300);
        int m = 0;
        c = read_direction(f);
        if (c != 'k') {
            int direction = c;
            c = read_speed(f, c);
            m = read_wait(f, m);
            v = read_station(f, v);
            send_command(record_command(direction, c, v));

            ubu += 1;
            bub = prinfile(ubu, bub, f);
            konec = step_wait(m, v, line, stan, &l);
            l = zakruz(v, line, stan, l);
        }
        // The speed shares the variable with the direction: a 'k' in either ends the run.
        if (c == 'k' || konec == 'a') break;
    }
    pc::stop_keys(nullptr, 0);

    ubu += 1;
    bub = prinfile(ubu, bub, f);
    if (konec != 'a') {
        all_stop();
        pc::outtextxy(frac_w(210.0 / 640), frac_h(400.0 / 480), "Tlac hociaku klavesu..");
        pc::getch();
    }
    pc::closegraph();
    pc::fclose(f);
    all_stop();
}

}  // namespace velkor
