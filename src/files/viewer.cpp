// The timetable viewer ('p' in the file menu): a timetable as a table on the text screen, page by
// page.
#include "files/files.h"
#include "platform/pc.h"
#include "shell/shell.h"
#include "timetable/timetable.h"

namespace velkor {

namespace {

// The prompt under the table, two rows below row `i`: the line end moves one row down from the
// row after it.
void press_any_key(int i) {
    pc::gotoxy(1, i + 1);
    pc::cprintf("\nTlac hociaku klavesu..");
    pc::getch();
}

}  // namespace

void viewer(char* s) {
    pc::FILE* f = open_named(s, 11, "r+");
    if (f == nullptr) {
        missing_file();
        return;
    }
    pc::restorecrtmode();
    pc::clrscr();
    pc::textcolor(pc::YELLOW);
    pc::printf("                         Subor %s :", s);
    pc::printf("\n\n\nSmer :             Rychlost :           Caka :         Stanica :");

    int i = 4;  // the text row of the record being shown
    for (;;) {
        i = i + 1;
        if (i == 22) {
            press_any_key(i);
            pc::clrscr();
            i = 1;
        }
        pc::gotoxy(1, i);
        // The end of the file reads as the end record, so a file cut short ends like a whole one.
        int c = read_direction(f);
        if (c == 'p') pc::cprintf("pravo");
        if (c == 'l') pc::cprintf("lavo");
        if (c == 's') pc::cprintf("stop");
        if (c == 'k') {
            pc::cprintf("Konec");
            break;
        }
        if (c == 's') {
            pc::gotoxy(40, i);
            read_speed(f, c);
            int m = read_wait(f, 0);
            pc::cprintf(" %d sek. ", m);
            read_station(f, m);
        } else {
            pc::gotoxy(20, i);
            int r = read_speed(f, 0);
            if (r == 'r') pc::cprintf("rychlo");
            if (r == 'p') pc::cprintf("pomaly");
            // The wait and the station go into one value: the wait is not shown.
            int m = read_wait(f, 0);
            m = read_station(f, m);
            pc::gotoxy(60, i);
            pc::cprintf("%d", m);
        }
    }
    pc::fclose(f);
    press_any_key(i);
}

}  // namespace velkor
