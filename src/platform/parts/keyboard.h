// The keyboard's type-ahead: the key codes waiting to be read, a character's code or 0 and a scan
// code for a function or arrow key (see platform/dos_keys.h, beside pc.h).
//
// The window's keys go into a type-ahead of 15 keystrokes, as the PC's keyboard buffer holds. A key
// held down repeats, and a train driven by hand must never go on obeying a queue of repeats while
// the person's stop waits behind them: a repeat goes in only when the type-ahead is empty, so that a
// held key gives the program one keystroke at a time, at the pace it takes them, and never fills the
// type-ahead. A function or arrow key (0 and its scan code) is one keystroke.
//
// THE STOP KEYS: the program names the keys that stop the train on the screen it shows (manual
// control's SPACE, a run's pause and its quit question). Such a key always finds room, full or not,
// and while one waits to be taken the machine holds the train stopped (printer_port.h, the hold).
//
// Every code carries the moment it was typed as a serial number, so that a latch lifted by "the
// person's act" counts only what the person typed after the latch. A key counts as an act of the
// person when the person pressed it: a key of the key script or a fresh press in the window, not
// its auto-repeat, and not a key that no person typed (the exhibition's, the dry run's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace pc {

class Keyboard {
public:
    static constexpr std::size_t TYPE_AHEAD_KEYSTROKES = 15;

    // One code from the window; the code after a 0 is its scan code. `repeat`: the key's
    // auto-repeat (given with the 0 of a pair, which its scan code follows).
    void press(int code, bool repeat = false);
    // One code from the key script: the person's.
    void script_press(int code) { push(code, true); }
    // One code that no person typed (the exhibition starting a run, the dry run): it goes in whole
    // too, and lifts nothing.
    void stand_in_press(int code) { push(code, false); }

    bool waiting() const { return !keys_.empty(); }
    std::size_t count() const { return keys_.size(); }
    // The code typed last, still waiting, is a stop key; and that code.
    bool newest_stops() const { return !keys_.empty() && keys_.back().stop; }
    int newest() const { return keys_.back().code; }
    // The first code waiting; there must be one.
    int take();
    // The code take() gave last was a person's act (see the top of this file) ...
    bool last_from_person() const { return last_.person; }
    // ... typed at this serial number.
    std::uint64_t last_typed() const { return last_.typed; }
    // The serial number the next code typed will carry.
    std::uint64_t next_serial() const { return serial_; }

    // The program's stop keys on its current screen (none: an empty list). Codes already waiting
    // count as stop keys from now on, or no longer, as the list says.
    void set_stop_keys(std::vector<int> codes);
    // A stop key waits to be taken; the first of them (there must be one).
    bool stop_waiting() const;
    int first_stop() const;

private:
    struct Code {
        int code;
        bool person;
        bool stop;
        std::uint64_t typed;
    };
    void push(int code, bool person);
    bool is_stop(int code) const;
    std::size_t keystrokes() const;

    std::deque<Code> keys_;
    Code last_{0, false, false, 0};
    std::uint64_t serial_ = 1;
    std::vector<int> stop_keys_;
    bool second_half_ = false;    // the window's last code was the 0 of a function or arrow key
    bool dropping_pair_ = false;  // ... and that key was not taken in
    bool pair_repeat_ = false;    // ... and it was an auto-repeat
};

}  // namespace pc
