// Chooses the port device named on the command line.
#include <memory>
#include <string>

#include "platform/devices/script_device.h"
#include "platform/devices/sim_device.h"
#include "platform/port_device.h"

namespace pc {

namespace {

const char* const KNOWN =
    "use sim, sim:never, sim:instant, script, ppdev:/dev/parportN, io:0x378 or serial:/dev/ttyX";

bool starts_with(const std::string& text, const char* prefix, std::string& rest) {
    const std::string p = prefix;
    if (text.compare(0, p.size(), p) != 0) return false;
    rest = text.substr(p.size());
    return true;
}

}  // namespace

std::unique_ptr<PortDevice> open_port_device(const std::string& spec, const SimLayout& layout,
                                             std::string& error) {
    if (spec == "script") return std::make_unique<ScriptDevice>();
    if (spec == "sim") return std::make_unique<SimDevice>(layout, SimDevice::Sensor::normal, spec);
    if (spec == "sim:never") return std::make_unique<SimDevice>(layout, SimDevice::Sensor::never, spec);
    if (spec == "sim:instant") return std::make_unique<SimDevice>(layout, SimDevice::Sensor::instant, spec);

    std::string rest;
    if (starts_with(spec, "sim:", rest)) {
        error = "velkor: unknown simulated layout '" + spec + "': use sim, sim:never or sim:instant";
        return nullptr;
    }
    error = "velkor: unknown port device '" + spec + "': " + KNOWN;
    return nullptr;
}

}  // namespace pc
