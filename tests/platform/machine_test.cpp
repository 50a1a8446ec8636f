// The headless machine in-process: the virtual clock and the script's moments, the keyboard, the
// port with its trace, polling that jumps ahead instead of spinning, and the all-stop on the way out.
#include "platform/machine/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/backend.h"
#include "platform/devices/script_device.h"
#include "platform/pc.h"

namespace {

// A layout stand-in whose arrival bit rises at a known moment, and that counts what reaches it.
class TimedDevice final : public pc::PortDevice {
public:
    explicit TimedDevice(std::uint64_t arrives_us, bool fail_writes = false)
        : arrives_us_(arrives_us), fail_writes_(fail_writes) {}
    void write_data(std::uint64_t, std::uint8_t value) override {
        writes++;
        if (fail_writes_) throw pc::DeviceError("cable unplugged");
        data = value;
    }
    std::uint8_t read_data(std::uint64_t) override { return data; }
    std::uint8_t read_status(std::uint64_t now) override {
        status_reads++;
        return now >= arrives_us_ ? pc::lpt::ARRIVED : 0;
    }
    std::uint8_t read_control(std::uint64_t) override { return 0x0c; }
    std::optional<std::uint64_t> next_change_us(std::uint64_t now) const override {
        if (now < arrives_us_) return arrives_us_;
        return std::nullopt;
    }
    std::string name() const override { return "timed"; }

    std::uint8_t data = 0x99;
    int writes = 0;
    long status_reads = 0;

private:
    std::uint64_t arrives_us_;
    bool fail_writes_;
};

std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t n) {
    return {lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end()};
}

// --- time and keys ----------------------------------------------------------------------------

TEST(VirtualClock, DelayAdvancesItAndKeysArriveAtTheirMoments) {
    pc::HeadlessMachine m{"wait 1000\nkey a\nwait 500\nkey b F1\n"};
    EXPECT_EQ(pc::kbhit(), 0);
    pc::delay(999);
    EXPECT_EQ(m.now_ms(), 999u);
    EXPECT_EQ(pc::kbhit(), 0) << "a key before its moment";
    pc::delay(1);
    EXPECT_EQ(pc::kbhit(), 1);
    EXPECT_EQ(pc::kbhit(), 1) << "kbhit took the key";
    // getch waits for the next moment when nothing is queued.
    EXPECT_EQ(pc::getch(), 'a');
    EXPECT_EQ(pc::getch(), 'b');
    EXPECT_EQ(m.now_ms(), 1500u);
    EXPECT_EQ(pc::getch(), 0);
    EXPECT_EQ(pc::getch(), 59);
    EXPECT_EQ(tail(m.trace(), 4),
              (std::vector<std::string>{"1000 key 97", "1500 key 98", "1500 key 0", "1500 key 59"}));
}

TEST(VirtualClock, KeysTypedDuringADelayWaitInTheQueue) {
    pc::HeadlessMachine m{"wait 100\nkey x\nwait 100\nkey y\n"};
    pc::delay(5000);
    EXPECT_EQ(m.now_ms(), 5000u);
    EXPECT_EQ(pc::getch(), 'x');
    EXPECT_EQ(pc::getch(), 'y');
    EXPECT_EQ(m.now_ms(), 5000u) << "queued keys need no waiting";
    EXPECT_EQ(tail(m.trace(), 2), (std::vector<std::string>{"5000 key 120", "5000 key 121"}));
}

// The window's type-ahead holds 15 keystrokes of fresh presses; a held key's auto-repeat goes in
// only into an empty type-ahead, so holding a key never queues more than one keystroke of it; and a
// stop key of the program's current screen always finds room.
TEST(WindowKeys, TheTypeAheadHoldsFifteenKeystrokesRepeatsCoalesceAndAStopAlwaysGoesIn) {
    pc::HeadlessMachine m;
    pc::Machine& window = m.machine();
    auto taken = [] {
        std::vector<int> codes;
        while (pc::kbhit()) codes.push_back(pc::getch());
        return codes;
    };
    window.key(0, false);  // F1: one keystroke of two codes
    window.key(59, false);
    for (int i = 0; i < 20; i++) window.key('x', false);
    window.key(0, false);  // an arrow key with the type-ahead full: both of its codes are dropped
    window.key(72, false);
    std::vector<int> expected{0, 59};
    expected.insert(expected.end(), 14, 'x');
    EXPECT_EQ(taken(), expected);

    // 'x' held down: its press, and of forty repeats only the first that finds the type-ahead empty.
    window.key('x', false);
    for (int i = 0; i < 20; i++) window.key('x', true);
    EXPECT_EQ(taken(), (std::vector<int>{'x'}));
    for (int i = 0; i < 20; i++) window.key('x', true);
    window.key(0, true);  // a held arrow key behind it: its pair is dropped whole
    window.key(80, true);
    EXPECT_EQ(taken(), (std::vector<int>{'x'}));

    // The type-ahead full of presses: the program's stop key still goes in, another key does not.
    const int stops[] = {' '};
    pc::stop_keys(stops, 1);
    for (int i = 0; i < 15; i++) window.key('x', false);
    window.key('.', false);
    window.key(' ', false);
    expected.assign(15, 'x');
    expected.push_back(' ');
    EXPECT_EQ(taken(), expected);
}

TEST(VirtualClock, SoundsAreTracedAtTheirMoments) {
    pc::HeadlessMachine m;
    pc::delay(250);
    pc::sound(500);
    pc::delay(100);
    pc::nosound();
    EXPECT_EQ(m.trace(), (std::vector<std::string>{"250 sound 500", "350 nosound"}));
}

// --- the port ---------------------------------------------------------------------------------

TEST(Port, WordsMapOntoTheThreeRegisters) {
    auto device = std::make_unique<TimedDevice>(0);
    TimedDevice& d = *device;
    pc::HeadlessMachine m{"", std::move(device)};
    pc::outport(0x378, 0x1245);
    EXPECT_EQ(d.data, 0x45) << "the low byte goes to the data register";
    EXPECT_EQ(pc::inport(0x378), 0x0845) << "data with the status above it";
    EXPECT_EQ(pc::inport(0x379), 0x0c08) << "status with the control above it";
    EXPECT_EQ(pc::inport(0x37a), 0x000c);
    pc::outport(0x379, 0x00ff);  // read-only: nothing reaches the data register
    pc::outport(0x37a, 0x0004);
    EXPECT_EQ(d.writes, 1);
    EXPECT_EQ(d.data, 0x45);
    const std::vector<std::string> t = m.trace();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0], "0 outport 0x378 0x1245");
    EXPECT_EQ(t[1].substr(t[1].find(' ')), " inport 0x378 0x0845");
    EXPECT_EQ(t[4].substr(t[4].find(' ')), " outport 0x379 0x00ff");
}

TEST(Port, RepeatedIdenticalReadsFoldIntoOneLine) {
    pc::HeadlessMachine m{"wait 2\nsensor 1\n"};
    for (int i = 0; i < 3; i++) pc::inport(0x379);
    pc::delay(2);  // the sensor rises meanwhile
    for (int i = 0; i < 4; i++) pc::inport(0x379);
    pc::inport(0x378);
    pc::inport(0x379);
    pc::outport(0x378, 0x41);
    pc::inport(0x379);
    EXPECT_EQ(m.trace(), (std::vector<std::string>{"0 inport 0x379 0x0000 x3", "2 inport 0x379 0x0008 x4",
                                                   "2 inport 0x378 0x0800", "2 inport 0x379 0x0008",
                                                   "2 outport 0x378 0x0041", "2 inport 0x379 0x0008"}));
}

TEST(Port, AFailingDeviceIsReportedOnceAndItsWritesDiscarded) {
    auto device = std::make_unique<TimedDevice>(0, true);
    TimedDevice& d = *device;
    pc::HeadlessMachine m{"", std::move(device)};
    ::testing::internal::CaptureStderr();
    pc::outport(0x378, 0x45);
    pc::outport(0x378, 0x46);
    pc::outport(0x378, 0x00);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.writes, 1) << "writes reached a failed device";
    EXPECT_NE(err.find("'timed'"), std::string::npos) << err;
    EXPECT_NE(err.find("cable unplugged"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "reported more than once: " << err;
    // The program goes on: its writes are still traced, reads give what was read last.
    EXPECT_EQ(m.trace().size(), 3u);
    EXPECT_EQ(pc::inport(0x379), 0);
    // The data register reads back the command in force, which a pause gives back.
    pc::outport(0x378, 0x46);
    EXPECT_EQ(pc::inport(0x378), 0x0046);
}

// A window's title, as a backend is told it.
class TitleBackend final : public pc::Backend {
public:
    explicit TitleBackend(std::vector<std::string>& titles) : titles_(titles) {}
    bool virtual_clock() const override { return false; }  // a window is served on the real clock
    bool window() const override { return true; }
    void present(const pc::Display&) override {}
    void poll_events(pc::InputSink&) override {}
    void speaker(unsigned) override {}
    void set_status(const std::string& status) override { titles_.push_back(status); }
    bool save_shot(const pc::Display&, const std::string&, std::string&) override { return false; }
    bool save_dump(const pc::Display&, const std::string&, std::string&) override { return false; }

private:
    std::vector<std::string>& titles_;
};

// Started from the desktop nobody reads standard error: the window's title says the device failed,
// in the device's own words when it has some, else with its name, and keeps saying it.
TEST(Port, AFailingDeviceShowsInTheWindowsTitle) {
    struct Case {
        const char* title;  // what the device's error gives for the title
        const char* shown;
    };
    for (const Case& c : {Case{"", "port device failed (timed)"},
                          Case{"bridge not answering (/dev/ttyACM0): train stopped",
                               "bridge not answering (/dev/ttyACM0): train stopped"}}) {
        class Failing final : public pc::PortDevice {
        public:
            explicit Failing(const char* title) : title_(title) {}
            void write_data(std::uint64_t, std::uint8_t) override { throw pc::DeviceError("gone", title_); }
            std::uint8_t read_data(std::uint64_t) override { return 0; }
            std::uint8_t read_status(std::uint64_t) override { return 0; }
            std::string describe(std::uint64_t) const override { return "sensor 0"; }
            std::string name() const override { return "timed"; }

        private:
            std::string title_;
        };
        std::vector<std::string> titles;
        pc::MachineConfig config;
        config.device = std::make_unique<Failing>(c.title);
        config.backend = std::make_unique<TitleBackend>(titles);
        pc::Machine m(std::move(config));
        pc::Machine* previous = pc::install_machine(&m);
        pc::delay(100);
        ::testing::internal::CaptureStderr();
        pc::outport(0x378, 0x45);
        ::testing::internal::GetCapturedStderr();
        pc::delay(100);
        pc::outport(0x378, 0x46);
        pc::delay(100);
        pc::install_machine(previous);
        EXPECT_EQ(titles, (std::vector<std::string>{"sensor 0", c.shown})) << c.title;
    }
}

// --- polling ----------------------------------------------------------------------------------

TEST(Polling, ALoopThatOnlyPollsJumpsToTheDevicesChange) {
    auto device = std::make_unique<TimedDevice>(7'250'000);
    TimedDevice& d = *device;
    pc::HeadlessMachine m{"", std::move(device)};
    pc::outport(0x378, 0x45);
    while (!(pc::inport(0x379) & 0x08)) pc::kbhit();
    EXPECT_EQ(m.now_ms(), 7250u);
    EXPECT_LT(d.status_reads, 1000) << "the clock crept instead of jumping";
    const std::vector<std::string> t = m.trace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].rfind("0 inport 0x379 0x0c00 x", 0), 0u) << t[1];
    EXPECT_EQ(t[2], "7250 inport 0x379 0x0c08");
}

TEST(Polling, ALoopThatOnlyPollsJumpsToTheNextScriptMoment) {
    pc::HeadlessMachine m{"wait 60000\nsensor 1\n"};
    while (!(pc::inport(0x379) & 0x08)) pc::kbhit();
    EXPECT_EQ(m.now_ms(), 60000u);
    // ...and to a key as well.
    pc::HeadlessMachine k{"wait 90000\nkey c\n"};
    while (!pc::kbhit()) pc::inport(0x379);
    EXPECT_EQ(k.now_ms(), 90000u);
    EXPECT_EQ(pc::getch(), 'c');
}

TEST(Polling, PollingWithNothingLeftToHappenEndsAsAScriptEnd) {
    pc::HeadlessMachine m{"wait 100\nkey x\n"};
    pc::outport(0x378, 0x45);
    EXPECT_EQ(pc::getch(), 'x');
    EXPECT_THROW(
        {
            while (!(pc::inport(0x379) & 0x08)) pc::kbhit();
        },
        pc::Shutdown);
    EXPECT_EQ(tail(m.trace(), 3),
              (std::vector<std::string>{"100 script-end", "100 outport 0x378 0x0000", "100 exit 3"}));
    EXPECT_EQ(m.device_as<pc::ScriptDevice>().read_data(0), 0);
}

TEST(Polling, AKeyTestWithTheScriptUsedUpWaitsForAQuietStretchFirst) {
    // A countdown that ticks every second goes on after the last key; a menu that only cycles its
    // colours ends three seconds after the last thing it did.
    pc::HeadlessMachine m{"key x\n"};
    EXPECT_EQ(pc::getch(), 'x');
    for (int i = 0; i < 10; i++) {
        pc::kbhit();
        pc::sound(400);
        pc::delay(50);
        pc::nosound();
        pc::delay(900);
    }
    EXPECT_EQ(m.now_ms(), 9500u);
    try {
        for (;;) {
            pc::delay(150);
            pc::kbhit();
        }
    } catch (const pc::Shutdown& s) {
        EXPECT_EQ(s.status, 3);
    }
    EXPECT_EQ(m.now_ms(), 8600u + 3000) << "ended at the first key test 3 s after the last nosound";
    EXPECT_EQ(m.trace().back(), std::to_string(m.now_ms()) + " exit 3");
}

// Real hardware: its arrival bit may change at any moment, so a program reading it waits for it.
class HardwareLike final : public pc::PortDevice {
public:
    void write_data(std::uint64_t, std::uint8_t value) override { data = value; }
    std::uint8_t read_data(std::uint64_t) override { return data; }
    std::uint8_t read_status(std::uint64_t) override { return 0; }
    bool changes_by_itself() const override { return true; }
    std::string name() const override { return "hardware"; }
    std::uint8_t data = 0;
};

TEST(Polling, OverHardwareOnlyAProgramThatReadsThePortWaitsForIt) {
    // An arrival wait over a real sensor goes on after the script's last key...
    {
        pc::HeadlessMachine m{"key x\n", std::make_unique<HardwareLike>()};
        EXPECT_EQ(pc::getch(), 'x');
        EXPECT_NO_THROW({
            while (m.now_ms() < 20000) {
                pc::kbhit();
                pc::inport(0x379);
                pc::delay(100);
            }
        });
    }
    // ...but a menu that only tests for a key ends after the quiet stretch, as over any device.
    pc::HeadlessMachine m{"key x\n", std::make_unique<HardwareLike>()};
    EXPECT_EQ(pc::getch(), 'x');
    bool ended = false;
    try {
        while (m.now_ms() < 60000) {
            pc::delay(150);
            pc::kbhit();
        }
    } catch (const pc::Shutdown& s) {
        ended = s.status == 3;
    }
    EXPECT_TRUE(ended) << "still waiting at " << m.now_ms() << " ms";
    EXPECT_EQ(m.now_ms(), 3000u);
}

// --- the device's own moments -------------------------------------------------------------------

// A device with work of its own at given moments, which notes when it was done; the last one finds
// the hardware failed.
class DutyDevice final : public pc::PortDevice {
public:
    explicit DutyDevice(std::vector<std::uint64_t> moments) : moments_(std::move(moments)) {}
    void write_data(std::uint64_t, std::uint8_t value) override { writes.push_back(value); }
    std::uint8_t read_data(std::uint64_t) override { return 0; }
    std::uint8_t read_status(std::uint64_t) override { return 0; }
    std::optional<std::uint64_t> next_service_us(std::uint64_t) const override {
        if (served.size() == moments_.size()) return std::nullopt;
        return moments_[served.size()];
    }
    void service(std::uint64_t now) override {
        served.push_back(now);
        if (served.size() == moments_.size()) throw pc::DeviceError("no answer");
    }
    std::string name() const override { return "duty"; }

    std::vector<std::uint64_t> served;
    std::vector<int> writes;

private:
    std::vector<std::uint64_t> moments_;
};

TEST(DeviceMoments, EveryWaitKeepsThemOnTheVirtualClockAndAFailureEndsThem) {
    // A delay, a key wait and a key-polling loop each pass some of the moments.
    const std::vector<std::uint64_t> moments = {250'000, 500'000, 1'750'000, 1'900'000, 2'600'000, 4'000'000};
    auto device = std::make_unique<DutyDevice>(moments);
    DutyDevice& d = *device;
    pc::HeadlessMachine m{"wait 2000\nkey x\nwait 2000\nkey y\n", std::move(device)};
    ::testing::internal::CaptureStderr();
    pc::outport(0x378, 0x45);
    pc::delay(600);
    EXPECT_EQ(d.served, (std::vector<std::uint64_t>{250'000, 500'000}));
    EXPECT_EQ(pc::getch(), 'x');
    EXPECT_EQ(d.served, (std::vector<std::uint64_t>{250'000, 500'000, 1'750'000, 1'900'000}));
    while (!pc::kbhit()) {
    }
    EXPECT_EQ(pc::getch(), 'y');
    EXPECT_EQ(d.served, moments) << "each moment once, at its time";
    pc::outport(0x378, 0x46);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("'duty' failed: no answer"), std::string::npos) << err;
    EXPECT_EQ(d.writes, std::vector<int>{0x45}) << "a write reached the failed device";
}

// --- the way out ------------------------------------------------------------------------------

struct EndCase {
    const char* name;
    std::vector<int> writes;  // what the program wrote before it waited for a key
    bool all_stop;            // whether the machine adds the all-stop
};

class ScriptEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ScriptEnd, StopsTheTrainUnlessItIsStopped) {
    const EndCase& c = GetParam();
    pc::HeadlessMachine m{"wait 10\n"};
    for (int v : c.writes) pc::outport(0x378, v);
    try {
        pc::getch();
        FAIL() << "getch returned with no key left";
    } catch (const pc::Shutdown& s) {
        EXPECT_EQ(s.status, 3);
    }
    std::vector<std::string> want = {"10 script-end"};
    if (c.all_stop) want.push_back("10 outport 0x378 0x0000");
    want.push_back("10 exit 3");
    EXPECT_EQ(tail(m.trace(), want.size()), want);
    EXPECT_EQ(m.device_as<pc::ScriptDevice>().read_data(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ScriptEnd,
    ::testing::Values(EndCase{"running", {0x00, 0x4f}, true}, EndCase{"stopped", {0x4f, 0x00}, false},
                      EndCase{"high_byte_only", {0x0100}, false}, EndCase{"nothing_written", {}, true}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// A file the program was still writing anew when the run ended does not take its place: what was
// written of it is on disk beside it, and standard error and the trace say so.
TEST(Shutdown, OpenFilesAreWrittenOutAndClosed) {
    const std::string name = ::testing::TempDir() + "velkor-shutdown-test.dat";
    const std::string kept = name + ".unfinished";
    {
        pc::HeadlessMachine m;
        pc::FILE* f = pc::fopen(name.c_str(), "w+");
        ASSERT_NE(f, nullptr);
        pc::fprintf(f, "%c,", 'k');
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(pc::getch(), pc::Shutdown);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "velkor: the file '" + name +
                      "' was not finished: it was not made; what was written of it is in '" + kept + "'\n");
        // Closed: the slot is free again and the bytes are on disk.
        EXPECT_EQ(pc::fclose(f), -1);
        EXPECT_EQ(pc::fopen(name.c_str(), "r"), nullptr);
        pc::FILE* back = pc::fopen(kept.c_str(), "r");
        ASSERT_NE(back, nullptr);
        char c = 0;
        EXPECT_EQ(pc::fscanf(back, "%c,", &c), 1);
        EXPECT_EQ(c, 'k');
        pc::fclose(back);
        const std::vector<std::string> trace = m.trace();
        EXPECT_NE(std::find(trace.begin(), trace.end(), "0 unfinished " + name + " in " + kept), trace.end());
    }
    std::remove(kept.c_str());
}

// --- graphics modes ---------------------------------------------------------------------------

TEST(Modes, InitgraphDetectsAndEveryModeChangeIsTraced) {
    pc::HeadlessMachine m;
    EXPECT_FALSE(m.graphics_mode());
    int driver = pc::DETECT, mode = 0;
    pc::initgraph(&driver, &mode, "");
    EXPECT_EQ(driver, pc::VGA);
    EXPECT_EQ(mode, pc::VGAHI);
    EXPECT_TRUE(m.graphics_mode());
    EXPECT_EQ(pc::getmaxx(), 639);
    EXPECT_EQ(pc::getmaxy(), 479);

    pc::setcolor(4);
    pc::setbkcolor(1);
    pc::bar(0, 0, 9, 9);
    pc::initgraph(&driver, &mode, "");  // again: afresh
    EXPECT_EQ(pc::getcolor(), 15);
    EXPECT_EQ(m.graphics().getbkcolor(), 0);
    EXPECT_EQ(m.graphics().pixel(5, 5), 0);

    pc::restorecrtmode();
    EXPECT_FALSE(m.graphics_mode());
    pc::setgraphmode(pc::VGAHI);
    EXPECT_TRUE(m.graphics_mode());
    pc::closegraph();
    pc::closegraph();
    EXPECT_EQ(m.trace(), (std::vector<std::string>{"0 screen graphics", "0 screen text", "0 screen graphics",
                                                   "0 screen text"}));
}

TEST(HeadlessMachine, InstallsItselfAndPutsBackTheOneBefore) {
    pc::HeadlessMachine outer{"key o\n"};
    {
        pc::HeadlessMachine inner{"key i\n"};
        EXPECT_EQ(pc::getch(), 'i');
        EXPECT_EQ(&pc::current_machine(), &inner.machine());
    }
    EXPECT_EQ(&pc::current_machine(), &outer.machine());
    EXPECT_EQ(pc::getch(), 'o');
    EXPECT_THROW(pc::HeadlessMachine bad{"jump\n"}, std::invalid_argument);
}

TEST(HeadlessMachine, ATestWithoutOneFailsInsteadOfSharingAMachine) {
    EXPECT_THROW(pc::kbhit(), pc::NoMachine);
    EXPECT_THROW(pc::fopen("plan.dat", "r"), pc::NoMachine);
    { pc::HeadlessMachine m; }
    EXPECT_THROW(pc::printf("x"), pc::NoMachine) << "the machine went with its HeadlessMachine";
}

TEST(HeadlessMachineDeathTest, LifetimesThatDoNotNestAreCaught) {
    EXPECT_DEATH(
        {
            auto first = std::make_unique<pc::HeadlessMachine>();
            pc::HeadlessMachine second;
            first.reset();
        },
        "ends while another one made after it is still in use");
}

// --- the backend -------------------------------------------------------------------------------

// A backend of the test's own on the virtual clock, so that the script's moments fall between the
// test's delays however busy the machine is: records what the machine asks of it.
class RecordingBackend final : public pc::Backend {
public:
    std::vector<std::string> asked;
    bool virtual_clock() const override { return true; }
    bool window() const override { return false; }
    void present(const pc::Display&) override { asked.push_back("present"); }
    void poll_events(pc::InputSink&) override {}
    void speaker(unsigned frequency) override { asked.push_back("speaker " + std::to_string(frequency)); }
    bool save_shot(const pc::Display& d, const std::string& path, std::string& error) override {
        return save("shot", d, path, error);
    }
    bool save_dump(const pc::Display& d, const std::string& path, std::string& error) override {
        return save("dump", d, path, error);
    }

private:
    bool save(const char* what, const pc::Display& d, const std::string& path, std::string& error) {
        asked.push_back(std::string(what) + " " + path + (d.graphics_mode ? " of graphics" : " of text"));
        error = "no room";
        return path.rfind("full/", 0) != 0;
    }
};

TEST(Backend, TheScriptsShotsAndDumpsAndTheSpeakerGoToTheBackendAtTheirMoments) {
    pc::MachineConfig config;
    std::string error;
    ASSERT_TRUE(pc::parse_script("shot a.png\nwait 10\nshot b.png\ndump c.txt\nshot full/d.png\n",
                                 config.script, error));
    auto backend = std::make_unique<RecordingBackend>();
    RecordingBackend& seen = *backend;
    config.backend = std::move(backend);
    pc::Machine machine(std::move(config));
    pc::Machine* before = pc::install_machine(&machine);
    pc::delay(5);
    EXPECT_EQ(seen.asked, (std::vector<std::string>{"shot a.png of text"}));
    int driver = pc::DETECT, mode = 0;
    pc::initgraph(&driver, &mode, "");
    pc::sound(440);
    testing::internal::CaptureStderr();
    pc::delay(5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkor: script line 5: cannot save the shot 'full/d.png': no room\n");
    pc::nosound();
    EXPECT_EQ(seen.asked, (std::vector<std::string>{"shot a.png of text", "speaker 440",
                                                    "shot b.png of graphics", "dump c.txt of graphics",
                                                    "shot full/d.png of graphics", "speaker 0"}))
        << "nothing is presented where no one looks";
    pc::install_machine(before);
}

// --- the ways a run ends ----------------------------------------------------------------------

// Whatever leaves the program, the run ends with the train stopped, the trace complete and the
// status main() returns.
TEST(Run, EveryWayOutOfTheProgramEndsTheRunInOrder) {
    struct Case {
        const char* what;
        int (*program)();
        int status;
        std::vector<std::string> trace_end;
    };
    const Case cases[] = {
        {"its own return", [] { return 0; }, 0, {"0 exit 0"}},
        {"the script used up",
         [] {
             pc::outport(0x378, 0x4f);
             return pc::getch();
         },
         3,
         {"0 script-end", "0 outport 0x378 0x0000", "0 exit 3"}},
        {"a standard exception",
         []() -> int {
             pc::outport(0x378, 0x4f);
             throw std::runtime_error("broken table");
         },
         1,
         {"0 error broken table", "0 outport 0x378 0x0000", "0 exit 1"}},
        {"an exception of another type",
         []() -> int {
             pc::outport(0x378, 0x4f);
             throw 42;
         },
         1,
         {"0 error of unknown type", "0 outport 0x378 0x0000", "0 exit 1"}},
    };
    for (const Case& c : cases) {
        pc::HeadlessMachine m;
        testing::internal::CaptureStderr();
        EXPECT_EQ(m.machine().run(c.program), c.status) << c.what;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tail(m.trace(), c.trace_end.size()), c.trace_end) << c.what;
        EXPECT_EQ(said.empty(), c.status != 1) << c.what << ": " << said;
    }
}

// A stall the scheduler found (the program held past what was due for longer than the bridge's
// watchdog) latches the port once, saying how long, when the train was bidden to run; every running
// command after it is held. Over a standing train it changes nothing, as the bridge's watchdog
// would not trip.
TEST(Stall, LatchesThePortSayingHowLongTheProgramDidNotRun) {
    pc::HeadlessMachine m;
    pc::outport(0x378, 0x05);
    m.machine().check_alive(2'000'000'000);
    EXPECT_FALSE(m.machine().latched()) << "a standing train was latched";
    pc::outport(0x378, 0x45);
    ::testing::internal::CaptureStderr();
    m.machine().check_alive(2'345'000'000);
    m.machine().check_alive(3'000'000'000);
    const std::string said = ::testing::internal::GetCapturedStderr();
    pc::outport(0x378, 0x46);
    const std::vector<std::string> t = m.trace();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(t.end() - 2, t.end()),
              (std::vector<std::string>{"0 latch the program did not run for 2.3 s",
                                        "0 outport 0x378 0x0046 held"}));
    EXPECT_EQ(m.device_as<pc::ScriptDevice>().read_data(0), 0) << "the train got the command";
    EXPECT_EQ(pc::inport(0x378) & 0xff, 0x46) << "the program's read-back";
    EXPECT_EQ(said.rfind("velkor: the train was stopped: the program did not run for 2.3 s", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
