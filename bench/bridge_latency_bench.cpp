// How late the program sees a change of the serial bridge's sensor input: the bridge's firmware on
// a simulated Uno paced to the real clock (tests/firmware), its D10 flipped, and the program's
// status reads through the machine on the real clock (paced as an arrival wait's are), the serial
// device, the pty, the board's UART and the firmware. The time runs from the moment the pin
// changes to the read that shows it. Goal: under 2 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/headless/headless_backend.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "simulated_board.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longer than the firmware's hold between two reports of a change, so each flip is its own.
constexpr auto BETWEEN_FLIPS = std::chrono::milliseconds(12);

void SensorChangeSeenByTheProgram(benchmark::State& state) {
    bridge_test::SimulatedBoard board(VELKOR_BRIDGE_ELF);
    if (!board.error().empty()) {
        state.SkipWithError(board.error().c_str());
        return;
    }
    board.start();
    std::string error;
    std::unique_ptr<pc::PortDevice> device =
        pc::open_serial_device("serial:" + board.pty(), board.pty(), error);
    if (!device) {
        state.SkipWithError(error.c_str());
        return;
    }
    pc::MachineConfig config;
    config.backend = std::make_unique<pc::HeadlessBackend>(pc::HeadlessBackend::Clock::real_time);
    config.end_at_script_end = false;
    config.device = std::move(device);
    pc::Machine machine(std::move(config));
    pc::Machine* before = pc::install_machine(&machine);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the firmware's start

    std::vector<double> ms;
    bool level = false;
    for (auto _ : state) {
        level = !level;
        board.hold_arrival(level);
        // The arrival wait's loop: the key test and the status register.
        while (((pc::inport(0x379) & 0x08) != 0) != level) pc::kbhit();
        const double seen_ms =
            std::chrono::duration<double, std::milli>(Clock::now() - board.arrival_set_at()).count();
        ms.push_back(seen_ms);
        state.SetIterationTime(seen_ms / 1000);
        std::this_thread::sleep_for(BETWEEN_FLIPS);
    }
    pc::install_machine(before);

    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(SensorChangeSeenByTheProgram)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
