// The window's key presses as the DOS codes getch() gives: one code, or 0 and a scan code, or
// nothing where the press comes as text. The codes are the PC keyboard's, written out here.
#include "platform/sdl/sdl_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int NOTHING = -1;

struct KeyCase {
    const char* name;
    SDL_Keycode sym;
    bool typed;  // the press also gave text
    int code;
    int scan;  // after code 0
};

void expect_keys(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const pc::DosKey key = pc::dos_key(c.sym, c.typed);
        EXPECT_EQ(key.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(key.scan, c.scan);
        }
    }
}

TEST(SdlKeys, KeysWithOneCode) {
    expect_keys({
        {"Enter", SDLK_RETURN, false, 13, 0},
        {"the second Enter", SDLK_RETURN2, false, 13, 0},
        {"keypad Enter", SDLK_KP_ENTER, false, 13, 0},
        {"Esc", SDLK_ESCAPE, false, 27, 0},
        {"Backspace", SDLK_BACKSPACE, false, 8, 0},
        {"Tab", SDLK_TAB, false, 9, 0},
    });
}

// The grey arrow and editing pad is the same with Num Lock on or off: its keys never type.
TEST(SdlKeys, ArrowAndEditingKeysGiveTheirScanCodes) {
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "with text after" : "without text");
        expect_keys({
            {"Up", SDLK_UP, typed, 0, 72},
            {"Down", SDLK_DOWN, typed, 0, 80},
            {"Left", SDLK_LEFT, typed, 0, 75},
            {"Right", SDLK_RIGHT, typed, 0, 77},
            {"Home", SDLK_HOME, typed, 0, 71},
            {"End", SDLK_END, typed, 0, 79},
            {"PgUp", SDLK_PAGEUP, typed, 0, 73},
            {"PgDn", SDLK_PAGEDOWN, typed, 0, 81},
            {"Ins", SDLK_INSERT, typed, 0, 82},
            {"Del", SDLK_DELETE, typed, 0, 83},
        });
    }
}

TEST(SdlKeys, FunctionKeysGiveTheirScanCodes) {
    expect_keys({
        {"F1", SDLK_F1, false, 0, 59},
        {"F2", SDLK_F2, false, 0, 60},
        {"F5", SDLK_F5, false, 0, 63},
        {"F9", SDLK_F9, false, 0, 67},
        {"F10", SDLK_F10, false, 0, 68},
        {"F11", SDLK_F11, false, 0, 133},
        {"F12", SDLK_F12, false, 0, 134},
    });
}

// Num Lock off: the keypad is the PC's arrow and editing pad. Num Lock on: its digits and point
// come as text, and the press itself gives nothing (else each would come twice).
TEST(SdlKeys, KeypadFollowsNumLock) {
    expect_keys({
        {"keypad 8, Num Lock off", SDLK_KP_8, false, 0, 72},
        {"keypad 2, Num Lock off", SDLK_KP_2, false, 0, 80},
        {"keypad 4, Num Lock off", SDLK_KP_4, false, 0, 75},
        {"keypad 6, Num Lock off", SDLK_KP_6, false, 0, 77},
        {"keypad 7, Num Lock off", SDLK_KP_7, false, 0, 71},
        {"keypad 1, Num Lock off", SDLK_KP_1, false, 0, 79},
        {"keypad 9, Num Lock off", SDLK_KP_9, false, 0, 73},
        {"keypad 3, Num Lock off", SDLK_KP_3, false, 0, 81},
        {"keypad 0, Num Lock off", SDLK_KP_0, false, 0, 82},
        {"keypad point, Num Lock off", SDLK_KP_PERIOD, false, 0, 83},
        {"keypad 8, Num Lock on", SDLK_KP_8, true, NOTHING, 0},
        {"keypad 2, Num Lock on", SDLK_KP_2, true, NOTHING, 0},
        {"keypad 0, Num Lock on", SDLK_KP_0, true, NOTHING, 0},
        {"keypad 5, Num Lock on", SDLK_KP_5, true, NOTHING, 0},
        {"keypad point, Num Lock on", SDLK_KP_PERIOD, true, NOTHING, 0},
        {"keypad Enter, Num Lock on", SDLK_KP_ENTER, true, 13, 0},
    });
}

// Printable keys come as text input, and keys that type nothing on the PC give nothing.
TEST(SdlKeys, OtherKeysGiveNothingHere) {
    expect_keys({
        {"a", SDLK_a, true, NOTHING, 0},
        {"Space", SDLK_SPACE, true, NOTHING, 0},
        {"digit 1", SDLK_1, true, NOTHING, 0},
        {"Shift alone", SDLK_LSHIFT, false, NOTHING, 0},
        {"Ctrl alone", SDLK_LCTRL, false, NOTHING, 0},
        {"Caps Lock", SDLK_CAPSLOCK, false, NOTHING, 0},
    });
}

}  // namespace
