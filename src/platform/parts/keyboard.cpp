// The keyboard's type-ahead, its limit, the auto-repeat and the stop keys.
#include "platform/parts/keyboard.h"

#include <algorithm>
#include <utility>

#include "platform/dos_keys.h"

namespace pc {

std::size_t Keyboard::keystrokes() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < keys_.size(); i++, n++) {
        if (keys_[i].code == dos_keys::EXTENDED && i + 1 < keys_.size()) i++;
    }
    return n;
}

bool Keyboard::is_stop(int code) const {
    return std::find(stop_keys_.begin(), stop_keys_.end(), code) != stop_keys_.end();
}

void Keyboard::push(int code, bool person) {
    keys_.push_back(Code{code, person, is_stop(code), serial_++});
}

void Keyboard::press(int code, bool repeat) {
    if (second_half_) {
        second_half_ = false;
        // The scan code of a pair whose 0 went in: a stop key among scan codes is one too.
        if (!dropping_pair_) keys_.push_back(Code{code, !pair_repeat_, is_stop(code), serial_++});
        return;
    }
    // A repeat only into an empty type-ahead; any key into a full one only if it stops the train.
    const bool full = keystrokes() >= TYPE_AHEAD_KEYSTROKES;
    const bool taken = repeat ? keys_.empty() : !full || is_stop(code);
    if (code == dos_keys::EXTENDED) {
        second_half_ = true;
        dropping_pair_ = !taken;
        pair_repeat_ = repeat;
    }
    if (taken) keys_.push_back(Code{code, !repeat, is_stop(code), serial_++});
}

int Keyboard::take() {
    last_ = keys_.front();
    keys_.pop_front();
    return last_.code;
}

void Keyboard::set_stop_keys(std::vector<int> codes) {
    stop_keys_ = std::move(codes);
    for (Code& c : keys_) c.stop = is_stop(c.code);
}

bool Keyboard::stop_waiting() const {
    return std::any_of(keys_.begin(), keys_.end(), [](const Code& c) { return c.stop; });
}

int Keyboard::first_stop() const {
    return std::find_if(keys_.begin(), keys_.end(), [](const Code& c) { return c.stop; })->code;
}

}  // namespace pc
