// The command byte of the data register in words, for the people who read the monitor and the dry
// run: bit 6 run, bit 5 left, bit 4 slow, bits 0-3 the station; bit 7 is not used by the layout.
#pragma once

#include <string>

namespace pc {

// "run left slow to 7", "run to 5", "stop at 3", "all-stop".
std::string command_words(int byte);

// The same as a sentence for someone who has not learnt the bits: "run to station 3, fast, to the
// right", "run on, slow, to the left" (station 15, which names none), "stop at station 5", "stop",
// "all stop".
std::string command_sentence(int byte);

}  // namespace pc
