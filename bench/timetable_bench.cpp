// What the automatic run costs:
//
// - A whole run of a long timetable on the virtual clock, as a test session runs it: the progress
//   panel reads the file from its start twice at every step, so a step late in a long timetable
//   costs more than an early one. Reported per step, for timetables of 10 to 1000 records.
// - The sensor wait on the real clock: how soon after the arrival bit rises the wait notices it,
//   and how much of a core it takes meanwhile.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/headless/headless_backend.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "shell/shell.h"
#include "timetable/timetable.h"
#include "track/track.h"

namespace {

namespace fs = std::filesystem;

// A working folder of its own for the benchmark's files, the current directory while it lives.
class Folder {
public:
    Folder() : before_(fs::current_path()) {
        dir_ = fs::temp_directory_path() / ("velkor-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    ~Folder() {
        fs::current_path(before_);
        fs::remove_all(dir_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

private:
    fs::path before_, dir_;
};

// `n` records round the layout: a move to each station in turn, every third record a stop of one
// second there, then the end record.
std::string timetable(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        const int station = (i / 3) % velkor::STATIONS;
        if (i % 3 == 2)
            out += "s,s,1," + std::to_string(station) + "\r\n";
        else
            out += std::string(i % 2 ? "l,p" : "p,r") + ",0," + std::to_string(station) + "\r\n";
    }
    return out + "k,";
}

void BM_RunOnVirtualClock(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Folder folder;
    std::ofstream("big.dat", std::ios::binary) << timetable(n);
    double line[velkor::LINE_SIZE];
    double stan[velkor::STAN_SIZE];
    velkor::data(line, stan);

    for (auto _ : state) {
        // The sensor reports from the start, so every sensor wait ends at its first poll; the
        // closing prompt's key comes long after the run has ended.
        pc::HeadlessMachine machine("sensor 1\ntype big\nkey Enter\nwait 100000000\nkey Space\n");
        char s[velkor::NAME_SIZE];
        velkor::automatic_run(s, line, stan);
        benchmark::DoNotOptimize(s);
    }
    state.counters["steps"] = n;
    state.counters["time_per_step"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunOnVirtualClock)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A printer port whose arrival bit rises at a moment the benchmark sets on the real clock.
class RisingSensor final : public pc::PortDevice {
public:
    void raise_at(std::chrono::steady_clock::time_point t) { rise_ = t; }

    void write_data(std::uint64_t, std::uint8_t value) override { data_ = value; }
    std::uint8_t read_data(std::uint64_t) override { return data_; }
    std::uint8_t read_status(std::uint64_t) override {
        return std::chrono::steady_clock::now() >= rise_ ? 0x08 : 0x00;
    }
    bool changes_by_itself() const override { return true; }
    std::string name() const override { return "rising"; }

private:
    std::uint8_t data_ = 0;
    std::chrono::steady_clock::time_point rise_ = std::chrono::steady_clock::time_point::max();
};

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_SensorWaitOnRealClock(benchmark::State& state) {
    const auto wait_for = std::chrono::milliseconds(state.range(0));
    auto device = std::make_unique<RisingSensor>();
    RisingSensor* sensor = device.get();
    pc::MachineConfig config;
    config.backend = std::make_unique<pc::HeadlessBackend>(pc::HeadlessBackend::Clock::real_time);
    config.end_at_script_end = false;
    config.device = std::move(device);
    pc::Machine machine(std::move(config));
    std::string error;
    if (!machine.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    pc::Machine* before = pc::install_machine(&machine);
    double line[velkor::LINE_SIZE];
    double stan[velkor::STAN_SIZE];
    velkor::data(line, stan);

    std::vector<double> late_us;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        int l = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto rise = start + wait_for;
        sensor->raise_at(rise);
        const double cpu_start = cpu_seconds();
        benchmark::DoNotOptimize(velkor::step_wait(0, 3, line, stan, &l));
        const double cpu_end = cpu_seconds();
        const auto end = std::chrono::steady_clock::now();
        late_us.push_back(std::chrono::duration<double, std::micro>(end - rise).count());
        cpu += cpu_end - cpu_start;
        wall += std::chrono::duration<double>(end - start).count();
    }
    pc::install_machine(before);

    std::sort(late_us.begin(), late_us.end());
    const auto at = [&](double q) {
        return late_us[std::min(late_us.size() - 1,
                                static_cast<std::size_t>(q * static_cast<double>(late_us.size())))];
    };
    state.counters["noticed_median_us"] = at(0.5);
    state.counters["noticed_p99_us"] = at(0.99);
    state.counters["noticed_max_us"] = late_us.back();
    state.counters["core_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(BM_SensorWaitOnRealClock)->Arg(50)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
