// The console: standard output and the line-by-line standard input with echo, and the direct
// console output of the text screen.
//
// In graphics mode what standard output writes (and the echo of what is typed) is drawn on the
// graphics screen in the 8 x 16 cells of the console font, 80 x 30 of them, white; in text mode it
// goes to the text screen as the PC's teletype writes it: each character in the colours of the cell
// it lands in (the colours the screen was last cleared with), never in cprintf's text colour.
#include <cstring>

#include "platform/machine.h"

namespace pc {

namespace {

constexpr int CONSOLE_COLOUR = 15;
constexpr int TYPED_MAX = 255;  // what one typed line may hold

}  // namespace

void Machine::gscroll() {
    for (int y = 0; y < SCREEN_H; y++) {
        for (int x = 0; x < SCREEN_W; x++) {
            graphics_.put_pixel(x, y, y + CELL_H < SCREEN_H ? graphics_.pixel(x, y + CELL_H) : 0);
        }
    }
}

void Machine::gputc(unsigned char c) {
    switch (c) {
        case '\n':
            gcol_ = 0;
            grow_++;
            break;
        case '\r':
            gcol_ = 0;
            break;
        case '\b':
            if (gcol_ > 0) gcol_--;
            break;
        case '\a':
            break;
        default:
            graphics_.draw_cell(gcol_, grow_, c, CONSOLE_COLOUR);
            if (++gcol_ >= TEXT_COLS) {
                gcol_ = 0;
                grow_++;
            }
    }
    if (grow_ >= GRAPHICS_ROWS) {
        gscroll();
        grow_ = GRAPHICS_ROWS - 1;
    }
}

void Machine::console_write(const char* bytes, std::size_t n) {
    busy();
    for (std::size_t i = 0; i < n; i++) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (graphics_mode_) {
            gputc(c);
        } else {
            text_.teletype(c);
        }
    }
}

void Machine::direct_write(const char* bytes, std::size_t n) {
    busy();
    for (std::size_t i = 0; i < n; i++) text_.put(static_cast<unsigned char>(bytes[i]), text_attr_, false);
}

void Machine::clrscr() {
    busy();
    text_.clear(text_attr_);
}

void Machine::textcolor(int colour) {
    busy();
    // The foreground and the blink bit; the background stays.
    text_attr_ = static_cast<std::uint8_t>((text_attr_ & 0x70) | (colour & 0x8f));
}

void Machine::gotoxy(int x, int y) {
    busy();
    if (x < 1 || x > TEXT_COLS || y < 1 || y > TEXT_ROWS) return;  // as the console does: ignored
    text_.set_cursor(x - 1, y - 1);
}

void Machine::echo_backspace() {
    if (graphics_mode_) {
        if (gcol_ > 0) {
            gcol_--;
        } else if (grow_ > 0) {
            grow_--;
            gcol_ = TEXT_COLS - 1;
        }
        graphics_.draw_cell(gcol_, grow_, ' ', CONSOLE_COLOUR);
        return;
    }
    int col = text_.cursor_col();
    int row = text_.cursor_row();
    if (col > 0) {
        col--;
    } else if (row > 0) {
        row--;
        col = TEXT_COLS - 1;
    }
    text_.set_cursor(col, row);
    text_.teletype(' ');
    text_.set_cursor(col, row);
}

int Machine::read_word(char* dst, int width) {
    // Lines are read until one holds a word; the word's first `width` characters are stored and
    // the rest of the line is dropped.
    char line[TYPED_MAX + 1];
    for (;;) {
        int len = 0;
        for (;;) {
            const int c = take_key();
            if (c == 0) {
                take_key();  // an arrow or function key: its scan code goes too
                continue;
            }
            if (c == '\r') {
                console_write("\n", 1);
                break;
            }
            if (c == '\b') {
                if (len > 0) {
                    len--;
                    echo_backspace();
                }
                continue;
            }
            // A Tab (or another white-space control key) separates words as a blank does, and
            // shows as one; other control keys do nothing here.
            const bool blank = c == '\t' || c == '\v' || c == '\f';
            if ((c < ' ' && !blank) || c == 127 || c > 255) continue;
            if (len < TYPED_MAX) {
                line[len++] = static_cast<char>(c);
                const char ch = blank ? ' ' : static_cast<char>(c);
                console_write(&ch, 1);
            }
        }
        auto white = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f'; };
        int i = 0;
        while (i < len && white(line[i])) i++;
        if (i == len) continue;
        int n = 0;
        while (i < len && !white(line[i]) && n < width) dst[n++] = line[i++];
        dst[n] = '\0';
        return 1;
    }
}

}  // namespace pc
