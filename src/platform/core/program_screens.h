// What the platform is told of the program it runs, to explain it to a person who has not read the
// code and reads no Slovak: which of the program's screens is shown, followed from the texts it
// draws; the keys that screen takes, in English; and how the person goes on after a latch, in the
// program's keys. The knowledge is the program's, given by main (src/screens.h): the monitor and the
// latch's banner ask it here, and the platform holds none of it.
#pragma once

#include <string>
#include <vector>

namespace pc {

class ProgramScreens {
public:
    virtual ~ProgramScreens() = default;

    // A text the program drew; `erased` when drawn in the background colour, which takes it away.
    virtual void text(const char* text, bool erased) = 0;
    // Manual control is shown: its keys follow the command byte in force.
    virtual bool manual() const = 0;
    // The keys the screen shown takes now, a few lines of at most 33 characters; `data` is the
    // command byte in force.
    virtual std::vector<std::string> keys(int data) const = 0;
    // How the person goes on after a latch: the last lines of the latch's banner over the
    // program's screen, each at most 78 characters.
    virtual std::vector<std::string> after_latch() const = 0;
};

}  // namespace pc
