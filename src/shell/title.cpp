// The title screen: the product name over six credit lines, drawn again and again in shifting
// colours until a key is pressed.
#include "shell/shell.h"

namespace velkor {

namespace {

struct TitleText {
    const char* text;
    int size;  // 0: the size of the text before
    double x, y;
};

constexpr TitleText TEXTS[7] = {
    {"TALVIK", 10, 100, 50},
    {"VELKOR riadenie vlaku", 5, 50, 220},
    {"modelova zeleznica", 0, 250, 290},
    {"verzia 1.0", 2, 450, 360},
    {"vyrobca: VELKOR", 0, 450, 380},
    // Contact lines under a reserved example domain: no real address is shown.
    {"dielna@velkor.example", 0, 400, 400},
    {"velkor.example", 0, 450, 420},
};

}  // namespace

void talvik() {
    pc::setgraphmode(pc::VGAHI);
    pc::setbkcolor(pc::BLACK);
    int eri = 0;
    for (;;) {
        eri++;
        if (eri == 10) {
            eri = 1;
        }
        int color = eri;
        for (const TitleText& t : TEXTS) {
            pc::setcolor(color);
            color++;
            pc::delay(100);
            if (t.size != 0) {
                pc::settextstyle(pc::TRIPLEX_FONT, pc::HORIZ_DIR, t.size);
            }
            pc::outtextxy(scale_x(t.x), scale_y(t.y), t.text);
        }
        pc::delay(500);
        if (pc::kbhit()) {
            pc::getch();
            return;
        }
    }
}

}  // namespace velkor
