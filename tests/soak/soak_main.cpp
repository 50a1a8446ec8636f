// The random-session soak on demand: many seeds of wander.h, in parallel, with a summary.
//
//   velkor_soak [--first=N] [--count=N] [--jobs=N]   run seeds N .. N+count-1 (0, 1000, all cores)
//   velkor_soak --seed=N --keep=DIR                  one seed; its folder, script and trace kept in
//                                                    DIR, with the command that replays it
//
// Exit status 0 when every session kept every check, 1 otherwise; each failing seed is listed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session.h"
#include "wander.h"

namespace {

// What one worker keeps of one seed: plain copies, so the session itself can go when soak_one
// returns and main can add everything up after the threads are done.
struct Outcome {
    std::uint64_t seed = 0;
    int status = -1;
    int keys = 0;
    long virtual_ms = 0;
    std::set<std::string> modes;    // what the wander set out for
    std::set<std::string> reached;  // what its trace shows
    std::vector<std::string> faults;
};

// Runs one seed from wander to verdict. The wander and the session are local to the call, so
// workers running side by side share nothing here but what they return to.
Outcome soak_one(std::uint64_t seed) {
    const soak::Wander w = soak::wander(seed);
    testing_support::Session s;
    soak::run(s, w);
    Outcome o;
    o.seed = seed;
    o.status = s.status();
    o.keys = w.keys;
    // Virtual time is the stamp of the last trace line; back() needs a line to exist, hence 0 for
    // an empty trace.
    o.virtual_ms = s.trace().empty() ? 0 : s.trace().back().time_ms;
    o.modes = w.modes;
    o.reached = soak::reached(s);
    o.faults = soak::broken(s, w);
    return o;
}

// The seed's files in DIR/start, its script, and replay.sh, which runs it in a fresh copy of the
// files (DIR/work) and leaves the trace in DIR/trace.txt.
int keep_one(std::uint64_t seed, const std::filesystem::path& dir) {
    const soak::Wander w = soak::wander(seed);
    std::filesystem::create_directories(dir / "start");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before replay.sh reads them. Binary mode keeps the timetables' mixed line endings
    // as generated.
    for (const auto& [name, bytes] : w.files) std::ofstream(dir / "start" / name, std::ios::binary) << bytes;
    std::ofstream(dir / "script.txt", std::ios::binary) << w.script;
    const std::string d = dir.string();
    // The old work folder goes first: cp -r onto an existing one would put the copy inside it, as
    // work/start. The program runs from work, hence the ../ before the script and the trace.
    std::ofstream(dir / "replay.sh")
        << "#!/bin/sh\n"
        << "rm -rf '" << d << "/work' && cp -r '" << d << "/start' '" << d << "/work' && cd '" << d
        << "/work' && exec '" << testing_support::velkor_binary()
        << "' --video=headless --port=sim --script=../script.txt --trace=../trace.txt\n";
    // Only a shell that could not be started gives -1. A session ending with status 3, its script
    // used up, is an ordinary result and passes without a message.
    if (std::system(("sh '" + d + "/replay.sh' >/dev/null 2>&1").c_str()) == -1)
        std::fprintf(stderr, "velkor_soak: cannot run %s/replay.sh\n", d.c_str());

    // The replay above only leaves the trace; the verdict comes from this second run of the same
    // wander, checked as soak_one does.
    testing_support::Session s;
    soak::run(s, w);
    const std::vector<std::string> faults = soak::broken(s, w);
    std::printf("seed %llu: status %d, %d keystrokes, %zu trace lines\n",
                static_cast<unsigned long long>(seed), s.status(), w.keys, s.trace().size());
    for (const std::string& f : faults) std::printf("  %s\n", f.c_str());
    std::printf("kept in %s: start/ (the files), script.txt, trace.txt; sh %s/replay.sh runs it again\n",
                d.c_str(), d.c_str());
    return faults.empty() ? 0 : 1;
}

// On a match, sets value and returns true; otherwise value stays as it was, so main can chain the
// calls with ||. The "=" belongs to the prefix: "--first=20" gives 20, while "--firsts=20" does
// not match.
bool number_option(const std::string& arg, const char* name, long long& value) {
    const std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    value = std::atoll(arg.c_str() + prefix.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // hardware_concurrency may return 0 when the count is unknown, so at least one job is the
    // default. A seed of -1 means no single seed was asked for.
    long long first = 0, count = 1000, jobs = std::max(1u, std::thread::hardware_concurrency()), seed = -1;
    std::string keep;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (number_option(arg, "--first", first) || number_option(arg, "--count", count) ||
            number_option(arg, "--jobs", jobs) || number_option(arg, "--seed", seed))
            continue;
        if (arg.rfind("--keep=", 0) == 0) {
            keep = arg.substr(7);
            continue;
        }
        std::fprintf(stderr, "velkor_soak: unknown argument '%s'\n", arg.c_str());
        return 2;
    }
    if (seed >= 0 && !keep.empty()) return keep_one(static_cast<std::uint64_t>(seed), keep);
    // Without --keep a single seed is a soak of one: --seed=17 runs the range 17..17.
    if (seed >= 0) first = seed, count = 1;

    const auto start = std::chrono::steady_clock::now();
    // Sized before any thread starts and never resized, so slot i stays put and belongs to seed
    // first + i, whichever worker fills it.
    std::vector<Outcome> outcomes(static_cast<std::size_t>(std::max(0LL, count)));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (long long j = 0; j < jobs; j++) {
        workers.emplace_back([&] {
            // The atomic increment hands out each index once, so no two workers write the same
            // slot and no lock is needed. A worker stops at the first index past the end.
            for (std::size_t i; (i = next++) < outcomes.size();)
                outcomes[i] = soak_one(static_cast<std::uint64_t>(first) + i);
        });
    }
    // The outcomes may be read only after every join; the workers also hold references to main's
    // locals.
    for (std::thread& t : workers) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    long long keys = 0, virtual_ms = 0;
    std::map<std::string, int> modes, reached;
    int failed = 0;
    for (const Outcome& o : outcomes) {
        keys += o.keys;
        virtual_ms += o.virtual_ms;
        // The modes are a set, so a session adds at most one to each: the totals count sessions,
        // not visits.
        for (const std::string& m : o.modes) modes[m]++;
        for (const std::string& m : o.reached) reached[m]++;
        // Placed after the sums, so failed sessions count in the totals too.
        if (o.faults.empty()) continue;
        failed++;
        std::printf("seed %llu FAILED (velkor_soak --seed=%llu --keep=DIR):\n",
                    static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(o.seed));
        for (const std::string& f : o.faults) std::printf("  %s\n", f.c_str());
    }
    // 3.6e6 is the milliseconds in an hour: 7,200,000 ms prints as 2.0 h.
    std::printf(
        "%zu sessions (seeds %lld..%lld), %lld keystrokes, %.1f h of virtual time, %.1f s on %lld jobs\n",
        outcomes.size(), first, first + count - 1, keys, static_cast<double>(virtual_ms) / 3.6e6, seconds,
        jobs);
    std::printf("sessions that set out for:");
    for (const auto& [m, n] : modes) std::printf(" %s %d,", m.c_str(), n);
    std::printf("\nsessions whose trace shows:");
    for (const auto& [m, n] : reached) std::printf(" %s %d,", m.c_str(), n);
    std::printf("\n%d failed\n", failed);
    return failed == 0 ? 0 : 1;
}
