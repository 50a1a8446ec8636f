// What waiting costs on the real clock: the CPU time of ten seconds of a program that only polls
// (the key test alone with nothing due; the sensor wait's loop on a real port and on a simulated
// train, with how late it sees the arrival bit change) and of the main menu's colour cycle,
// against a plain busy loop and against the bare waits under them. The paced polls should stay
// under 2 % of one core and still see a change within a quarter of a millisecond.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/script_device.h"
#include "platform/headless/headless_backend.h"
#include "platform/host/host_clock.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

constexpr double SECONDS = 10.0;

double now_s(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Stand-ins for the layout: a real port, whose arrival bit flips every 50 ms without telling
// anyone when, and a simulated train that knows when it will arrive.
class FlippingPort final : public pc::PortDevice {
public:
    static constexpr std::uint64_t PERIOD_US = 50000;
    void write_data(std::uint64_t, std::uint8_t) override {}
    std::uint8_t read_data(std::uint64_t) override { return 0; }
    std::uint8_t read_status(std::uint64_t now) override { return (now / PERIOD_US) % 2 ? 0x08 : 0x00; }
    bool changes_by_itself() const override { return true; }
    std::string name() const override { return "flipping"; }
};

class ArrivingTrain final : public pc::PortDevice {
public:
    static constexpr std::uint64_t PERIOD_US = 50000;
    void write_data(std::uint64_t, std::uint8_t) override {}
    std::uint8_t read_data(std::uint64_t) override { return 0; }
    std::uint8_t read_status(std::uint64_t now) override { return (now / PERIOD_US) % 2 ? 0x08 : 0x00; }
    std::optional<std::uint64_t> next_change_us(std::uint64_t now) const override {
        return (now / PERIOD_US + 1) * PERIOD_US;
    }
    std::string name() const override { return "arriving"; }
};

// A machine on the real clock with no window and nothing scripted, that never ends by itself.
struct RealMachine {
    explicit RealMachine(std::unique_ptr<pc::PortDevice> device) : machine(config(std::move(device))) {
        before = pc::install_machine(&machine);
    }
    ~RealMachine() { pc::install_machine(before); }
    static pc::MachineConfig config(std::unique_ptr<pc::PortDevice> device) {
        pc::MachineConfig c;
        c.backend = std::make_unique<pc::HeadlessBackend>(pc::HeadlessBackend::Clock::real_time);
        c.end_at_script_end = false;
        c.device = std::move(device);
        return c;
    }
    pc::Machine machine;
    pc::Machine* before = nullptr;
};

// Ten seconds of a sensor wait's loop (the key test and the arrival bit, or the key test alone):
// the CPU it costs, and how late it sees each flip of the bit.
void sensor_wait(benchmark::State& state, std::unique_ptr<pc::PortDevice> device, bool read_port,
                 std::uint64_t period_us) {
    for (auto _ : state) {
        RealMachine m(std::move(device));
        const double wall0 = now_s(CLOCK_MONOTONIC);
        const double cpu0 = now_s(CLOCK_PROCESS_CPUTIME_ID);
        long polls = 0, flips = 0;
        double late_sum = 0, late_max = 0;
        std::vector<double> lates;
        int last = -1;
        while (now_s(CLOCK_MONOTONIC) - wall0 < SECONDS) {
            benchmark::DoNotOptimize(pc::kbhit());
            polls++;
            if (!read_port) continue;
            const int bit = pc::inport(0x379) & 0x08;
            if (last >= 0 && bit != last) {
                const std::uint64_t now = m.machine.now_us();
                const double late = static_cast<double>(now % period_us);
                late_sum += late;
                late_max = std::max(late_max, late);
                lates.push_back(late);
                flips++;
            }
            last = bit;
        }
        const double cpu = now_s(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double wall = now_s(CLOCK_MONOTONIC) - wall0;
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["polls_per_s"] = static_cast<double>(polls) / wall;
        if (read_port) {
            state.counters["flips_seen"] = static_cast<double>(flips);
            state.counters["late_mean_us"] = flips ? late_sum / static_cast<double>(flips) : 0;
            state.counters["late_max_us"] = late_max;
            std::sort(lates.begin(), lates.end());
            state.counters["late_p99_us"] = lates.empty() ? 0 : lates[(lates.size() - 1) * 99 / 100];
        }
        device = nullptr;
    }
}

void BM_KeyTestNothingDue(benchmark::State& state) {
    sensor_wait(state, std::make_unique<pc::ScriptDevice>(), false, 1);
}
void BM_SensorWaitRealPort(benchmark::State& state) {
    sensor_wait(state, std::make_unique<FlippingPort>(), true, FlippingPort::PERIOD_US);
}
void BM_SensorWaitSimulatedTrain(benchmark::State& state) {
    sensor_wait(state, std::make_unique<ArrivingTrain>(), true, ArrivingTrain::PERIOD_US);
}

// The floor under any paced loop: the CPU that the system itself spends waking a thread every
// 200 microseconds, with nothing done in between.
void BM_BareSleeps200us(benchmark::State& state) {
    for (auto _ : state) {
        const double wall0 = now_s(CLOCK_MONOTONIC);
        const double cpu0 = now_s(CLOCK_PROCESS_CPUTIME_ID);
        long wakes = 0;
        while (now_s(CLOCK_MONOTONIC) - wall0 < SECONDS) {
            timespec ts{0, 200000};
            nanosleep(&ts, nullptr);
            wakes++;
        }
        const double wall = now_s(CLOCK_MONOTONIC) - wall0;
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * (now_s(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / wall;
        state.counters["wakes_per_s"] = static_cast<double>(wakes) / wall;
    }
}

// The floor under the sensor wait on a polled port: the CPU that the system spends waking a thread
// on the same 1 ms grid of absolute moments, in the same call (ppoll, watching an eventfd as the
// program watches its wake), on the same timer slack, with nothing done in between. What the sensor
// wait costs beyond this is the program's own work.
void BM_BareWaitsOnTheSensorWaitsGrid(benchmark::State& state) {
    pc::wake_on_time();
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (auto _ : state) {
        const std::uint64_t start_ns = static_cast<std::uint64_t>(now_s(CLOCK_MONOTONIC) * 1e9);
        const double wall0 = now_s(CLOCK_MONOTONIC);
        const double cpu0 = now_s(CLOCK_PROCESS_CPUTIME_ID);
        std::uint64_t due_ns = start_ns;
        long wakes = 0;
        while (now_s(CLOCK_MONOTONIC) - wall0 < SECONDS) {
            due_ns += 1000000;
            const std::uint64_t now_ns = static_cast<std::uint64_t>(now_s(CLOCK_MONOTONIC) * 1e9);
            if (due_ns <= now_ns) due_ns = now_ns + 1000000;
            const std::uint64_t left = due_ns - now_ns;
            const timespec timeout{static_cast<time_t>(left / 1000000000),
                                   static_cast<long>(left % 1000000000)};
            pollfd watched[2] = {{-1, POLLIN, 0}, {wake, POLLIN, 0}};
            ppoll(watched, 2, &timeout, nullptr);
            wakes++;
        }
        const double wall = now_s(CLOCK_MONOTONIC) - wall0;
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * (now_s(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / wall;
        state.counters["wakes_per_s"] = static_cast<double>(wakes) / wall;
    }
    if (wake >= 0) close(wake);
}

void BM_PlainBusyLoop(benchmark::State& state) {
    for (auto _ : state) {
        const double wall0 = now_s(CLOCK_MONOTONIC);
        const double cpu0 = now_s(CLOCK_PROCESS_CPUTIME_ID);
        while (now_s(CLOCK_MONOTONIC) - wall0 < SECONDS) {
        }
        const double wall = now_s(CLOCK_MONOTONIC) - wall0;
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * (now_s(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / wall;
    }
}

// The real program on the real clock: the title for 300 ms, then ten seconds of the main menu's
// colour cycle, then the quit question, where the script ends.
void BM_MainMenuColourCycle(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velkor-wait-bench";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "menu.txt") << "wait 300\nkey x\nwait 10000\nkey Esc\n";
    const std::string command = "cd '" + dir.string() + "' && '" + VELKOR_BINARY +
                                "' --video=headless --realtime --port=sim --script=menu.txt";
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
        const double wall0 = now_s(CLOCK_MONOTONIC);
        const int status = std::system(command.c_str());
        const double wall = now_s(CLOCK_MONOTONIC) - wall0;
        getrusage(RUSAGE_CHILDREN, &after);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 3)
            state.SkipWithError("the session did not end as scripted");
        auto seconds = [](const timeval& tv) {
            return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
        };
        const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                           seconds(before.ru_stime);
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_KeyTestNothingDue)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SensorWaitRealPort)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BareWaitsOnTheSensorWaitsGrid)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SensorWaitSimulatedTrain)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MainMenuColourCycle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BareSleeps200us)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainBusyLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
