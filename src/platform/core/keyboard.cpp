// The keyboard's type-ahead and its limit.
#include "platform/core/keyboard.h"

#include "platform/dos_keys.h"

namespace pc {

void Keyboard::press(int code) {
    if (second_half_) {
        second_half_ = false;
        if (!dropping_pair_) push(code, true);
        return;
    }
    std::size_t keystrokes = 0;
    for (std::size_t i = 0; i < keys_.size(); i++, keystrokes++) {
        if (keys_[i] == dos_keys::EXTENDED && i + 1 < keys_.size()) i++;
    }
    const bool full = keystrokes >= TYPE_AHEAD_KEYSTROKES;
    if (code == dos_keys::EXTENDED) {
        second_half_ = true;
        dropping_pair_ = full;
    }
    if (!full) push(code, true);
}

int Keyboard::take() {
    const int code = keys_.front();
    keys_.pop_front();
    last_from_person_ = from_person_.front();
    from_person_.pop_front();
    return code;
}

}  // namespace pc
