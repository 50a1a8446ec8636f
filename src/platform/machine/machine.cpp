// The machine's wiring: the parts a session left out, and the installed machine.
#include "platform/machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/devices/script_device.h"
#include "platform/headless/headless_backend.h"

namespace pc {

namespace {

Machine* g_machine = nullptr;

// The parts the session did not give: the script's sensor for the port, no window.
MachineConfig with_parts(MachineConfig config) {
    if (!config.device) config.device = std::make_unique<ScriptDevice>();
    if (!config.backend) config.backend = std::make_unique<HeadlessBackend>();
    return config;
}

}  // namespace

Machine::Machine(MachineConfig config) : Computer(with_parts(std::move(config))) {}

Machine::~Machine() {
    if (g_machine == this) g_machine = nullptr;
}

Machine& current_machine() {
    if (!g_machine) throw NoMachine();
    return *g_machine;
}

Machine* install_machine(Machine* machine) {
    Machine* before = g_machine;
    g_machine = machine;
    install_computer(machine);
    return before;
}

// ---------------------------------------------------------------------------------------------
// HeadlessMachine

HeadlessMachine::HeadlessMachine(const std::string& script, std::unique_ptr<PortDevice> device) {
    MachineConfig config;
    std::string error;
    if (!parse_script(script, config.script, error)) throw std::invalid_argument("key script " + error);
    config.device = std::move(device);
    config.keep_trace = true;
    machine_ = std::make_unique<Machine>(std::move(config));
    previous_ = install_machine(machine_.get());
}

HeadlessMachine::~HeadlessMachine() {
    if (g_machine != machine_.get()) {
        // Another machine was installed after this one and outlives it: the pc:: routines would go
        // on to a machine that is gone or to the wrong one.
        std::fputs("velkor: a HeadlessMachine ends while another one made after it is still in use\n",
                   stderr);
        std::abort();
    }
    install_machine(previous_);
}

}  // namespace pc
