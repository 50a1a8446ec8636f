// The keyboard helpers: a blocking read of one of a few offered keys, and a poll that never blocks.
#include "shell/shell.h"

namespace velkor {

int input(int k1, int k2, int k3, int k4, int k5, int k6, int k7) {
    for (;;) {
        int c = pc::getch();
        if (c == k1 || c == k2 || c == k3 || c == k4 || c == k5 || c == k6 || c == k7) {
            return c;
        }
        // A refused key: a short beep, then the next key of the type-ahead.
        pc::sound(500);
        pc::delay(100);
        pc::nosound();
    }
}

int keypressed() {
    if (pc::kbhit()) {
        return pc::getch();
    }
    return 0;
}

}  // namespace velkor
