// How much faster than real time a headless session runs on the virtual clock: long sessions of
// the real program (many minutes of the main menu's colour cycle; a whole round trip of the
// example timetable on the simulated layout), wall time against the virtual time they cover. The
// virtual clock must run at least 1000 times faster than real time.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

double wall_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The time of the trace's last line, in seconds.
double virtual_end_s(const fs::path& trace) {
    std::ifstream in(trace);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    return std::strtod(last.c_str(), nullptr) / 1000.0;
}

void session(benchmark::State& state, const std::string& script, const std::string& port, int want_status) {
    const fs::path dir = fs::temp_directory_path() / "velkor-headless-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& example :
         fs::directory_iterator(fs::path(__FILE__).parent_path().parent_path() / "examples")) {
        if (example.path().extension() == ".dat")
            fs::copy_file(example.path(), dir / example.path().filename());
    }
    std::ofstream(dir / "script.txt") << script;
    const std::string command = "cd '" + dir.string() + "' && '" + VELKOR_BINARY +
                                "' --video=headless --port=" + port +
                                " --script=script.txt --trace=trace.txt";
    double virtual_s = 0, wall = 0;
    for (auto _ : state) {
        const double t0 = wall_s();
        const int status = std::system(command.c_str());
        wall = wall_s() - t0;
        state.SetIterationTime(wall);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != want_status) {
            state.SkipWithError("the session did not end as scripted");
            break;
        }
        virtual_s = virtual_end_s(dir / "trace.txt");
    }
    state.counters["virtual_s"] = virtual_s;
    state.counters["times_real_time"] = wall > 0 ? virtual_s / wall : 0;
    fs::remove_all(dir);
}

// The title, then twenty minutes of the main menu, then the quit.
void BM_MenuColourCycle20Minutes(benchmark::State& state) {
    session(state, "wait 1000\nkey x\nwait 1200000\nkey Esc\nwait 500\nkey a\nwait 500\nkey x\n", "sim", 0);
}

// The round trip of the example timetable on the simulated layout, then the menu until the half
// hour is over, then the quit.
void BM_RoundTripTimetable(benchmark::State& state) {
    session(state,
            "wait 1000\nkey x\nwait 3000\nkey g\nwait 1500\ntype okruh\nkey Enter\nwait 1800000\nkey x\n"
            "wait 5000\nkey Esc\nwait 500\nkey a\nwait 500\nkey x\n",
            "sim", 0);
}

}  // namespace

BENCHMARK(BM_MenuColourCycle20Minutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RoundTripTimetable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
