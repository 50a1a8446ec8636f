// The speed and direction panel of manual control: five bars side by side (fast left, slow left,
// stop, slow right, fast right), the chosen one green, and two rows of red words over them.
//
// The bars stand at fixed device pixels, unscaled. The words are two strings whose blanks put each
// word over its bar in the small font that manual control has chosen; the panel sets no text
// style of its own.
#include "manual/manual.h"
#include "platform/pc.h"

namespace velkor {

void kres(int kr) {
    // Grey fills over every bar first: they wipe out the bar that was lit before.
    pc::setfillstyle(pc::SOLID_FILL, pc::DARKGRAY);
    pc::bar(100, 350, 170, 390);
    pc::bar(200, 350, 270, 390);
    pc::bar(300, 350, 370, 390);
    pc::bar(400, 350, 470, 390);
    pc::bar(500, 350, 570, 390);
    pc::delay(500);

    pc::setfillstyle(pc::SOLID_FILL, pc::GREEN);
    pc::bar(kr, 350, kr + 70, 390);
    pc::delay(500);

    // The words last, so that they stand on top of the green bar.
    pc::setcolor(pc::RED);
    pc::outtextxy(103, 360, "RYCHLO       POMALY       STOP         POMALY      RYCHLO");
    pc::delay(500);
    pc::outtextxy(103, 370, "VLAVO        VLAVO        STOP         VPRAVO      VPRAVO");
    pc::setcolor(pc::YELLOW);
    pc::delay(500);
}

}  // namespace velkor
