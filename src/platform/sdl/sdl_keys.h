// The window's keys as DOS key codes: which code (or 0 and a scan code) one SDL key press gives.
// A pure mapping, with no SDL state: the window's event pump asks it for every press.
#pragma once

#include <SDL_keycode.h>

namespace pc {

// A DOS key as the keyboard gives it for one SDL key press: the code, or 0 and then a scan code.
struct DosKey {
    int code = -1;  // -1: this press gives nothing here (printable keys come as text input)
    int scan = 0;   // with code 0: the scan code that follows it
};

// The keys that give no text: Enter, Escape, Backspace, Tab and the function, arrow and editing
// keys. `typed` says that the press also gave text: a keypad key that types a digit or the decimal
// point (Num Lock on) comes as that text, one that does not is the PC's arrow and editing pad.
DosKey dos_key(SDL_Keycode sym, bool typed);

}  // namespace pc
