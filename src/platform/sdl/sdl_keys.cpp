// The window's keys as DOS key codes: Enter, Escape, Backspace, Tab, the function keys, the arrow
// and editing keys, and the keypad's when it does not type (Num Lock off).
#include "platform/sdl/sdl_keys.h"

#include "platform/dos_keys.h"

namespace pc {
namespace {

// The EXTENDED code makes the event pump send two keys for one press: the code first, then `scan`,
// so the reader can tell an arrow from a character.
DosKey special(int scan) {
    return DosKey{dos_keys::EXTENDED, scan};
}

}  // namespace

// Two passes: the first switch answers keys that mean the same whatever `typed` says, the second
// the keypad keys whose meaning depends on it. The pump gets `typed` by peeking whether a text
// event comes next in the queue.
DosKey dos_key(SDL_Keycode sym, bool typed) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_RETURN2:
        case SDLK_KP_ENTER:
            return DosKey{dos_keys::ENTER, 0};
        case SDLK_ESCAPE:
            return DosKey{dos_keys::ESC, 0};
        case SDLK_BACKSPACE:
            return DosKey{dos_keys::BACKSPACE, 0};
        case SDLK_TAB:
            return DosKey{dos_keys::TAB, 0};
        case SDLK_UP:
            return special(dos_keys::UP);
        case SDLK_DOWN:
            return special(dos_keys::DOWN);
        case SDLK_LEFT:
            return special(dos_keys::LEFT);
        case SDLK_RIGHT:
            return special(dos_keys::RIGHT);
        case SDLK_HOME:
            return special(dos_keys::HOME);
        case SDLK_END:
            return special(dos_keys::END);
        case SDLK_PAGEUP:
            return special(dos_keys::PGUP);
        case SDLK_PAGEDOWN:
            return special(dos_keys::PGDN);
        case SDLK_INSERT:
            return special(dos_keys::INS);
        case SDLK_DELETE:
            return special(dos_keys::DEL);
        case SDLK_F1:
        case SDLK_F2:
        case SDLK_F3:
        case SDLK_F4:
        case SDLK_F5:
        case SDLK_F6:
        case SDLK_F7:
        case SDLK_F8:
        case SDLK_F9:
        case SDLK_F10:
            // SDL numbers F1 to F10 consecutively, so the difference is 0 to 9: F5 gives 1 + 4 =
            // 5. On the PC the scan codes of F11 and F12 do not follow on from F10's, hence their
            // own cases.
            return special(dos_keys::function_key(1 + static_cast<int>(sym - SDLK_F1)));
        case SDLK_F11:
            return special(dos_keys::F11);
        case SDLK_F12:
            return special(dos_keys::F12);
        default:
            break;
    }
    // Without this test a keypad 8 with Num Lock on would arrive twice, as an up arrow and as the
    // text "8".
    if (!typed) {
        switch (sym) {
            case SDLK_KP_8:
                return special(dos_keys::UP);
            case SDLK_KP_2:
                return special(dos_keys::DOWN);
            case SDLK_KP_4:
                return special(dos_keys::LEFT);
            case SDLK_KP_6:
                return special(dos_keys::RIGHT);
            case SDLK_KP_7:
                return special(dos_keys::HOME);
            case SDLK_KP_1:
                return special(dos_keys::END);
            case SDLK_KP_9:
                return special(dos_keys::PGUP);
            case SDLK_KP_3:
                return special(dos_keys::PGDN);
            case SDLK_KP_0:
                return special(dos_keys::INS);
            case SDLK_KP_PERIOD:
                return special(dos_keys::DEL);
            default:
                break;
        }
    }
    // Code stays -1, which the pump drops: letters, lone modifiers, keypad 5 and keypad digits
    // that typed.
    return DosKey{};
}

}  // namespace pc
