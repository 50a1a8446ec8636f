// Chooses the port device named on the command line.
#include <memory>
#include <string>

#include "platform/devices/script_device.h"
#include "platform/port_device.h"

namespace pc {

std::unique_ptr<PortDevice> open_port_device(const std::string& spec, const SimLayout& /*layout*/,
                                             std::string& error) {
    if (spec == "script") return std::make_unique<ScriptDevice>();
    error = "velkor: unknown port device '" + spec +
            "': use sim, sim:never, sim:instant, script, ppdev:/dev/parportN, io:0x378 or serial:/dev/ttyX";
    return nullptr;
}

}  // namespace pc
