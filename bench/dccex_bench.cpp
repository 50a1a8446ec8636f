// How soon the locomotive's stop follows its station's sensor through a DCC-EX command station:
// from the sensor's <Q ID> put on the line to the stop command <t CAB 0 DIR> read off it, at the
// line's far end. The real program runs a timetable headless on the real clock (every step waits
// for its sensor, to station 5 to the right and to station 3 to the left) against the tests' own
// station on a pseudo-terminal, and at a varying moment of each run the sensor reports.
//
//     dccex_bench [--benchmark_...]      VELKOR_DCCEX_STEPS=N (60) arrivals per run (2-3 s each)
//
// Counters: the median, the 99th percentile and the largest, in microseconds; `line_us`, the
// median of a bare round trip over the same kind of line (a thread that answers a line at once),
// which is the part of the figure that is the pseudo-terminal's and the station thread's, not
// VELKOR's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dccex_station.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DccexStation;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i =
        std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

int steps() {
    const char* n = std::getenv("VELKOR_DCCEX_STEPS");
    return n ? std::max(2, std::atoi(n)) : 60;
}

// A bare round trip on a pseudo-terminal served by the station's own loop: the line's part.
double line_round_trip_us() {
    DccexStation station;
    std::atomic<long> heard_ns{0};
    station.on_heard([&](const std::string& c, Clock::time_point at) {
        if (c == "<#>") heard_ns = at.time_since_epoch().count();
    });
    station.serve();
    const int fd = ::open(station.where().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    std::vector<double> trips;
    for (int i = 0; i < 200; ++i) {
        heard_ns = 0;
        const Clock::time_point sent = Clock::now();
        [[maybe_unused]] const ssize_t n = ::write(fd, "<#>", 3);
        station.wait_for([&] { return heard_ns.load() != 0; }, std::chrono::seconds(2));
        trips.push_back(static_cast<double>(heard_ns.load() - sent.time_since_epoch().count()) / 1000.0);
        char drain[64];
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        while (::read(fd, drain, sizeof drain) > 0) {
        }
    }
    ::close(fd);
    return percentile(trips, 0.5);
}

void SensorToStop(benchmark::State& state) {
    const int count = steps();
    const fs::path dir = fs::temp_directory_path() / ("velkor-dccex-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream plan(dir / "plan.dat");
        for (int i = 0; i < count; ++i) plan << (i % 2 ? "l,r,0,3\n" : "p,r,0,5\n");
        plan << "k,";
    }
    for (auto _ : state) {
        DccexStation station;
        std::atomic<long> stop_ns{0};
        station.on_heard([&](const std::string& c, Clock::time_point at) {
            if (c == "<t 3 0 1>" || c == "<t 3 0 0>") stop_ns = at.time_since_epoch().count();
        });
        station.serve();
        const pid_t pid = fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) _exit(127);
            // The run's journal is not the benchmark's.
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            const std::string port = station.port();
            execl(VELKOR_BINARY, VELKOR_BINARY, "--video=headless", "--realtime", port.c_str(),
                  "--run=plan.dat", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::vector<double> latencies;
        std::mt19937 random(7);
        for (int i = 0; i < count; ++i) {
            const int running = i % 2 ? 61 : 189;  // fast to the left, fast to the right
            if (!station.wait_for([&] { return station.speed_byte(3) == running; }, std::chrono::seconds(20)))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 8000));
            const std::string sensor = i % 2 ? "3" : "5";
            stop_ns = 0;
            const Clock::time_point told = Clock::now();
            station.tell("<Q " + sensor + ">\n");
            if (!station.wait_for([&] { return stop_ns.load() != 0; }, std::chrono::seconds(5))) break;
            latencies.push_back(static_cast<double>(stop_ns.load() - told.time_since_epoch().count()) /
                                1000.0);
            station.tell("<q " + sensor + ">\n");
        }
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        if (latencies.size() != static_cast<std::size_t>(count)) {
            state.SkipWithError("the run did not answer every sensor");
            break;
        }
        double total = 0;
        for (double l : latencies) total += l;
        state.SetIterationTime(total / 1e6 / static_cast<double>(latencies.size()));
        state.counters["median_us"] = percentile(latencies, 0.5);
        state.counters["p99_us"] = percentile(latencies, 0.99);
        state.counters["max_us"] = percentile(latencies, 1.0);
        state.counters["arrivals"] = static_cast<double>(latencies.size());
    }
    state.counters["line_us"] = line_round_trip_us();
    fs::remove_all(dir);
}

BENCHMARK(SensorToStop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
