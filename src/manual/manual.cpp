// Manual control: the train driven from the keyboard, fast or slow, left or right, or stopped.
//
// The mode remembers the last chosen command as three flags (st slow, sl left, ry run) and the bar
// of the panel to light (pa). Every accepted key sends its command at once and only then redraws
// the panel, so the train never waits for the two seconds the panel takes. The direction changes
// only while the train stands: running, the keys of the other direction are refused.
#include "manual/manual.h"

#include "platform/dos_keys.h"
#include "platform/pc.h"
#include "port/port.h"
#include "shell/shell.h"
#include "track/track.h"

namespace velkor {

namespace {

constexpr int KEY_SPACE = pc::dos_keys::SPACE;
constexpr int KEY_ESC = pc::dos_keys::ESC;
// The keys that stop the train here: met the moment they are typed, whatever waits before them.
constexpr int STOP_KEYS[] = {KEY_SPACE, KEY_ESC};

// The quit question over the key list. The train is stopped before the question is shown and stays
// stopped whatever the answer; the two lines are erased again in the background colour. Returns the
// answer, 'a' or 'n'.
int konec() {
    pc::setcolor(pc::RED);
    all_stop();
    pc::outtextxy(scale_x(455), scale_y(250), "Opravdu chces ");
    pc::outtextxy(scale_x(455), scale_y(260), " koncit (a/n) :");
    const int answer = input('a', 'a', 'a', 'a', 'n', 'n', 'n');
    pc::setcolor(pc::BLACK);
    pc::outtextxy(scale_x(455), scale_y(250), "Opravdu chces ");
    pc::outtextxy(scale_x(455), scale_y(260), " koncit (a/n) :");
    pc::setcolor(pc::WHITE);
    return answer;
}

}  // namespace

void manual_control(const double* line, const double* stan) {
    int st = 0;    // CMD_SLOW when slow
    int ry = 0;    // CMD_RUN when running
    int sl = 0;    // CMD_LEFT when left
    int pa = 300;  // the bar of the panel to light
    int answer = 0;

    pc::stop_keys(STOP_KEYS, 2);
    pc::setgraphmode(pc::VGAHI);
    pc::setbkcolor(pc::DARKGRAY);
    pc::setcolor(pc::YELLOW);
    pc::setlinestyle(pc::SOLID_LINE, 3, pc::THICK_WIDTH);
    grafika(line, stan);
    pc::delay(500);

    // The small font stays in force for the whole mode: the panel's words and the quit question
    // are drawn in it too.
    pc::setcolor(pc::LIGHTBLUE);
    pc::settextstyle(pc::SMALL_FONT, pc::HORIZ_DIR, 1);
    pc::outtextxy(pc::getmaxx() / 2 - 78, 3, "RUCNE  OVLADANIE....");
    pc::delay(300);

    // The key list; its rows, like its column, are taken from the screen's width.
    struct Row {
        const char* text;
        double y;
        unsigned wait;
    };
    constexpr Row rows[] = {
        {"Smer :                ", 80, 300},  {"   'z'-rychlo vlavo   ", 90, 300},
        {"   'x'-rychlo vpravo  ", 100, 300}, {"   '<'-pomaly vlavo  ", 110, 300},
        {"   '>'-pomaly vpravo  ", 125, 300}, {"   'SPACE'-stop            ", 150, 300},
        {"    ESC-vystup        ", 175, 600},
    };
    for (const Row& row : rows) {
        pc::outtextxy(frac_w(450.0 / 640), frac_w(row.y / 480), row.text);
        pc::delay(row.wait);
    }

    kres(pa);
    all_stop();

    do {
        int k = 0;
        if (ry == 0) {
            k = input('z', 'x', '.', ',', KEY_SPACE, KEY_ESC, KEY_ESC);
        } else if (sl == 0) {
            k = input('.', '.', 'x', KEY_SPACE, KEY_SPACE, KEY_ESC, KEY_ESC);
        } else {
            k = input('z', 'z', ',', KEY_SPACE, KEY_SPACE, KEY_ESC, KEY_ESC);
        }

        switch (k) {
            case 'z':
                st = 0, sl = CMD_LEFT, ry = CMD_RUN, pa = 100;
                break;
            case 'x':
                st = 0, sl = 0, ry = CMD_RUN, pa = 500;
                break;
            case ',':
                st = CMD_SLOW, sl = CMD_LEFT, ry = CMD_RUN, pa = 200;
                break;
            case '.':
                st = CMD_SLOW, sl = 0, ry = CMD_RUN, pa = 400;
                break;
            case KEY_SPACE:
                // Stop, keeping the direction and speed last chosen.
                ry = 0, pa = 300;
                break;
            default:
                break;
        }

        if (k == KEY_ESC) {
            // On 'n' nothing is sent: the train stays stopped while the panel still shows the last
            // command, and the keys of the last state stay the ones accepted.
            answer = konec();
        } else {
            // A key that drives the train is the person's own act: a train stopped for a fault
            // may move again.
            person_acts();
            send_command(manual_command(st, sl, ry));
            kres(pa);
        }
    } while (answer != 'a');

    all_stop();
    pc::stop_keys(nullptr, 0);
    pc::closegraph();
}

}  // namespace velkor
