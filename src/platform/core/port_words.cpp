// The command byte in words.
#include "platform/core/port_words.h"

#include "platform/lpt.h"

namespace pc {

std::string command_words(int byte) {
    byte &= 0xff;
    if (byte == lpt::ALL_STOP) return "all-stop";
    const bool run = (byte & lpt::RUN) != 0;
    std::string words = run ? "run" : "stop";
    if (byte & lpt::LEFT) words += " left";
    if (byte & lpt::SLOW) words += " slow";
    words += (run ? " to " : " at ") + std::to_string(byte & lpt::STATION);
    if (byte & 0x80) words += " bit 7";
    return words;
}

}  // namespace pc
