// The simulated layout the fuzz targets drive, made from the program's own track tables.
#pragma once

#include <memory>
#include <string>

#include "fuzz_target.h"
#include "platform/parts/port_device.h"
#include "track/sim_layout.h"
#include "track/track.h"

namespace fuzz {

// On the tables that `data` filled, which the target hands the program too.
inline std::unique_ptr<pc::PortDevice> simulated_layout(const double* line, const double* stan) {
    std::string error;
    std::unique_ptr<pc::PortDevice> device =
        pc::open_port_device("sim", velkor::sim_layout(line, stan), error);
    if (!device) fault("cannot open the simulated layout: " + error);
    return device;
}

}  // namespace fuzz
