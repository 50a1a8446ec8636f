// The application shell: the entry routine with the main menu, the keyboard helpers, the screen
// coordinates and text helpers, the title screen.
#pragma once

#include "platform/pc.h"

namespace velkor {

// The program's entry routine: title screen, main menu loop, title screen again. Returns 0.
int main();

// --- Keyboard helpers -------------------------------------------------------------------------

// Waits for one of the seven offered key codes and returns it; every other code is refused with a
// beep of 500 Hz for 100 ms.
int input(int k1, int k2, int k3, int k4, int k5, int k6, int k7);
// 0 when no key is waiting, else the waiting key code, now taken.
int keypressed();

// --- Screen coordinates and text helpers -------------------------------------------------------

int scale_x(double x);  // design X of 0..640 to a device x
int scale_y(double y);  // design Y of 0..480 to a device y
int frac_w(double f);   // a fraction of the width to a device coordinate
int frac_h(double f);   // a fraction of the height to a device coordinate

// Draws n in decimal with its top-left corner at (xloc, yloc) in the current colour and text style.
void gprintf(int xloc, int yloc, int n);

// The size of the file-name buffer `s` that the modes share.
inline constexpr int NAME_SIZE = 20;
// The longest word that fits in it with ".dat" and the terminating zero.
inline constexpr int NAME_MAX_TYPED = 15;

// The file-name prompt: graphics mode 2, "ZADAJ MENO SUBORU : " in light green on blue, `newlines`
// line ends on the console, one word read into `s` and ".dat" appended. Returns 1 when `s` holds a
// name that may be opened, 0 when the typed word was too long to fit or would name a file outside
// the working folder (it holds a '/'); then `s` holds an empty name.
int ask_name(char* s, int newlines);
// The prompt and the opening of the named file in `mode`; null when the name was refused or the
// file cannot be opened.
pc::FILE* open_named(char* s, int newlines, const char* mode);
// "TENTO SUBOR NEEXISTUJE!" on the prompt screen for 2000 ms.
void missing_file();

// --- Menus ----------------------------------------------------------------------------------------

// A line of a menu: its design position and its text.
struct MenuLine {
    double x, y;
    const char* text;
};
inline constexpr int MENU_LINES = 5;

// The menus' colour cycle: the five lines drawn over themselves, 150 ms a line, each pass one colour
// further on (the first pass in colours 1 to 5), until a key is waiting; the keyboard is looked at
// only after the fifth line. The key is left waiting.
void colour_cycle(const MenuLine* lines);

// --- Title screen ------------------------------------------------------------------------------

// The colour-cycling title screen, until a key is pressed (the key is taken).
void talvik();

}  // namespace velkor
