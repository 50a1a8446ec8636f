// The keyboard's type-ahead: the key codes waiting to be read, a character's code or 0 and a scan
// code for a function or arrow key (see platform/dos_keys.h, beside pc.h).
//
// The window's keys go into a type-ahead of 15 keystrokes, as the PC's keyboard buffer holds: a key
// held down repeats, and without a limit a train driven by hand would go on obeying a long queue of
// repeats while the user's SPACE to stop waits behind them. A function or arrow key (0 and its scan
// code) is one keystroke. The key script's keys are what the person typed, and all go in.
#pragma once

#include <cstddef>
#include <deque>

namespace pc {

class Keyboard {
public:
    static constexpr std::size_t TYPE_AHEAD_KEYSTROKES = 15;

    // One code from the window; the code after a 0 is its scan code.
    void press(int code);
    // One code from the key script.
    void script_press(int code) { push(code, true); }
    // One code that no person typed (the exhibition starting a run): it goes in whole too.
    void stand_in_press(int code) { push(code, false); }

    bool waiting() const { return !keys_.empty(); }
    // The first code waiting; there must be one.
    int take();
    // The code take() gave last came from a person: the window or the key script.
    bool last_from_person() const { return last_from_person_; }

private:
    void push(int code, bool person) {
        keys_.push_back(code);
        from_person_.push_back(person);
    }

    std::deque<int> keys_;
    std::deque<bool> from_person_;  // beside each code of keys_
    bool last_from_person_ = false;
    bool second_half_ = false;    // the window's last code was the 0 of a function or arrow key
    bool dropping_pair_ = false;  // ... and that key found the type-ahead full
};

}  // namespace pc
