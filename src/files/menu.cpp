// The file menu ('p' at the main menu) and the file list.
#include "files/files.h"
#include "platform/dos_keys.h"
#include "platform/pc.h"
#include "shell/shell.h"

namespace velkor {

namespace {

constexpr int ESC = pc::dos_keys::ESC;

constexpr MenuLine FILE_MENU[MENU_LINES] = {
    {50, 50, "ZOZNAM SUBOROV       'z' "}, {50, 120, "OTVORENIE SUBOROV  'o' "},
    {50, 190, "PREZERANIE SUBOROV 'p "},   {50, 260, "QUIT to MENU       'ESC' "},
    {50, 350, "VYBER SI :          "},
};

}  // namespace

void file_menu(char* s, int* graphdriver, int* graphmode, const double* line, const double* stan) {
    int v = 0;
    do {
        pc::setgraphmode(pc::VGAHI);
        pc::settextstyle(pc::TRIPLEX_FONT, pc::HORIZ_DIR, 5);
        pc::setbkcolor(pc::BLACK);
        colour_cycle(FILE_MENU);
        pc::delay(1000);
        v = input('z', 'o', 'p', ESC, ESC, ESC, ESC);
        pc::printf("%c\n", v);
        if (v == 'z') file_list();
        if (v == 'o') editor(s, graphdriver, graphmode, line, stan);
        if (v == 'p') viewer(s);
    } while (v != ESC);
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
