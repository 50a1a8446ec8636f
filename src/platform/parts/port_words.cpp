// The command byte in words.
#include "platform/parts/port_words.h"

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

std::string command_sentence(int byte) {
    byte &= 0xff;
    if (byte == lpt::ALL_STOP) return "all stop";
    const int station = byte & lpt::STATION;
    std::string words;
    if (byte & lpt::RUN) {
        words = station == lpt::NO_STATION ? "run on" : "run to station " + std::to_string(station);
        words += (byte & lpt::SLOW) ? ", slow" : ", fast";
        words += (byte & lpt::LEFT) ? ", to the left" : ", to the right";
    } else {
        words = station == lpt::NO_STATION ? "stop" : "stop at station " + std::to_string(station);
    }
    if (byte & 0x80) words += ", bit 7";
    return words;
}

}  // namespace pc
