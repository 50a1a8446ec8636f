// The file menu ('p' at the main menu) and the file list.
#include "files/files.h"
#include "platform/pc.h"
#include "shell/shell.h"

namespace velkor {

namespace {

// One pass of the colour cycle over the five menu lines, 150 ms a line.
void draw_file_menu(int* color) {
    pc::setcolor(*color);
    *color = *color + 1;
    pc::delay(150);
    pc::outtextxy(scale_x(50), scale_y(50), "ZOZNAM SUBOROV       'z' ");
    pc::setcolor(*color);
    *color = *color + 1;
    pc::delay(150);
    pc::outtextxy(scale_x(50), scale_y(120), "OTVORENIE SUBOROV  'o' ");
    pc::setcolor(*color);
    *color = *color + 1;
    pc::delay(150);
    pc::outtextxy(scale_x(50), scale_y(190), "PREZERANIE SUBOROV 'p ");
    pc::setcolor(*color);
    *color = *color + 1;
    pc::delay(150);
    pc::outtextxy(scale_x(50), scale_y(260), "QUIT to MENU       'ESC' ");
    pc::setcolor(*color);
    *color = *color + 1;
    pc::delay(150);
    pc::outtextxy(scale_x(50), scale_y(350), "VYBER SI :          ");
}

}  // namespace

void file_menu(char* s, int* graphdriver, int* graphmode, const double* line, const double* stan) {
    int v = 0;
    do {
        pc::setgraphmode(pc::VGAHI);
        pc::settextstyle(pc::TRIPLEX_FONT, pc::HORIZ_DIR, 5);
        pc::setbkcolor(pc::BLACK);
        int color = 0;
        int eri = 0;
        do {
            eri = eri + 1;
            if (eri == 10) eri = 1;
            color = eri;
            draw_file_menu(&color);
        } while (!pc::kbhit());
        pc::delay(1000);
        v = input('z', 'o', 'p', 27, 27, 27, 27);
        pc::printf("%c\n", v);
        if (v == 'z') file_list();
        if (v == 'o') editor(s, graphdriver, graphmode, line, stan);
        if (v == 'p') viewer(s);
    } while (v != 27);
}

void file_list() {
    pc::restorecrtmode();
    pc::printf("                      Zoznam suborov\n\n");
    if (pc::list_timetable_files() == 0) {
        // With no listing at all the screen would show the title and the prompt with nothing
        // between them; say why.
        pc::printf("Ziadny cestovny poriadok (*.dat) v tomto adresari.\n");
    }
    pc::printf("\nTlac hociaku klavesu..");
    pc::getch();
}

}  // namespace velkor
