// Random sessions through every mode (see wander.h): a few hundred fixed seeds, each a whole
// session on the simulated layout, checked for its exit, its trace and the port. tools/soak runs
// thousands more on demand.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "session.h"
#include "wander.h"

namespace {

constexpr int SEEDS = 300;
constexpr int SEEDS_PER_CASE = 10;

std::string report(std::uint64_t seed, const soak::Wander& w, const testing_support::Session& s,
                   const std::vector<std::string>& faults) {
    std::string text = "seed " + std::to_string(seed) +
                       " (reproduce: build/tests/soak/velkor_soak --seed=" + std::to_string(seed) +
                       " --keep=DIR):\n";
    for (const std::string& f : faults) text += "  " + f + "\n";
    text += "--- script\n" + w.script + "--- standard error\n" + s.stderr_text();
    return text;
}

class RandomSessions : public testing::TestWithParam<int> {};

TEST_P(RandomSessions, EndWellWithTheTrainStopped) {
    for (int i = 0; i < SEEDS_PER_CASE; i++) {
        const std::uint64_t seed = static_cast<std::uint64_t>(GetParam() * SEEDS_PER_CASE + i);
        const soak::Wander w = soak::wander(seed);
        testing_support::Session s;
        soak::run(s, w);
        const std::vector<std::string> faults = soak::broken(s, w);
        EXPECT_TRUE(faults.empty()) << report(seed, w, s, faults);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSessions, testing::Range(0, SEEDS / SEEDS_PER_CASE));

// The seeds reach what they set out to: taken together, the sessions open a timetable for a run,
// for the viewer and for the editor, drive the train, come back to the menu after it, end both
// ways, and are held up with the train under way: latched, a command held, and lifted again; a stop
// key waits behind keys typed before it, and a latch is kept from a key typed before it.
// Without this a change of timing could leave every wander stuck at the title and the checks
// above would hold on nothing.
TEST(RandomSessionsTogether, ReachEveryMode) {
    std::map<std::string, int> times;
    for (std::uint64_t seed = 0; seed < 40; seed++) {
        testing_support::Session s;
        soak::run(s, soak::wander(seed));
        for (const std::string& what : soak::reached(s)) times[what]++;
    }
    for (const char* what :
         {"status 0", "status 3", "run", "viewer or editor", "editor", "train ran", "menu after the train",
          "latched", "command held", "unlatched", "stop key waited", "latch kept"})
        EXPECT_GT(times[what], 0) << "no session reached: " << what;
}

}  // namespace
