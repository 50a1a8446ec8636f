// What stands behind pc::outport and pc::inport: one printer port's three registers.
//
// The machine turns the program's 16-bit accesses into byte accesses on a device: a word written at
// the data register puts its low byte into the data register (the high byte would go to the
// read-only status register and is dropped); a word read at the data register is the data register
// with the status register above it; a word read at the status register is the status register with
// the control register above it. The base address is the DOS one, 0x378.
//
// Every call carries the machine's clock in microseconds (virtual in a headless session, real
// otherwise), so a simulated layout runs on the same time as the rest of the session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/layout.h"
#include "platform/lpt.h"

namespace pc {

inline constexpr int PORT_BASE = lpt::DATA;

// Thrown by a device whose hardware fails while the program runs. The machine reports it once on
// standard error, with the device's name, shows it in the window's title, and discards the port's
// writes from then on.
class DeviceError : public std::runtime_error {
public:
    explicit DeviceError(const std::string& what, std::string title = {})
        : std::runtime_error(what), title_(std::move(title)) {}
    // The failure in a few words for the window's title, e.g. "bridge not answering (/dev/ttyACM0):
    // train stopped"; empty: the machine names the device.
    const std::string& title() const { return title_; }

private:
    std::string title_;
};

class ScriptSensor;
class SimulatedTrain;

// What a device that stands for more than a port's pins tells the monitor of itself (a DCC command
// station: who it is, its link and power, the locomotive, the sensors): a heading and a few lines
// of at most 33 characters; `alarm` when something in them stops the train.
struct DevicePanel {
    std::string heading;
    std::vector<std::string> lines;
    bool alarm = false;
    bool operator==(const DevicePanel&) const = default;
};

class PortDevice {
public:
    virtual ~PortDevice() = default;

    virtual void write_data(std::uint64_t now_us, std::uint8_t value) = 0;
    virtual std::uint8_t read_data(std::uint64_t now_us) = 0;
    virtual std::uint8_t read_status(std::uint64_t now_us) = 0;
    virtual std::uint8_t read_control(std::uint64_t /*now_us*/) { return 0; }

    // The next moment at which a status read may give another value than now, when the device
    // can know it (a simulated train arriving); nothing when it cannot or never will. A virtual
    // clock whose program is only polling jumps there instead of spinning.
    virtual std::optional<std::uint64_t> next_change_us(std::uint64_t /*now_us*/) const {
        return std::nullopt;
    }

    // A device with duties of its own while the program only waits (a bridge that must hear the
    // command again in time): the next moment at which service() must be called, or nothing. Every
    // wait of the program wakes by then; service() is called on the real clock whenever the
    // machine services the outside world, at that moment and at others, and on the virtual clock
    // at that moment. It throws DeviceError when it finds the hardware failed.
    virtual std::optional<std::uint64_t> next_service_us(std::uint64_t /*now_us*/) const {
        return std::nullopt;
    }
    virtual void service(std::uint64_t /*now_us*/) {}

    // True when the status can change without the clock or the program doing anything (real
    // hardware, a serial bridge): a virtual clock must not conclude that a polling program waits
    // for nothing.
    virtual bool changes_by_itself() const { return false; }

    // For a device that changes by itself: a descriptor that has something to read whenever the
    // status may have changed (a serial line), so that a program waiting for the status can block
    // on it instead of polling; -1 when there is none (a printer port is polled).
    virtual int wait_descriptor() const { return -1; }

    // For a device whose service() takes in what a descriptor brings (a command station that
    // reports its sensors on its line by itself): that descriptor while what it brings must be
    // acted on at once, else -1. Every wait of the program ends when it has something to read, and
    // the device is serviced then, so that the device needs no moment of its own to look.
    virtual int service_descriptor() const { return -1; }

    // Where the train is, for the window's title ("standing at 3", "running to 7, slow").
    virtual std::string describe(std::uint64_t /*now_us*/) const { return {}; }

    // What happened on the layout by `now_us` that the trace tells ("train at 4", a simulated train
    // at a station), each at its moment, in order; each is given once.
    struct LayoutEvent {
        std::uint64_t at_us;
        std::string text;
    };
    virtual std::vector<LayoutEvent> take_events(std::uint64_t /*now_us*/) { return {}; }

    // The device's name as given on the command line, for messages.
    virtual std::string name() const = 0;

    // A device that stops the train by itself and keeps it stopped (a serial bridge whose watchdog
    // tripped, that restarted, or that answers latched): the reason, once, for the port to latch
    // (printer_port.h); nothing otherwise. Asked after every call into the device.
    virtual std::optional<std::string> take_latch() { return std::nullopt; }
    // The person asked the train to move (pc::person_acts): a device that latched by itself lets
    // running commands through again (the bridge gets its arm frame). Called whether or not the
    // port was latched: a device may start latched.
    virtual void arm(std::uint64_t /*now_us*/) {}

    // Writes the all-stop 0 to the hardware from a crash signal's handler, when nothing else of
    // the program can be trusted: async-signal-safe calls alone on what the device opened (its
    // descriptor's write or ioctl, a port write), no allocation, no lock, no exception, no state
    // of its own changed. A device without hardware has nothing to stop.
    virtual void stop_from_signal() noexcept {}

    // The device's own state for the monitor; nothing for a device that has none to show.
    virtual std::optional<DevicePanel> panel(std::uint64_t /*now_us*/) const { return std::nullopt; }

    // What the device is besides: the sensor the key script's "sensor" lines (and the monitor's
    // click) work, and the simulated layout whose train the monitor draws; null when it is not.
    virtual ScriptSensor* script_sensor() { return nullptr; }
    virtual const SimulatedTrain* simulated() const { return nullptr; }
};

// A device that the key script drives: its arrival bit (lpt::ARRIVED) is what the script's last
// "sensor" line set; the data register reads back the last write.
class ScriptSensor {
public:
    virtual ~ScriptSensor() = default;
    virtual void set_sensor(bool arrived) = 0;
    // Whether this device's arrival bit is the one the script's sensor lines work.
    virtual bool takes_sensor() const { return true; }
};

// Where a simulated train is and where it goes, for the monitor's drawing.
struct TrainView {
    double x = 0, y = 0;      // the train's point on the track, in design units
    int target = -1;          // the station last commanded with the run bit, -1 before any
    bool travelling = false;  // on its way and moving
    bool held = false;        // on its way, held by a command without the run bit
    bool there = false;       // standing at the target station
    bool nowhere = false;     // running to a number that names no station: it never arrives
    bool round = false;       // ... so it runs round the layout (and is moving)
    bool left = false;        // ... to the left
    bool slow = false;        // the last run command's speed
    bool at_end = false;      // ... and stands at the end of a track
    int last_station = -1;    // the station it came to last, -1 before any
    double seconds_left = 0;  // while travelling: the time to go
    bool arrived = false;     // what the arrival bit reads now
};

// A simulated layout's train as those who watch it see it: read only, but for the moment it is
// brought up to.
class SimulatedTrain {
public:
    virtual ~SimulatedTrain() = default;
    // The train at `now_us`.
    virtual TrainView view(std::uint64_t now_us) const = 0;
    // What the sensor worked by hand reads (sim:manual); what a click on the monitor's lamp turns
    // over.
    virtual bool hand_sensor() const = 0;
};

// Opens the device named on the command line ("sim", "sim:never", "sim:instant", "script",
// "ppdev:/dev/parport0", "io:0x378", "serial:/dev/ttyUSB0", "gpio:gpiochip0:17,27,22,23,24,25,16,13/26",
// "dccex:/dev/ttyACM0,cab=3"). On
// failure returns null and sets `error` to one line that names the device, the reason and what to do.
std::unique_ptr<PortDevice> open_port_device(const std::string& spec, const SimLayout& layout,
                                             std::string& error);

}  // namespace pc
