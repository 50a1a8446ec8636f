// The PC keyboard's codes as a DOS program reads them with getch(): a character's code, or for a
// function, arrow or editing key 0 first and then the key's scan code.
//
// Beside pc.h, for both halves: the program compares the keys it reads with these, and the
// platform's window, type-ahead and key script all come to them.
#pragma once

namespace pc::dos_keys {

// Keys that give one code.
inline constexpr int ENTER = 13;
inline constexpr int ESC = 27;
inline constexpr int BACKSPACE = 8;
inline constexpr int TAB = 9;
inline constexpr int SPACE = 32;

// The code that comes before a scan code.
inline constexpr int EXTENDED = 0;

// Scan codes, each after EXTENDED.
inline constexpr int UP = 72;
inline constexpr int DOWN = 80;
inline constexpr int LEFT = 75;
inline constexpr int RIGHT = 77;
inline constexpr int HOME = 71;
inline constexpr int END = 79;
inline constexpr int PGUP = 73;
inline constexpr int PGDN = 81;
inline constexpr int INS = 82;
inline constexpr int DEL = 83;
inline constexpr int F1 = 59;  // F1 .. F10 are 59 .. 68
inline constexpr int F10 = 68;
inline constexpr int F11 = 133;
inline constexpr int F12 = 134;

// The scan code of F1 .. F12 by number.
constexpr int function_key(int n) {
    return n <= 10 ? F1 + (n - 1) : F11 + (n - 11);
}

}  // namespace pc::dos_keys
