// How much faster than real time a headless session runs on the virtual clock: sessions of the
// real program (many minutes of the main menu's colour cycle; a whole round trip of the example
// timetable on the simulated layout; timetables of 100 to 10,000 records), wall time against the virtual
// time they cover. A short session must run at least 1000 times faster than real time. A long
// timetable runs slower than a short one, and more so the longer it is: the progress panel reads
// the file again from its start at every step, as the program always did.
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

void session(benchmark::State& state, const std::string& script, const std::string& port, int want_status,
             const std::string& timetable = "") {
    const fs::path dir = fs::temp_directory_path() / "velkor-headless-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& example :
         fs::directory_iterator(fs::path(__FILE__).parent_path().parent_path() / "examples")) {
        if (example.path().extension() == ".dat")
            fs::copy_file(example.path(), dir / example.path().filename());
    }
    std::ofstream(dir / "script.txt") << script;
    if (!timetable.empty()) std::ofstream(dir / "dlhy.dat", std::ios::binary) << timetable;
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

// A timetable of `records` steps, each running to the next station and waiting for its arrival.
std::string long_timetable(int records) {
    std::string text;
    for (int i = 0; i < records; ++i)
        text += (i % 2 == 0 ? "p,r,0," : "p,l,0,") + std::to_string(i % 15) + "\r\n";
    return text + "k,\r\n";
}

// A run of a timetable of 100, 1,000 and 10,000 records on a train that arrives at once, to its end,
// where the session ends with its script (status 3): the virtual time is the run's.
void BM_LongTimetable(benchmark::State& state) {
    session(state, "wait 1000\nkey x\nwait 3000\nkey g\nwait 1500\ntype dlhy\nkey Enter\n", "sim:instant", 3,
            long_timetable(static_cast<int>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_MenuColourCycle20Minutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RoundTripTimetable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongTimetable)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
