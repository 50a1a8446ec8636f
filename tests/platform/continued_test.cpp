// A program stopped from outside (SIGSTOP) while it was at work between two waits, and continued:
// no wait ran late, yet the world went unserviced all that while, and the train with it. In-process
// on the real clock: the test's own thread stands in for the stopped program (it sleeps where the
// program would be at work) and then raises the SIGCONT that the continue brings.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/computer.h"
#include "platform/devices/sim_device.h"
#include "platform/ending/signals.h"
#include "platform/headless/headless_backend.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "track/sim_layout.h"

namespace {

bool traced(const std::vector<std::string>& trace, const std::string& text) {
    for (const std::string& line : trace)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(Continued, AStopBetweenTwoWaitsWhileTheTrainRunsLatchesThePortAtTheNextWait) {
    pc::install_signal_handlers();
    pc::MachineConfig config;
    config.backend = std::make_unique<pc::HeadlessBackend>(pc::HeadlessBackend::Clock::real_time);
    config.device =
        std::make_unique<pc::SimDevice>(velkor::sim_layout(), pc::SimDevice::Sensor::normal, "sim");
    config.keep_trace = true;
    pc::Machine machine(std::move(config));
    pc::Machine* before = pc::install_machine(&machine);
    pc::outport(0x378, 0x45);
    pc::delay(10);
    // At work (drawing the panel) when stopped, for longer than the bridge's watchdog waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    raise(SIGCONT);
    pc::delay(10);
    pc::outport(0x378, 0x72);
    pc::install_machine(before);
    const std::vector<std::string> trace = machine.trace_lines();
    EXPECT_TRUE(traced(trace, " latch the program was stopped for ")) << testing::PrintToString(trace);
    EXPECT_TRUE(traced(trace, " outport 0x378 0x0072 held")) << testing::PrintToString(trace);
}

}  // namespace
