// The command byte in words.
#include "platform/port_words.h"

namespace pc {

// Only the low eight bits count, and zero is tested before the flags. 0x65 gives "run left to 5",
// 0x10 "stop slow at 0".
std::string command_words(int byte) {
    byte &= 0xff;
    if (byte == 0) return "all-stop";
    const bool run = (byte & 0x40) != 0;
    std::string words = run ? "run" : "stop";
    if (byte & 0x20) words += " left";
    if (byte & 0x10) words += " slow";
    words += (run ? " to " : " at ") + std::to_string(byte & 0x0f);
    if (byte & 0x80) words += " bit 7";
    return words;
}

}  // namespace pc
