// The program's entry: the layout tables, the title screen, the main menu loop with its colour
// cycle, and the title screen once more on the way out.
#include "files/files.h"
#include "manual/manual.h"
#include "platform/dos_keys.h"
#include "shell/shell.h"
#include "timetable/timetable.h"
#include "track/track.h"

namespace velkor {

namespace {

constexpr int ESC = pc::dos_keys::ESC;

constexpr MenuLine MENU[MENU_LINES] = {
    {50, 50, "GAME                'g' "}, {50, 120, "RUCNE OVLADANIE    'r' "},
    {50, 190, "PRACE SO SUBORMI   'p "},  {50, 260, "QUIT to DOS        'ESC' "},
    {50, 350, "VYBER SI :          "},
};

}  // namespace

void colour_cycle(const MenuLine* lines) {
    int eri = 0;
    do {
        eri++;
        if (eri == 10) {
            eri = 1;
        }
        int color = eri;
        for (int i = 0; i < MENU_LINES; i++) {
            pc::setcolor(color);
            color++;
            pc::delay(150);
            pc::outtextxy(scale_x(lines[i].x), scale_y(lines[i].y), lines[i].text);
        }
    } while (!pc::kbhit());
}

int main() {
    int graphdriver = pc::DETECT;
    int graphmode = 0;  // filled in by the first initialisation
    double line[LINE_SIZE] = {};
    double stan[STAN_SIZE] = {};
    char s[NAME_SIZE] = {};

    data(line, stan);
    pc::initgraph(&graphdriver, &graphmode, "");
    talvik();

    int kkonec = 0;
    do {
        kkonec = 0;
        pc::initgraph(&graphdriver, &graphmode, "");
        pc::settextstyle(pc::TRIPLEX_FONT, pc::HORIZ_DIR, 5);
        pc::setbkcolor(pc::BLACK);
        colour_cycle(MENU);

        pc::delay(1000);
        int choice = input('g', 'r', 'p', ESC, ESC, ESC, ESC);
        switch (choice) {
            case 'g':
                automatic_run(s, line, stan);
                break;
            case 'r':
                manual_control(line, stan);
                break;
            case 'p':
                file_menu(s, &graphdriver, &graphmode, line, stan);
                break;
            default:
                pc::setcolor(pc::MAGENTA);
                pc::outtextxy(scale_x(50), scale_y(400), "Opravdu chces koncit? (a/n)");
                kkonec = input('a', 'a', 'a', 'a', 'n', 'n', 'n');
                break;
        }
    } while (kkonec != 'a');

    talvik();
    pc::closegraph();
    return 0;
}

}  // namespace velkor
