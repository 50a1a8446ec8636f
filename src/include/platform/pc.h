// The PC the program runs on: graphics, console, keyboard, clock, speaker, printer port and files.
//
// This is the whole of the outside world as the program sees it. The program calls these routines
// by their qualified names (pc::outtextxy, pc::delay, pc::outport, ...) and includes nothing else
// that reaches the system. What stands behind them (an SDL window or a headless virtual machine, a
// real parallel port or a simulated layout) is chosen at start-up by src/main.cpp.
//
// No header of the C library's stdio is included here, so that the program's calls to pc::printf,
// pc::fopen and the like are never confused with the host's. The formatted routines are checked
// by the compiler as the C library's are: an argument that does not fit its conversion is a
// warning (an error under -Werror), not a wrong value at run time.
//
// This header, platform/lpt.h (the printer port's registers and bits), platform/dos_keys.h (the
// key codes) and platform/layout.h (the shape the simulated layout is read into from the track's
// tables) are all the program's include path holds of the platform: they live in an include folder
// of their own, src/include.
#pragma once

namespace pc {

// ---------------------------------------------------------------------------------------------
// Graphics: a 640 x 480 screen of colour indices 0..15.

enum Colour : int {
    BLACK = 0,
    BLUE = 1,
    GREEN = 2,
    CYAN = 3,
    RED = 4,
    MAGENTA = 5,
    BROWN = 6,
    LIGHTGRAY = 7,
    DARKGRAY = 8,
    LIGHTBLUE = 9,
    LIGHTGREEN = 10,
    LIGHTCYAN = 11,
    LIGHTRED = 12,
    LIGHTMAGENTA = 13,
    YELLOW = 14,
    WHITE = 15,
};

inline constexpr int DETECT = 0;  // graphics driver: detect the adapter
inline constexpr int VGA = 9;     // the driver that detection finds
inline constexpr int VGAHI = 2;   // its 640 x 480, 16-colour mode

inline constexpr int SOLID_LINE = 0;
inline constexpr int NORM_WIDTH = 1;
inline constexpr int THICK_WIDTH = 3;

inline constexpr int EMPTY_FILL = 0;
inline constexpr int SOLID_FILL = 1;

inline constexpr int DEFAULT_FONT = 0;  // 8 x 8 bitmap font
inline constexpr int TRIPLEX_FONT = 1;  // stroked
inline constexpr int SMALL_FONT = 2;    // stroked
inline constexpr int HORIZ_DIR = 0;

// Opens graphics. With *graphdriver == DETECT the adapter is detected and *graphdriver and
// *graphmode are filled in (VGA, VGAHI). Every call starts afresh: the screen is cleared and every
// drawing setting returns to its default. The driver path is accepted and not used.
void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver);
// Enters a graphics mode (only VGAHI exists): clears the screen and restores every default.
void setgraphmode(int mode);
// Back to the text screen that was there before graphics; the text screen is cleared.
void restorecrtmode();
// Closes graphics: the text screen is shown again.
void closegraph();

int getmaxx();  // 639
int getmaxy();  // 479

void setcolor(int colour);
int getcolor();
// Colour 0 shows this colour, on pixels already drawn in colour 0 too.
void setbkcolor(int colour);
void setlinestyle(int linestyle, unsigned pattern, int thickness);
void setfillstyle(int pattern, int colour);
void settextstyle(int font, int direction, int charsize);

// Draws text with its top-left corner at (x, y) in the current colour and text style.
void outtextxy(int x, int y, const char* text);
void moveto(int x, int y);
// Draws a line from the current position in the current colour and line thickness, and moves
// the current position to (x, y).
void lineto(int x, int y);
void circle(int x, int y, int radius);
// A filled rectangle without outline, edges included, in the fill colour.
void bar(int left, int top, int right, int bottom);

// ---------------------------------------------------------------------------------------------
// Console. In graphics mode what the console writes and echoes is drawn on the graphics screen in
// 8 x 16 cells; in text mode it goes to the 80 x 25 text screen.

// Waits for the next key code of the type-ahead queue and takes it, without echo. A function or
// arrow key gives 0 first and its scan code on the next call.
int getch();
// Nonzero when a key code is waiting; it stays waiting.
int kbhit();
// The keys that stop the train on the screen the program shows from now on (manual control's
// SPACE, a run's pause), `count` codes; none (0) once it leaves that screen. Such a key is met the
// moment it is typed: while it waits in the type-ahead (behind a panel being drawn, behind keys
// typed before it) the train is held stopped, and the program's first port write after it takes
// the key is its own answer to it, which ends the hold. What the program reads and draws does not
// change.
void stop_keys(const int* codes, int count);
void clrscr();
void textcolor(int colour);
// Moves the cursor to column x, row y (both counted from 1).
void gotoxy(int x, int y);
// Direct console output in the text colour: "\n" moves one row down and keeps the column.
[[gnu::format(printf, 1, 2)]] int cprintf(const char* format, ...);
// Standard output: "\n" begins the next line. On the text screen each character takes the colours
// of the cell it lands in (those the screen was cleared with), not the text colour.
[[gnu::format(printf, 1, 2)]] int printf(const char* format, ...);
// Standard input, line by line with echo (Backspace edits). Only "%Ns" is taken: leading white
// space (blanks, Tabs) and empty lines are skipped, one word of at most N characters, ended by
// white space, is stored with its terminating zero, and the rest of the typed line is dropped. Returns 1, or
// 0 when no word could be read.
[[gnu::format(scanf, 1, 2)]] int scanf(const char* format, ...);

// ---------------------------------------------------------------------------------------------
// Time and the speaker.

void delay(unsigned milliseconds);
void sound(unsigned frequency);
void nosound();

// ---------------------------------------------------------------------------------------------
// Port I/O: 16-bit accesses, low byte at the port, high byte at the next address.

void outport(int port, int value);
int inport(int port);

// The person has just asked the train to move: they started an automatic run, or pressed a key
// that drives the train in manual control. This, and nothing else, lifts a latched stop: when the
// platform has stopped the train for a fault (a bridge whose watchdog tripped or that restarted, a
// program held past the bridge's watchdog), the port holds back every running command until this
// call; the commands written after it reach the train again.
void person_acts();

// ---------------------------------------------------------------------------------------------
// The layout the person gave at the start (--layout=FILE), read and checked whole before the
// program began, in whole units of the 640 x 480 design space.

// 1 when a layout was given, 0 when the program shows its own.
int layout_given();
// Segment k (0..23) of the given layout: 1 with its ends, 0 when it has no segment k.
int layout_segment(int k, int* x1, int* y1, int* x2, int* y2);
// Station k (0..14) of the given layout: 1 with the point its tick starts at and *horizontal 1
// when it lies on a horizontal track (0: on a vertical one), 0 when it has no station k.
int layout_station(int k, int* x, int* y, int* horizontal);

// ---------------------------------------------------------------------------------------------
// Files, as text-mode streams: "\n" is written as CR LF on every host, CR LF reads as "\n", and a
// position from ftell leads fseek back to the same byte.

struct FILE;

inline constexpr int END_OF_FILE = -1;  // what fscanf returns when input ends before a field
inline constexpr int FROM_START = 0;    // fseek origin

// Modes "r", "r+", "w+" (and "w", "a"). Null when the file cannot be opened in that mode; a
// directory is never opened.
FILE* fopen(const char* name, const char* mode);
int fclose(FILE* file);
// Takes the conversions %c (the very next byte), %d (blanks skipped, optional sign, digits; held
// as a signed 16-bit value) and %s; a blank or "\n" in the format skips any white space; any other
// character must match. Returns the number of fields stored, or END_OF_FILE when the input ended
// before the first.
[[gnu::format(scanf, 2, 3)]] int fscanf(FILE* file, const char* format, ...);
[[gnu::format(printf, 2, 3)]] int fprintf(FILE* file, const char* format, ...);
long ftell(FILE* file);
int fseek(FILE* file, long offset, int origin);
void rewind(FILE* file);

// Lists the regular files of the current directory whose names end in ".dat" on the console's
// standard output, sorted, in a wide format of five columns, as the DOS command "dir *.dat /w"
// would. Returns how many it listed.
int list_timetable_files();

}  // namespace pc
