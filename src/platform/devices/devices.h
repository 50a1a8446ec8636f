// The port devices behind the printer-port registers, each opened from its command-line form.
// Every opener returns null on failure and sets `error` to one line: "velkor: ", the device, what
// went wrong and what to do about it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/syscalls.h"
#include "platform/parts/port_device.h"

namespace pc {

// "ppdev:/dev/parport0": a parallel port through Linux's ppdev driver, claimed exclusively.
std::unique_ptr<PortDevice> open_ppdev_device(const std::string& name, const std::string& path,
                                              Syscalls& calls, std::string& error);

// "io:0x378": direct x86 port I/O at a base address given in hex (the "0x" may be left out).
std::unique_ptr<PortDevice> open_io_device(const std::string& name, const std::string& address,
                                           Syscalls& calls, std::string& error);

// "serial:/dev/ttyUSB0": a microcontroller bridge at 500000 baud, 8N1, no flow control, the line
// held exclusively. Opening waits for the bridge's HELLO (it restarts when its port opens); each
// data write goes out as a checked COMMAND frame, answered with the command on the bridge's pins;
// the arrival bit of the bridge's last frame is the status register; the bridge is armed only
// through PortDevice::arm, and a failure of an armed bridge asks the port to latch
// (firmware/velkor-bridge/bridge_protocol.h, serial_device.cpp). A bridge that leaves a frame
// unanswered for `answer_patience_ms` counts as failed.
std::unique_ptr<PortDevice> open_serial_device(const std::string& name, const std::string& path,
                                               std::string& error, int answer_patience_ms = 500);

// "gpio:gpiochip0:17,27,22,23,24,25,16,13/26": the command byte on eight GPIO lines of a chip, bit 0
// first, and the arrival input on the line after the '/', through the kernel's GPIO character
// device (`where` is what follows "gpio:").
std::unique_ptr<PortDevice> open_gpio_device(const std::string& name, const std::string& where,
                                             Syscalls& calls, std::string& error);

// The chip and the lines of a GPIO device, read from "CHIP:N,N,N,N,N,N,N,N/N". The chip is a path
// ("/dev/gpiochip0"), a name under /dev ("gpiochip0") or the chip's number ("0").
struct GpioLines {
    std::string chip_path;
    unsigned command[8] = {};  // bit 0 first
    unsigned arrival = 0;
};
// False with `why` set to what is wrong with the list.
bool parse_gpio_lines(const std::string& where, GpioLines& lines, std::string& why);

// "dccex:/dev/ttyACM0,cab=3,fast=60,slow=20,sensors=0-4" or "dccex:tcp:HOST[:PORT],...": a DCC
// locomotive through a DCC-EX command station on a serial line (115200 8N1) or its TCP port (2560
// unless given); `where` is what follows "dccex:", `stations` the layout's count of stations
// (dccex_device.cpp, docs/dcc-ex.md).
struct DccexOptions {
    static constexpr int DEFAULT_CAB = 3, DEFAULT_FAST = 60, DEFAULT_SLOW = 20;
    bool tcp = false;
    std::string path;  // the serial line
    std::string host;  // or the station's address
    int port = 2560;
    int cab = DEFAULT_CAB;    // the locomotive's DCC address, 1..10239
    int fast = DEFAULT_FAST;  // speed steps of the 128-step scale, 1..126
    int slow = DEFAULT_SLOW;
    std::vector<long> sensors;  // the sensor id of station 0, 1, ...; by default 0, 1, ... for each
    // The stations the layout has, 0, 1, ...: a station it lacks (a gap in its numbers) needs no
    // sensor on the station. Empty: every station of `sensors` is there.
    std::vector<bool> present;
};
// False with `why` set to what is wrong with the options.
bool parse_dccex_options(const std::string& where, std::size_t stations, DccexOptions& options,
                         std::string& why);
// `present`: which of the stations 0, 1, ... the layout has; it has sensors up to its last.
std::unique_ptr<PortDevice> open_dccex_device(const std::string& name, const std::string& where,
                                              const std::vector<bool>& present, std::string& error);

// Reads a port address written in hex, with or without "0x"; false for anything else or for more
// than 0xffff.
bool parse_port_address(const std::string& text, unsigned& address);

}  // namespace pc
