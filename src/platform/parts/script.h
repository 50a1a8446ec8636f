// The key script of a headless session: what the person at the keyboard would do, and when.
//
// One command a line:
//   wait MS          MS milliseconds pass before the next command
//   key K [K ...]    press keys: a character, or Enter Esc Space Tab Backspace Up Down Left Right
//                    Home End PgUp PgDn Ins Del F1..F12 (the arrows and function keys give 0 and
//                    then their scan code); Pause is the emergency stop, which is no key of the
//                    program's: the train stopped and latched until the person acts
//   type TEXT        press each character of the rest of the line (taken literally, '#' included)
//   shot FILE        save the screen as it is shown, as a PNG
//   window-shot FILE save the picture as the window shows it: the screen, and with --monitor the
//                    monitor beside it
//   dump FILE        save the text screen's 25 lines of 80 characters
//   sensor 0|1       the arrival bit of the script port device from this moment on
//   latch TEXT       the port latches at this moment for the reason TEXT, as a fault would latch it
//                    (the train stopped until the person acts): for tests
//   hold MS          the program stands still at this moment for MS milliseconds, as when it is
//                    stopped or the machine freezes, with what was due left undone (on the real
//                    clock it sleeps): for tests
// A '#' at the start of a word begins a comment (except in a type line, whose text is literal).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct ScriptEvent {
    enum class Kind { key, shot, window_shot, dump, sensor, latch, hold, emergency_stop };
    Kind kind = Kind::key;
    bool stand_in = false;    // a key no person typed (the exhibition's first keys): it lifts nothing
    std::uint64_t at_us = 0;  // the moment it happens
    int value = 0;            // key code, sensor state, or the hold's milliseconds
    std::string file;         // shots and dump; the latch's reason
    int line = 0;             // where it stands in the script
};

struct Script {
    std::vector<ScriptEvent> events;  // in time order
    std::uint64_t end_us = 0;         // the moment the script is used up (after its last wait)
    int first_sensor_line = 0;        // the first sensor line, 0 when there is none
};

// The longest wait of a script, and the latest moment its waits may add up to: about 31 years.
inline constexpr std::uint64_t SCRIPT_MAX_MS = 1000ULL * 1000 * 1000 * 1000;
// A key script is a short text; one that goes on past this many bytes is not one (a device that
// never ends, a pipe fed forever).
inline constexpr std::size_t SCRIPT_MAX_BYTES = 4u << 20;

// Parses a script. On a bad line returns false with `error` naming the line number and what is wrong.
bool parse_script(const std::string& text, Script& script, std::string& error);

// Reads the key script named by --script: a regular file, or a pipe (a shell's process
// substitution); a folder, a device and a text past SCRIPT_MAX_BYTES are refused. False with
// `error` set to one line that names the file and what to do.
bool read_script_file(const std::string& path, std::string& text, std::string& error);

// The key script's name of the emergency stop.
inline constexpr const char* PAUSE_KEY = "Pause";

// The DOS key codes of a key name as the script writes it ("Enter" gives {13}, "F1" gives {0, 59},
// "a" gives {97}); empty when the name is unknown.
std::vector<int> key_codes(const std::string& name);

}  // namespace pc
