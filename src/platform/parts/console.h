// The console: standard output, the direct console output of the text screen (cprintf, its text
// colour and cursor), and standard input read line by line with echo.
//
// In graphics mode what standard output writes (and the echo of what is typed) is drawn on the
// graphics screen in the 8 x 16 cells of the console font, 80 x 30 of them, white, with a cursor of
// its own; in text mode it goes to the text screen as the PC's teletype writes it: each character
// in the colours of the cell it lands in (the colours the screen was last cleared with), never in
// cprintf's text colour.
//
// The console writes into the machine's two screens and shows on the one that is shown; the keys
// it reads come from whoever calls read_word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/parts/screen.h"

namespace pc {

class Console {
public:
    // `graphics_shown` is the machine's own flag: true while the graphics screen is shown.
    Console(Graphics& graphics, TextScreen& text, const bool& graphics_shown);

    // Standard output.
    void write(const char* bytes, std::size_t n);
    // cprintf: in the text colour at the text screen's cursor, "\n" keeping the column.
    void direct_write(const char* bytes, std::size_t n);
    void clrscr();
    // The foreground and the blink bit; the background stays.
    void textcolor(int colour);
    // Column x, row y, both from 1; a place off the screen is ignored.
    void gotoxy(int x, int y);
    // A change of screen mode: the graphics console's cursor goes home.
    void home();

    // scanf("%Ns"): lines are read, each key taken from `take_key`, until one holds a word; its
    // first `width` characters are stored with a terminating zero and the rest of the line is
    // dropped. Returns 1.
    int read_word(char* dst, int width, const std::function<int()>& take_key);

private:
    void gputc(unsigned char c);
    void echo_backspace();

    Graphics& graphics_;
    TextScreen& text_;
    const bool& graphics_shown_;
    int gcol_ = 0;  // the graphics console's cursor
    int grow_ = 0;
    std::uint8_t text_attr_ = 0x07;
};

}  // namespace pc
