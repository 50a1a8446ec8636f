// A serial line taken for a device alone: opened, locked against a second VELKOR (root too, whom
// the line's exclusive mode does not bind), held exclusively against other programs, and set raw,
// 8N1, no flow control, at one speed. The serial bridge and the DCC-EX station's device share it.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

namespace pc {

// What to tell the person for a failed step's errno ("add yourself to the group 'dialout' ...").
using LineRemedy = std::function<std::string(int error_number)>;

// How the line was set before it was taken: what another program that uses it expects.
struct LineAsFound {
    termios settings{};
    bool exclusive = false;
};

// The line's descriptor (non-blocking, closed on exec), or -1 with `error` set to the one line
// that names the step that failed, the device and what to do. `found` is how the line was set.
int take_serial_line(const std::string& name, const std::string& path, speed_t speed,
                     const LineRemedy& remedy, std::string& error, LineAsFound& found);

// Closes a line whose device was refused (no banner came, or another device answered), its
// settings and its exclusive mode given back as they were found: a line left raw at our speed
// would greet the next program (a terminal, a serial monitor) with a line it did not set up.
void give_back_serial_line(const std::string& name, int fd, const LineAsFound& found);

}  // namespace pc
