// The pc:: routines of graphics, console, keyboard, time and speaker, on the installed machine.
// (The port's routines are in pc_port.cpp and the files' in pc_files.cpp, so that a test may
// stand in for one group alone.)
#include "platform/pc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/computer.h"
#include "platform/parts/format.h"

namespace pc {

namespace {

Computer& m() {
    return current_computer();
}

// The graphics screen, for a drawing call: the program is doing something.
Graphics& drawing() {
    Computer& machine = current_computer();
    machine.busy();
    return machine.graphics();
}

// The console, for a console call: the program is doing something.
Console& console() {
    Computer& machine = current_computer();
    machine.busy();
    return machine.console();
}

// Formats the whole text and hands it, up to a zero byte, to one of the console's writers:
// standard output or cprintf's direct screen write.
int write_formatted(void (Console::*write)(const char*, std::size_t), const char* fmt, va_list args) {
    std::string text;
    const int n = format_text(text, fmt, args);
    if (n < 0) return n;
    (console().*write)(text.c_str(), std::strlen(text.c_str()));
    current_computer().text_shown(text.c_str(), false);
    return n;
}

}  // namespace

// --- Graphics

void initgraph(int* graphdriver, int* graphmode, const char*) {
    m().initgraph(graphdriver, graphmode);
}
void setgraphmode(int mode) {
    m().setgraphmode(mode);
}
void restorecrtmode() {
    m().restorecrtmode();
}
void closegraph() {
    m().closegraph();
}
int getmaxx() {
    return SCREEN_W - 1;
}
int getmaxy() {
    return SCREEN_H - 1;
}

void setcolor(int colour) {
    drawing().setcolor(colour);
}
int getcolor() {
    return m().graphics().getcolor();
}
void setbkcolor(int colour) {
    drawing().setbkcolor(colour);
}
void setlinestyle(int linestyle, unsigned pattern, int thickness) {
    drawing().setlinestyle(linestyle, pattern, thickness);
}
void setfillstyle(int pattern, int colour) {
    drawing().setfillstyle(pattern, colour);
}
void settextstyle(int font, int direction, int charsize) {
    drawing().settextstyle(font, direction, charsize);
}
void outtextxy(int x, int y, const char* text) {
    Graphics& graphics = drawing();
    if (!text) return;
    graphics.outtextxy(x, y, text);
    m().text_shown(text, graphics.getcolor() == 0);
}
void moveto(int x, int y) {
    drawing().moveto(x, y);
}
void lineto(int x, int y) {
    drawing().lineto(x, y);
}
void circle(int x, int y, int radius) {
    drawing().circle(x, y, radius);
}
void bar(int left, int top, int right, int bottom) {
    drawing().bar(left, top, right, bottom);
}

// --- Console and keyboard

int getch() {
    return m().getch();
}
int kbhit() {
    return m().kbhit();
}
void stop_keys(const int* codes, int count) {
    m().set_stop_keys(codes, count);
}
void clrscr() {
    console().clrscr();
}
void textcolor(int colour) {
    console().textcolor(colour);
}
void gotoxy(int x, int y) {
    console().gotoxy(x, y);
}

int cprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = write_formatted(&Console::direct_write, fmt, args);
    va_end(args);
    return n;
}

int printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = write_formatted(&Console::write, fmt, args);
    va_end(args);
    return n;
}

int scanf(const char* fmt, ...) {
    // Only one bounded word, "%Ns", is taken (blanks around it in the format are allowed).
    const char* p = fmt;
    while (*p == ' ') p++;
    int width = 0;
    bool ok = *p == '%';
    if (ok) p++;
    while (ok && *p >= '0' && *p <= '9' && width < 100000) width = width * 10 + (*p++ - '0');
    ok = ok && width > 0 && *p == 's';
    if (ok) p++;
    while (ok && *p == ' ') p++;
    ok = ok && *p == '\0';
    if (!ok) {
        std::fprintf(stderr, "velkor: pc::scanf takes only a bounded word such as \"%%19s\", not \"%s\"\n",
                     fmt);
        return 0;
    }
    va_list args;
    va_start(args, fmt);
    char* dst = va_arg(args, char*);
    va_end(args);
    return m().read_word(dst, width);
}

// --- Time and the speaker

void delay(unsigned milliseconds) {
    m().delay(milliseconds);
}
void sound(unsigned frequency) {
    m().sound(frequency);
}
void nosound() {
    m().nosound();
}

}  // namespace pc
