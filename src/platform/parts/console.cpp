// The console: standard output on either screen, cprintf's direct writes, and the typed line.
#include "platform/parts/console.h"

namespace pc {

namespace {

constexpr int CONSOLE_COLOUR = 15;
constexpr int TYPED_MAX = 255;  // what one typed line may hold

}  // namespace

Console::Console(Graphics& graphics, TextScreen& text, const bool& graphics_shown)
    : graphics_(graphics), text_(text), graphics_shown_(graphics_shown) {}

void Console::home() {
    gcol_ = 0;
    grow_ = 0;
}

void Console::gputc(unsigned char c) {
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
        graphics_.scroll_up(CELL_H);
        grow_ = GRAPHICS_ROWS - 1;
    }
}

void Console::write(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (graphics_shown_) {
            gputc(c);
        } else {
            text_.teletype(c);
        }
    }
}

void Console::direct_write(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) text_.put(static_cast<unsigned char>(bytes[i]), text_attr_, false);
}

void Console::clrscr() {
    text_.clear(text_attr_);
}

void Console::textcolor(int colour) {
    // The foreground and the blink bit; the background stays.
    text_attr_ = static_cast<std::uint8_t>((text_attr_ & 0x70) | (colour & 0x8f));
}

void Console::gotoxy(int x, int y) {
    if (x < 1 || x > TEXT_COLS || y < 1 || y > TEXT_ROWS) return;  // as the console does: ignored
    text_.set_cursor(x - 1, y - 1);
}

void Console::echo_backspace() {
    if (graphics_shown_) {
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

int Console::read_word(char* dst, int width, const std::function<int()>& take_key) {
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
                write("\n", 1);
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
                write(&ch, 1);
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
