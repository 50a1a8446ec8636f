// A stop request (a signal) while the progress panel rereads a long timetable: the reread is cut
// short and the run ends with the train stopped, however much of the file is left to read.
//
// Signals are noted for the whole process, so each case with one runs in a child process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/backend.h"
#include "platform/ending/signals.h"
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

// --- the world served while a long field is read ---------------------------------------------------

// A device with duties of its own (a bridge that must hear from the program), on the real clock:
// it asks to be served every 50 ms and notes when it was.
class DutifulDevice final : public pc::PortDevice {
public:
    void write_data(std::uint64_t, std::uint8_t value) override { writes.push_back(value); }
    std::uint8_t read_data(std::uint64_t) override {
        return writes.empty() ? 0 : static_cast<std::uint8_t>(writes.back());
    }
    std::uint8_t read_status(std::uint64_t) override { return 0; }
    std::optional<std::uint64_t> next_service_us(std::uint64_t now) const override { return now + 50000; }
    void service(std::uint64_t now) override { served_us.push_back(now); }
    std::string name() const override { return "dutiful"; }

    std::vector<int> writes;
    std::vector<std::uint64_t> served_us;
};

// A window on the real clock whose close button is pressed at its first look after `device` has
// been served.
class ClosingWindow final : public pc::Backend {
public:
    explicit ClosingWindow(const DutifulDevice& device) : device_(device) {}
    bool virtual_clock() const override { return false; }
    bool window() const override { return true; }
    void present(const pc::Display&) override {}
    void poll_events(pc::InputSink& sink) override {
        if (!closed_ && !device_.served_us.empty()) {
            closed_ = true;
            sink.close_requested();
        }
    }
    void speaker(unsigned) override {}
    bool save_shot(const pc::Display&, const std::string&, std::string&) override { return false; }
    bool save_dump(const pc::Display&, const std::string&, std::string&) override { return false; }

private:
    const DutifulDevice& device_;
    bool closed_ = false;
};

// The progress panel rereads a timetable with a field of 100 MB of blanks, which takes the file's
// reading well over a second, while the train runs. Meanwhile the device is served as in any wait,
// and the window's close, pressed once the device has been served in the reading, ends the run at
// once: the all-stop, the trace's "window-close", before the reading has come to its end.
TEST(LongRead, TheDevicesDutiesAndTheWindowAreServedAndACloseEndsIt) {
    const fs::path path = fs::temp_directory_path() / ("velkor-huge-" + std::to_string(getpid()) + ".dat");
    {
        std::ofstream out(path, std::ios::binary);
        out << "p,r,0,1\r\np,r,0,";
        const std::string blanks(1 << 20, ' ');
        for (int i = 0; i < 100; i++) out << blanks;
        out << "2\r\nk,";
    }
    pc::MachineConfig config;
    auto device = std::make_unique<DutifulDevice>();
    DutifulDevice& dutiful = *device;
    config.backend = std::make_unique<ClosingWindow>(dutiful);
    config.device = std::move(device);
    config.keep_trace = true;
    pc::Machine m(std::move(config));
    std::string error;
    ASSERT_TRUE(m.start(error)) << error;
    pc::Machine* before = pc::install_machine(&m);
    int status = -1;
    try {
        pc::FILE* f = pc::fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        pc::outport(0x378, 0x41);
        dutiful.served_us.clear();  // from here on, only in the reading
        velkor::prinfile(0, 0, f);
    } catch (const pc::Shutdown& end) {
        status = end.status;
    }
    pc::install_machine(before);
    fs::remove(path);

    EXPECT_EQ(status, 0) << "the reading went on to its end";
    EXPECT_FALSE(dutiful.served_us.empty()) << "the device was not served in the reading";
    EXPECT_EQ(dutiful.writes, (std::vector<int>{0x41, 0})) << "the train was not stopped";
    const std::vector<std::string> t = m.trace_lines();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[t.size() - 3].substr(t[t.size() - 3].find(' ') + 1), "window-close");
}

}  // namespace
