// Screen coordinates and the text helpers shared by every screen: the design space of 640 x 480
// turned into device pixels, numbers drawn as text, and the file-name prompt.
#include <charconv>
#include <cstring>

#include "shell/shell.h"

namespace velkor {

// Every conversion asks the graphics library for the current size, multiplies first, divides
// afterwards, and truncates toward zero.
int scale_x(double x) {
    return static_cast<int>(static_cast<double>(pc::getmaxx()) * x / 640.0);
}

int scale_y(double y) {
    return static_cast<int>(static_cast<double>(pc::getmaxy()) * y / 480.0);
}

int frac_w(double f) {
    return static_cast<int>(static_cast<double>(pc::getmaxx()) * f);
}

int frac_h(double f) {
    return static_cast<int>(static_cast<double>(pc::getmaxy()) * f);
}

void gprintf(int xloc, int yloc, int n) {
    // Room for any int: a sign, ten digits and the terminating zero.
    char text[12];
    auto result = std::to_chars(text, text + sizeof text - 1, n, 10);
    *result.ptr = '\0';
    pc::outtextxy(xloc, yloc, text);
}

int ask_name(char* s, int newlines) {
    pc::setgraphmode(pc::VGAHI);
    pc::settextstyle(pc::TRIPLEX_FONT, pc::HORIZ_DIR, 4);
    pc::setbkcolor(pc::BLUE);
    pc::setcolor(pc::LIGHTGREEN);
    pc::outtextxy(scale_x(50), scale_y(50), "ZADAJ MENO SUBORU : ");
    for (int i = 0; i < newlines; i++) {
        pc::printf("\n");
    }

    // The word is read whole (up to the buffer's size less one); one that leaves no room for
    // ".dat" names no file that could be opened.
    s[0] = '\0';
    if (pc::scanf("%19s", s) != 1) {
        s[0] = '\0';
        return 0;
    }
    if (std::strlen(s) > static_cast<std::size_t>(NAME_MAX_TYPED)) {
        s[0] = '\0';
        return 0;
    }
    // A timetable is a file of the folder the program works in. A word with a '/' would reach
    // one elsewhere ("../x", "/etc/x"; with direct port I/O the program runs as root), so it names
    // no file, as a word too long does.
    if (std::strchr(s, '/') != nullptr) {
        s[0] = '\0';
        return 0;
    }
    std::strcat(s, ".dat");
    return 1;
}

pc::FILE* open_named(char* s, int newlines, const char* mode) {
    if (!ask_name(s, newlines)) {
        return nullptr;
    }
    return pc::fopen(s, mode);
}

void missing_file() {
    pc::setcolor(pc::LIGHTGREEN);
    pc::outtextxy(scale_x(20), scale_y(250), "TENTO SUBOR NEEXISTUJE!");
    pc::delay(2000);
}

}  // namespace velkor
