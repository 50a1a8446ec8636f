// A stop request (a signal) while the progress panel rereads a long timetable: the reread is cut
// short and the run ends with the train stopped, however much of the file is left to read.
//
// Signals are noted for the whole process, so each case runs in a child process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "timetable/timetable.h"

namespace {

namespace fs = std::filesystem;

// What the child reports through its exit status.
constexpr int READ_TO_THE_END = 10;
constexpr int STOPPED_AS_IT_SHOULD = 20;
constexpr int STOPPED_WRONGLY = 30;

// The records of a long timetable; the panel around record `at` rereads all of them before it.
constexpr int RECORDS = 200000;

void long_timetable(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < RECORDS; i++) out << "p,r,0," << i % 15 << "\r\n";
    out << "k,";
}

// Runs in the child: the train at 0x43, SIGTERM noted, then the panel around the last records.
int panel_after_a_stop_request(const fs::path& path) {
    pc::HeadlessMachine m;
    pc::install_signal_handlers();
    pc::FILE* f = pc::fopen(path.c_str(), "r");
    if (f == nullptr) return STOPPED_WRONGLY;
    pc::outport(0x378, 0x43);
    raise(SIGTERM);
    try {
        velkor::prinfile(RECORDS - 2, RECORDS - 3, f);
    } catch (const pc::Shutdown& end) {
        const std::vector<std::string> t = m.trace();
        const std::vector<std::string> last(t.end() - 3, t.end());
        const bool ok =
            end.status == 128 + SIGTERM &&
            last == std::vector<std::string>{"0 signal 15", "0 outport 0x378 0x0000", "0 exit 143"};
        return ok ? STOPPED_AS_IT_SHOULD : STOPPED_WRONGLY;
    }
    return READ_TO_THE_END;
}

TEST(StopRequest, EndsTheProgressPanelsRereadWithTheAllStop) {
    const fs::path path = fs::temp_directory_path() / ("velkor-long-" + std::to_string(getpid()) + ".dat");
    long_timetable(path);
    EXPECT_EXIT(std::_Exit(panel_after_a_stop_request(path)), ::testing::ExitedWithCode(STOPPED_AS_IT_SHOULD),
                "");
    fs::remove(path);
}

}  // namespace
