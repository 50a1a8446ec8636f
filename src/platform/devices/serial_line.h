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

// The line's descriptor (non-blocking, closed on exec), or -1 with `error` set to the one line
// that names the step that failed, the device and what to do.
int take_serial_line(const std::string& name, const std::string& path, speed_t speed,
                     const LineRemedy& remedy, std::string& error);

}  // namespace pc
