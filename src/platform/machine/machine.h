// The machine: a Computer (core/computer.h) put together from its parts. Given what a session asks
// for (MachineConfig: a port device, a backend, the key script, the trace, the watches), it gives
// the computer the parts left out (the script's port device, a headless backend on the virtual
// clock), and it is what main(), the dry run and the tests install for the pc:: routines.
//
// IN-PROCESS TESTS: pc::HeadlessMachine builds a headless machine on the virtual clock with a key
// script (or none) and a port device (the ScriptDevice by default), installs it for the pc::
// routines, and uninstalls it (putting back whatever was installed before) when it goes out of
// scope. HeadlessMachines must end in the reverse order of their making (a program that ends one
// while a later one is still installed is stopped with a message):
//
//     pc::HeadlessMachine m{"key x\n"};               // or m{"", std::make_unique<MyDevice>()}
//     velkor::grafika(line, stan);
//     EXPECT_EQ(m.graphics().pixel(49, 34), 14);
//     EXPECT_EQ(pc::getch(), 'x');
//     EXPECT_EQ(m.trace().back(), "0 key 120");
//     EXPECT_EQ(m.device_as<pc::ScriptDevice>().read_data(0), 0x45);
//
// m.graphics(), m.text(), m.graphics_mode(), m.trace() (every trace line so far), m.now_ms(),
// m.device(). The script uses the same commands as a session's --script file, so `wait`, `sensor`,
// `shot` and `dump` work too (shots and dumps land in the current directory). When the program
// waits for a key and the script has none left, the pc:: routine throws pc::Shutdown{3} (after the
// all-stop and "script-end" as in a session); a test can EXPECT_THROW(..., pc::Shutdown).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/computer.h"

namespace pc {

class Machine final : public Computer {
public:
    explicit Machine(MachineConfig config);
    ~Machine() override;
};

// The machine that the pc:: routines work on; throws NoMachine when none is installed.
Machine& current_machine();
// Installs `machine` (null: none) and returns the one installed before.
Machine* install_machine(Machine* machine);

// A headless machine on the virtual clock for in-process tests (see the top of this file).
class HeadlessMachine {
public:
    explicit HeadlessMachine(const std::string& script = "", std::unique_ptr<PortDevice> device = nullptr);
    ~HeadlessMachine();
    HeadlessMachine(const HeadlessMachine&) = delete;
    HeadlessMachine& operator=(const HeadlessMachine&) = delete;

    Machine& machine() { return *machine_; }
    const Graphics& graphics() { return machine_->graphics(); }
    const TextScreen& text() { return machine_->text(); }
    bool graphics_mode() const { return machine_->graphics_mode(); }
    std::vector<std::string> trace() const { return machine_->trace_lines(); }
    std::uint64_t now_ms() const { return machine_->now_us() / 1000; }
    PortDevice& device() { return machine_->device(); }
    template <class T>
    T& device_as() {
        return dynamic_cast<T&>(machine_->device());
    }

private:
    std::unique_ptr<Machine> machine_;
    Machine* previous_ = nullptr;
};

}  // namespace pc
