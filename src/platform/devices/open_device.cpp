// Chooses the port device named on the command line.
#include <memory>
#include <string>

#include "platform/devices/devices.h"
#include "platform/devices/script_device.h"
#include "platform/devices/sim_device.h"
#include "platform/parts/port_device.h"

namespace pc {

namespace {

const char* const KNOWN =
    "use sim, sim:never, sim:instant, sim:manual, script, ppdev:/dev/parportN, io:0x378, serial:/dev/ttyX, "
    "gpio:CHIP:PINS or dccex:LINE";

bool starts_with(const std::string& text, const char* prefix, std::string& rest) {
    const std::string p = prefix;
    if (text.compare(0, p.size(), p) != 0) return false;
    rest = text.substr(p.size());
    return true;
}

}  // namespace

std::unique_ptr<PortDevice> open_port_device(const std::string& device, const SimLayout& layout,
                                             std::string& error) {
    if (device == "script") return std::make_unique<ScriptDevice>();
    if (device == "sim") return std::make_unique<SimDevice>(layout, SimDevice::Sensor::normal, device);
    if (device == "sim:never") return std::make_unique<SimDevice>(layout, SimDevice::Sensor::never, device);
    if (device == "sim:instant")
        return std::make_unique<SimDevice>(layout, SimDevice::Sensor::instant, device);
    if (device == "sim:manual") return std::make_unique<SimDevice>(layout, SimDevice::Sensor::manual, device);

    std::string rest;
    if (starts_with(device, "sim:", rest)) {
        error = "velkor: unknown simulated layout '" + device +
                "': use sim, sim:never, sim:instant or sim:manual";
        return nullptr;
    }
    if (starts_with(device, "ppdev:", rest)) {
        if (rest.empty()) {
            error = "velkor: '" + device + "' names no port: give its path, e.g. ppdev:/dev/parport0";
            return nullptr;
        }
        return open_ppdev_device(device, rest, system_calls(), error);
    }
    if (starts_with(device, "io:", rest)) {
#if defined(__x86_64__) || defined(__i386__)
        return open_io_device(device, rest, system_calls(), error);
#else
        error = "velkor: " + device + ": direct port I/O exists only on x86 PCs: use ppdev:/dev/parport0";
        return nullptr;
#endif
    }
    if (starts_with(device, "serial:", rest)) {
        if (rest.empty()) {
            error = "velkor: '" + device + "' names no line: give the bridge's tty, e.g. serial:/dev/ttyACM0";
            return nullptr;
        }
        return open_serial_device(device, rest, error);
    }
    if (starts_with(device, "dccex:", rest)) {
        // The layout's own stations: a layout of three has three sensors, not fifteen, and a
        // station its numbers skip needs none.
        std::vector<bool> present;
        for (const auto& station : layout.stations) present.push_back(station.present);
        return open_dccex_device(device, rest, present, error);
    }
    if (starts_with(device, "gpio:", rest)) return open_gpio_device(device, rest, system_calls(), error);
    error = "velkor: unknown port device '" + device + "': " + KNOWN;
    return nullptr;
}

}  // namespace pc
