// The GPIO port device checked through a fake of the kernel's GPIO character device: what it asks
// the kernel for, what it says when a chip or a line cannot be had, how a command goes onto the
// lines, how the arrival input is filtered, and whole sessions of the program on it, with the
// lines watched at every change and the all-stop on every way out. No test here touches a chip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_gpio.h"
#include "platform/core/watch.h"
#include "platform/devices/arrival_filter.h"
#include "platform/devices/devices.h"
#include "platform/ending/signals.h"
#include "platform/lpt.h"
#include "platform/machine/machine.h"
#include "shell/shell.h"

namespace {

using pc::DeviceError;
namespace lpt = pc::lpt;

using testing_support::CHIP_FD;
using testing_support::FakeGpio;
using testing_support::PINS;
using testing_support::SPEC;
using testing_support::WHERE;

using Calls = std::vector<std::string>;
using Bytes = std::vector<int>;

std::unique_ptr<pc::PortDevice> open_on(FakeGpio& gpio, std::string& error,
                                        const std::string& where = WHERE) {
    return pc::open_gpio_device("gpio:" + where, where, gpio, error);
}

// ---------------------------------------------------------------------------------------------
// The pin list

TEST(GpioLines, ReadsTheChipTheEightCommandLinesAndTheInput) {
    struct Case {
        const char* where;
        const char* chip_path;
    };
    const Case cases[] = {
        {"gpiochip0:17,27,22,23,24,25,5,6/26", "/dev/gpiochip0"},
        {"/dev/gpiochip4:17,27,22,23,24,25,5,6/26", "/dev/gpiochip4"},
        {"4:17,27,22,23,24,25,5,6/26", "/dev/gpiochip4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        pc::GpioLines lines;
        std::string why;
        ASSERT_TRUE(pc::parse_gpio_lines(c.where, lines, why)) << why;
        EXPECT_EQ(lines.chip_path, c.chip_path);
        EXPECT_EQ(std::vector<unsigned>(lines.command, lines.command + 8),
                  (std::vector<unsigned>{17, 27, 22, 23, 24, 25, 5, 6}));
        EXPECT_EQ(lines.arrival, 26u);
    }
}

TEST(GpioLines, SaysWhatIsWrongWithABadList) {
    struct Case {
        const char* where;
        const char* says;
    };
    const Case cases[] = {
        {"17,27,22,23,24,25,5,6/26", "give the chip, a colon and the lines"},
        {"gpiochip0:17,27,22,23,24,25,5,6", "the arrival input is missing after a '/'"},
        {"gpiochip0:17,27,22,23,24,25,5/26", "7 command lines are given before the '/': give eight"},
        {"gpiochip0:17,27,22,23,24,25,5,6,4/26", "9 command lines are given"},
        {"gpiochip0:17/26", "1 command line is given"},
        {"gpiochip0:17,27,22,23,24,25,5,6/", "'' is not a line number"},
        {"gpiochip0:17,27,22,23,24,25,5,6/26,19", "'26,19' is not a line number"},
        {"gpiochip0:17,27,22,23,24,25,5,6/2/6", "one input after it"},
        {"gpiochip0:17,27,,23,24,25,5,6/26", "'' is not a line number"},
        {"gpiochip0:17,27,x,23,24,25,5,6/26", "'x' is not a line number"},
        {"gpiochip0:17,27,-2,23,24,25,5,6/26", "'-2' is not a line number"},
        {"gpiochip0:17,27,22 ,23,24,25,5,6/26", "'22 ' is not a line number"},
        {"gpiochip0:17,27,22,23,24,25,5,17/26", "line 17 is given twice"},
        {"gpiochip0:17,27,22,23,24,25,5,6/6", "line 6 is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        pc::GpioLines lines;
        std::string why;
        EXPECT_FALSE(pc::parse_gpio_lines(c.where, lines, why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST(Gpio, RequestsTheCommandLinesAsOutputsAtTheAllStopAndTheInputWithItsEdges) {
    FakeGpio gpio;
    std::string error;
    auto port = open_on(gpio, error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(gpio.calls,
              (Calls{"open /dev/gpiochip0", "CHIPINFO", "GET_LINE edges", "FIONBIO", "close 10"}));
    EXPECT_FALSE(gpio.chip_open) << "the request outlives the chip's descriptor";
    EXPECT_TRUE(gpio.requested);
    EXPECT_EQ(gpio.history, (Bytes{0})) << "the outputs hold the all-stop from the request on";
    EXPECT_EQ(port->name(), SPEC);
    EXPECT_TRUE(port->changes_by_itself());
    EXPECT_EQ(port->wait_descriptor(), gpio.line_fd) << "a wait sleeps until the input changes";

    const gpio_v2_line_request& r = gpio.requests.at(0);
    EXPECT_EQ(r.num_lines, 9u);
    EXPECT_EQ(std::vector<unsigned>(r.offsets, r.offsets + 9), std::vector<unsigned>(PINS, PINS + 9));
    EXPECT_STREQ(r.consumer, "velkor");
    // The input has its pull-down, so a loose wire reads "not arrived", and both edges; not the
    // kernel's debounce.
    bool input_flags = false;
    for (std::uint32_t a = 0; a < r.config.num_attrs; a++) {
        const gpio_v2_line_config_attribute& c = r.config.attrs[a];
        EXPECT_NE(c.attr.id, GPIO_V2_LINE_ATTR_ID_DEBOUNCE);
        if (c.mask == (1ull << 8) && c.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS)
            input_flags = c.attr.flags == (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                           GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING);
    }
    EXPECT_TRUE(input_flags);

    gpio.calls.clear();
    const int line_fd = gpio.line_fd;
    port.reset();
    EXPECT_EQ(gpio.calls, (Calls{"close " + std::to_string(line_fd)}))
        << "lines already at the all-stop are only given back";
    EXPECT_FALSE(gpio.requested);
}

TEST(Gpio, SaysWhyTheLinesCannotBeHadAndWhatToDo) {
    struct Case {
        const char* name;
        std::function<void(FakeGpio&)> set_up;
        const char* where;
        std::vector<const char*> says;
    };
    const char* const group =
        "add yourself to the gpio group: sudo usermod -aG gpio $USER, then log in again";
    const Case cases[] = {
        {"missing chip",
         [](FakeGpio&) {},
         "gpiochip3:17,27,22,23,24,25,5,6/26",
         {"cannot open gpio:gpiochip3:", "No such file or directory", "gpiodetect", "ls /dev/gpiochip*"}},
        {"no right to the chip",
         [](FakeGpio& g) { g.failures["open"] = EACCES; },
         WHERE,
         {"Permission denied", group}},
        {"no right to the lines",
         [](FakeGpio& g) { g.failures["GET_LINE"] = EPERM; },
         WHERE,
         {"cannot take the lines of", group}},
        {"not a chip",
         [](FakeGpio& g) { g.failures["CHIPINFO"] = ENOTTY; },
         WHERE,
         {"that is not a GPIO chip: give gpiochipN or /dev/gpiochipN"}},
        {"a line the chip lacks",
         [](FakeGpio&) {},
         "gpiochip0:17,27,22,23,24,25,5,60/26",
         {"line 60 is not on gpiochip0, whose lines are 0 to 53", "gpioinfo gpiochip0"}},
        {"a line in use by a driver",
         [](FakeGpio& g) { g.held_by[5] = "spi0 CS1"; },
         WHERE,
         {"line 5 is in use by 'spi0 CS1'", "choose other lines", "gpioinfo gpiochip0"}},
        {"a line in use by nobody named",
         [](FakeGpio& g) { g.held_by[26] = ""; },
         WHERE,
         {"line 26 is in use by the kernel or another program"}},
        {"a line in use by a holder the kernel calls '?'",
         [](FakeGpio& g) { g.held_by[26] = "?"; },
         WHERE,
         {"line 26 is in use by the kernel or another program"}},
        {"a kernel before the v2 interface",
         [](FakeGpio& g) { g.failures["GET_LINE"] = EINVAL; },
         WHERE,
         {"Invalid argument", "Linux 5.10 or later"}},
        {"a bad list",
         [](FakeGpio&) {},
         "gpiochip0:17,27,22/26",
         {"bad GPIO lines in 'gpio:gpiochip0:17,27,22/26'", "3 command lines",
          "e.g. gpio:gpiochip0:17,27,22,23,24,25,16,13/26"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGpio gpio;
        c.set_up(gpio);
        std::string error;
        EXPECT_FALSE(open_on(gpio, error, c.where));
        EXPECT_EQ(error.rfind("velkor: ", 0), 0u) << error;
        EXPECT_NE(error.find(std::string("gpio:") + c.where), std::string::npos) << error;
        for (const char* text : c.says) EXPECT_NE(error.find(text), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_FALSE(gpio.chip_open) << "the chip is closed again";
        EXPECT_FALSE(gpio.requested);
    }
}

TEST(Gpio, AChipWithoutEdgesGetsTheInputReadAndTheReadsFiltered) {
    FakeGpio gpio;
    gpio.edges_ok = false;
    std::string error;
    auto port = open_on(gpio, error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(gpio.calls,
              (Calls{"open /dev/gpiochip0", "CHIPINFO", "GET_LINE edges", "GET_LINE", "close 10"}));
    EXPECT_EQ(port->wait_descriptor(), -1) << "nothing to wait on: the input is polled";

    // A spike that one read catches is no arrival; a level that holds 1 ms is.
    struct Read {
        std::uint64_t at_us;
        bool raw;
        int status;
    };
    const Read reads[] = {
        {0, false, 0},
        {1000, true, 0},
        {1999, true, 0},
        {2000, true, lpt::ARRIVED},
        {2500, false, lpt::ARRIVED},
        {3000, true, lpt::ARRIVED},
        {3100, false, lpt::ARRIVED},
        {4099, false, lpt::ARRIVED},
        {4100, false, 0},
    };
    for (const Read& r : reads) {
        gpio.clock_us = r.at_us;
        gpio.set_input(r.raw);
        EXPECT_EQ(port->read_status(r.at_us), r.status) << "at " << r.at_us << " us";
    }
    // A new command starts the filter again: the input may now show another station's sensor,
    // known only from the next read on.
    gpio.set_input(true);
    EXPECT_EQ(port->read_status(4500), 0);
    EXPECT_EQ(port->read_status(5000), 0);
    port->write_data(5000, 0x72);
    EXPECT_EQ(port->read_status(5200), 0);
    EXPECT_EQ(port->read_status(6199), 0);
    EXPECT_EQ(port->read_status(6200), lpt::ARRIVED);
}

// The input's edges as the kernel times them, and reads of the status at other moments: what the
// program is told at each read.
TEST(Gpio, TheEdgesOfTheInputAreFilteredByTheirMoments) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, bool>> edges;
        std::vector<std::pair<std::uint64_t, int>> reads;
    };
    const Case cases[] = {
        {"a spike under 1 ms is no arrival, however the reads fall",
         {{1000, true}, {1950, false}},
         {{1500, 0}, {1999, 0}, {2500, 0}, {90000, 0}}},
        {"a contact of 2 ms is an arrival, also when it is over before the program looks",
         {{1000, true}, {3000, false}},
         {{40000, lpt::ARRIVED}, {40001, 0}, {90000, 0}}},
        {"a contact that holds is an arrival 1 ms after its edge",
         {{1000, true}},
         {{1500, 0}, {1999, 0}, {2000, lpt::ARRIVED}, {50000, lpt::ARRIVED}}},
        {"a bouncing contact counts from its last bounce",
         {{1000, true}, {1300, false}, {1400, true}, {1700, false}, {1800, true}},
         {{2500, 0}, {2799, 0}, {2800, lpt::ARRIVED}}},
        {"leaving is filtered the same way",
         {{1000, true}, {5000, false}, {5500, true}, {6000, false}},
         {{4000, lpt::ARRIVED}, {5400, lpt::ARRIVED}, {6999, lpt::ARRIVED}, {7000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGpio gpio;
        std::string error;
        auto port = open_on(gpio, error);
        ASSERT_TRUE(port) << error;
        EXPECT_EQ(port->read_status(0), 0);
        std::size_t next_edge = 0;
        for (const auto& [at, status] : c.reads) {
            for (; next_edge < c.edges.size() && c.edges[next_edge].first <= at; next_edge++)
                gpio.set_input_at(c.edges[next_edge].first, c.edges[next_edge].second);
            gpio.clock_us = at;
            EXPECT_EQ(port->read_status(at), status) << "at " << at << " us";
        }
    }
}

TEST(Gpio, AWaitForTheSensorWakesWhenALevelWillHaveHeld) {
    FakeGpio gpio;
    std::string error;
    auto port = open_on(gpio, error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(port->read_status(0), 0);
    EXPECT_EQ(port->next_change_us(0), std::nullopt) << "nothing on the way";
    gpio.set_input_at(1000, true);
    gpio.clock_us = 1200;
    EXPECT_EQ(port->read_status(1200), 0);
    EXPECT_EQ(port->next_change_us(1200), 2000u);
    gpio.set_input_at(1500, false);
    gpio.clock_us = 1600;
    EXPECT_EQ(port->read_status(1600), 0);
    EXPECT_EQ(port->next_change_us(1600), std::nullopt) << "the spike is over";
}

TEST(Gpio, AfterANewCommandTheInputCountsOnlyOnceItHasHeldAMillisecondMore) {
    struct Case {
        const char* name;
        bool input_after_command;  // the commanded station's sensor
        std::vector<std::pair<std::uint64_t, int>> reads;
    };
    // The input is up from 10 ms on; the command comes at 50 ms.
    const Case cases[] = {
        {"the train is at the new station too", true, {{50000, 0}, {50999, 0}, {51000, lpt::ARRIVED}}},
        {"the new station's sensor is open: the old level is never taken for it",
         false,
         {{50000, 0}, {51000, 0}, {80000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGpio gpio;
        std::string error;
        auto port = open_on(gpio, error);
        ASSERT_TRUE(port) << error;
        EXPECT_EQ(port->read_status(0), 0);
        gpio.set_input_at(10000, true);
        gpio.clock_us = 20000;
        EXPECT_EQ(port->read_status(20000), lpt::ARRIVED);
        gpio.clock_us = 50000;
        port->write_data(50000, 0x72);
        gpio.set_input_at(50000, c.input_after_command);
        for (const auto& [at, status] : c.reads) {
            gpio.clock_us = at;
            EXPECT_EQ(port->read_status(at), status) << "at " << at << " us";
        }
    }
}

TEST(Gpio, TheInputsLevelAtTheStartCounts) {
    FakeGpio gpio;
    gpio.set_input(true);  // the train stands at the station's sensor already
    std::string error;
    auto port = open_on(gpio, error);
    ASSERT_TRUE(port) << error;
    gpio.clock_us = 500;
    EXPECT_EQ(port->read_status(500), 0);
    gpio.clock_us = 1500;
    EXPECT_EQ(port->read_status(1500), lpt::ARRIVED);
}

TEST(ArrivalFilter, ALevelCountsOnceEveryReadOverAMillisecondSawIt) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, bool>> reads;
        std::vector<bool> held;
    };
    const Case cases[] = {
        {"an arrival at the start waits its millisecond", {{0, true}, {999, true}, {1000, true}}, {0, 0, 1}},
        {"a single read high is no arrival", {{0, true}, {5000, false}, {9000, false}}, {0, 0, 0}},
        {"a bounce starts the millisecond again",
         {{0, true}, {600, false}, {900, true}, {1500, true}, {1900, true}},
         {0, 0, 0, 0, 1}},
        {"reads far apart that agree count", {{0, true}, {100000, true}}, {0, 1}},
        {"leaving is filtered the same way",
         {{0, true}, {1000, true}, {1500, false}, {2000, true}, {2100, false}, {3100, false}},
         {0, 1, 1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::ArrivalFilter filter;
        std::vector<bool> held;
        for (const auto& [at, raw] : c.reads) held.push_back(filter.read(at, raw));
        EXPECT_EQ(held, c.held);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands on the lines

TEST(Gpio, TheRunLineGoesOffFirstAndOnLast) {
    struct Case {
        int from, to;
        Bytes lines;  // the command lines after each change
    };
    const Case cases[] = {
        {0x00, 0x45, {0x05, 0x45}},        // the station and direction stand before the train runs
        {0x45, 0x00, {0x05, 0x00}},        // the train stops before anything else changes
        {0x43, 0x72, {0x03, 0x32, 0x72}},  // stop, the new command's bits, run
        {0x45, 0x05, {0x05}},              // only the run line changes
        {0x05, 0x45, {0x45}},
        {0x05, 0x13, {0x13}},  // standing: no run line to mind
        {0x45, 0x45, {}},      // a repeated command leaves the lines alone
        {0x00, 0xC5, {0x85, 0xC5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.from << " -> " << c.to);
        FakeGpio gpio;
        std::string error;
        auto port = open_on(gpio, error);
        ASSERT_TRUE(port) << error;
        port->write_data(0, static_cast<std::uint8_t>(c.from));
        gpio.history.clear();
        port->write_data(0, static_cast<std::uint8_t>(c.to));
        EXPECT_EQ(gpio.history, c.lines);
        EXPECT_EQ(port->read_data(0), c.to) << "the data register reads the lines back";
    }
}

TEST(Gpio, AFailureWhileRunningIsADeviceErrorWithTheReason) {
    for (const char* failing : {"SET", "GET"}) {
        SCOPED_TRACE(failing);
        FakeGpio gpio;
        std::string error;
        auto port = open_on(gpio, error);
        ASSERT_TRUE(port);
        gpio.failures[failing] = EIO;
        try {
            port->write_data(0, 0x45);
            port->read_data(0);
            ADD_FAILURE() << "no DeviceError";
        } catch (const DeviceError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find("velkor"), std::string::npos) << what;
            EXPECT_NE(what.find(std::strerror(EIO)), std::string::npos) << what;
        }
    }
}

TEST(Gpio, AnInputThatCannotBeReadKeepsNoCommandOffTheLines) {
    FakeGpio gpio;
    std::string error;
    auto port = open_on(gpio, error);
    ASSERT_TRUE(port);
    port->write_data(0, 0x45);
    gpio.failures["READ"] = EIO;
    EXPECT_THROW(port->read_status(0), DeviceError);
    port->write_data(0, 0x00);
    EXPECT_EQ(gpio.lines_byte(), 0) << "the all-stop reaches the lines";
    port->write_data(0, 0x72);
    EXPECT_EQ(gpio.lines_byte(), 0x72);
}

TEST(Gpio, TheCrashStopPutsTheRunLineOffThenEveryLine) {
    FakeGpio gpio;
    std::string error;
    auto port = open_on(gpio, error);
    ASSERT_TRUE(port);
    port->write_data(0, 0x72);
    gpio.history.clear();
    gpio.calls.clear();
    port->stop_from_signal();
    EXPECT_EQ(gpio.calls, (Calls{"SET 0x40 0x0", "SET 0xff 0x0"}));
    EXPECT_EQ(gpio.history, (Bytes{0x32, 0x00}));
}

TEST(Gpio, LinesLeftRunningAreStoppedBeforeTheyAreGivenBack) {
    FakeGpio gpio;
    std::string error;
    auto port = open_on(gpio, error);
    ASSERT_TRUE(port);
    port->write_data(0, 0x45);
    gpio.calls.clear();
    port.reset();
    EXPECT_EQ(gpio.calls, (Calls{"SET 0x40 0x0", "SET 0xff 0x0", "close " + std::to_string(gpio.line_fd)}));
    EXPECT_EQ(gpio.lines_byte(), 0);
}

// ---------------------------------------------------------------------------------------------
// Whole sessions: the program from its title screen on, on the headless machine and the virtual
// clock, driving the fake chip's train.

const char* const PLAN = "p,r,0,5\r\ns,s,2,5\r\nl,p,0,2\r\nk,";
// Past the title, 'g', the plan's name; the run's end prompt taken a minute later, then ESC and 'a'
// at the menu and a key for the closing title.
const char* const WHOLE_RUN =
    "key Space\nkey g\ntype plan\nkey Enter\nwait 60000\nkey Space\nwait 5000\nkey Esc a Space\n";

// Acts when the program reads the arrival input with the train running on the lines.
class WhileRunning final : public pc::Watch {
public:
    WhileRunning(FakeGpio& gpio, std::function<void()> act) : gpio_(gpio), act_(std::move(act)) {}
    void event(const pc::Event& event) override {
        const auto* read = std::get_if<pc::events::PortRead>(&event.what);
        if (read && read->status >= 0 && !done_ && (gpio_.lines_byte() & lpt::RUN)) {
            done_ = true;
            act_();
        }
    }

private:
    FakeGpio& gpio_;
    std::function<void()> act_;
    bool done_ = false;
};

// The folder of one session, with the plan in it.
class Folder {
public:
    Folder() {
        char name[] = "/tmp/velkor-gpio-XXXXXX";
        dir_ = mkdtemp(name);
        std::ofstream(dir_ / "plan.dat", std::ios::binary) << PLAN;
    }
    ~Folder() { std::filesystem::remove_all(dir_); }
    std::string plan() const { return (dir_ / "plan.dat").string(); }

private:
    std::filesystem::path dir_;
};

struct SessionEnd {
    int status = -1;
    std::vector<std::string> trace;
};

// Runs the program on the fake chip with `script`; `act`, given the machine, runs once while the
// train runs (null: never).
SessionEnd run_session(FakeGpio& gpio, const std::string& script,
                       const std::function<void(pc::Machine&)>& act = nullptr) {
    Folder folder;
    pc::MachineConfig config;
    std::string error;
    EXPECT_TRUE(pc::parse_script(script, config.script, error)) << error;
    config.device = open_on(gpio, error);
    EXPECT_TRUE(config.device) << error;
    config.keep_trace = true;
    config.host_names["plan.dat"] = folder.plan();
    pc::Machine* machine_seen = nullptr;
    gpio.clock = [&machine_seen] { return machine_seen ? machine_seen->now_us() : 0; };
    WhileRunning watch(gpio, [&] {
        if (act) act(*machine_seen);
    });
    config.watches.push_back(&watch);
    SessionEnd end;
    {
        pc::Machine machine(std::move(config));
        machine_seen = &machine;
        pc::Machine* before = pc::install_machine(&machine);
        end.status = machine.run(velkor::main);
        pc::install_machine(before);
        end.trace = machine.trace_lines();
        machine_seen = nullptr;
    }
    gpio.clock = nullptr;
    return end;
}

// The bytes written to the data register, as the trace has them.
Bytes written(const std::vector<std::string>& trace) {
    Bytes out;
    for (const std::string& line : trace) {
        const std::size_t at = line.find(" outport 0x378 0x");
        if (at != std::string::npos) out.push_back(std::stoi(line.substr(at + 17), nullptr, 16) & 0xff);
    }
    return out;
}

// What must hold of the lines at every change: whenever they run the train, they show a command
// the program wrote, and they end at the all-stop.
void expect_safe_lines(const Bytes& history, const Bytes& commands) {
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front(), 0) << "the lines start at the all-stop";
    const std::set<int> sent(commands.begin(), commands.end());
    for (std::size_t i = 0; i < history.size(); i++) {
        if (history[i] & lpt::RUN) {
            EXPECT_TRUE(sent.count(history[i]))
                << "change " << i << ": the lines ran the train with 0x" << std::hex << history[i]
                << ", which the program never wrote";
        }
    }
    EXPECT_EQ(history.back(), 0) << "the lines end at the all-stop";
}

TEST(GpioSession, ARunOfATimetableReachesTheLinesAndEndsStopped) {
    for (bool edges : {true, false}) {
        SCOPED_TRACE(edges ? "the kernel reports the input's edges" : "the device reads the input");
        FakeGpio gpio;
        gpio.train = true;
        gpio.edges_ok = edges;
        const SessionEnd end = run_session(gpio, WHOLE_RUN);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(written(end.trace), (Bytes{0x45, 0x05, 0x72, 0x00, 0x00}));
        // Every change of the lines, the run line off first and on last, and the train's
        // arrivals among them: each sensor wait ends only once the train is at its station.
        EXPECT_EQ(gpio.log, (std::vector<std::string>{"lines 0x0", "lines 0x5", "lines 0x45", "arrived 5",
                                                      "lines 0x5", "lines 0x32", "lines 0x72", "arrived 2",
                                                      "lines 0x32", "lines 0x0"}));
        expect_safe_lines(gpio.history, written(end.trace));
        EXPECT_FALSE(gpio.requested) << "the lines are given back at the end";
        // Both sensor waits ended by the train's arrival, read through the device.
        int arrivals = 0;
        for (const std::string& line : end.trace)
            arrivals += line.find(" inport 0x379 0x0008") != std::string::npos;
        EXPECT_EQ(arrivals, 2);
    }
}

TEST(GpioSession, EveryWayOutLeavesTheLinesAtTheAllStop) {
    struct Case {
        const char* name;
        std::string script;
        std::function<void(pc::Machine&)> act;
        int status;
        const char* last_event;
    };
    const Case cases[] = {
        {"the window closed", WHOLE_RUN, [](pc::Machine& m) { m.close_requested(); }, 0, "window-close"},
        {"the script used up in manual control", "key Space\nkey r\nwait 5000\nkey x\n", nullptr, 3,
         "script-end"},
        {"an exception out of the program", WHOLE_RUN,
         [](pc::Machine&) { throw std::runtime_error("a fault in the program"); }, 1,
         "error a fault in the program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGpio gpio;
        gpio.train = true;
        gpio.travel_us = 1000000000000;  // the train never arrives
        const SessionEnd end = run_session(gpio, c.script, c.act);
        EXPECT_EQ(end.status, c.status);
        expect_safe_lines(gpio.history, written(end.trace));
        EXPECT_GT(gpio.history.size(), 2u) << "the train ran";
        bool seen = false;
        for (const std::string& line : end.trace) seen |= line.find(c.last_event) != std::string::npos;
        EXPECT_TRUE(seen) << c.last_event;
        EXPECT_FALSE(gpio.requested);
    }
}

TEST(GpioSession, AChipThatFailsInARunIsLeftAtTheAllStopWhenItAnswersAgain) {
    FakeGpio gpio;
    gpio.train = true;
    gpio.failing_sets = {2};  // the chip refuses to take the run line off after the arrival, once
    testing::internal::CaptureStderr();
    const SessionEnd end = run_session(gpio, WHOLE_RUN);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("the port device '" + std::string(SPEC) + "' failed: setting the command lines failed"),
        std::string::npos)
        << err;
    EXPECT_EQ(gpio.history, (Bytes{0x00, 0x05, 0x45, 0x05, 0x00})) << "stopped as soon as the chip lets it";
    EXPECT_EQ(end.status, 0) << "the program goes on with the port's writes discarded";
}

// A session in a process of its own, for the ways out that end a process: the lines' changes come
// back through a pipe, written by the fake chip as they happen.
struct ChildEnd {
    int wait_status = 0;
    Bytes history;
};

ChildEnd run_in_child(const std::function<int(FakeGpio&)>& session) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        FakeGpio gpio;
        gpio.train = true;
        gpio.travel_us = 1000000000000;
        gpio.report_fd = pipe_fds[1];
        _exit(session(gpio));
    }
    ::close(pipe_fds[1]);
    ChildEnd end;
    unsigned char byte;
    while (::read(pipe_fds[0], &byte, 1) == 1) end.history.push_back(byte);
    ::close(pipe_fds[0]);
    EXPECT_EQ(waitpid(pid, &end.wait_status, 0), pid);
    return end;
}

TEST(GpioSession, ASignalEndsTheRunWithTheLinesAtTheAllStop) {
    const ChildEnd end = run_in_child([](FakeGpio& gpio) {
        pc::install_signal_handlers();
        return run_session(gpio, WHOLE_RUN, [](pc::Machine&) { raise(SIGTERM); }).status;
    });
    ASSERT_TRUE(WIFEXITED(end.wait_status)) << end.wait_status;
    EXPECT_EQ(WEXITSTATUS(end.wait_status), 128 + SIGTERM);
    EXPECT_EQ(end.history, (Bytes{0x00, 0x05, 0x45, 0x05, 0x00}));
}

TEST(GpioSession, ACrashPutsTheAllStopOnTheLinesAndStillDiesOfTheSignal) {
    for (int sig : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        const ChildEnd end = run_in_child([sig](FakeGpio& gpio) {
            pc::install_signal_handlers();
            run_session(gpio, WHOLE_RUN, [sig](pc::Machine& m) {
                pc::set_crash_device(&m.device());
                raise(sig);
            });
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(end.wait_status)) << end.wait_status;
        EXPECT_EQ(WTERMSIG(end.wait_status), sig);
        EXPECT_EQ(end.history, (Bytes{0x00, 0x05, 0x45, 0x05, 0x00}));
    }
}

}  // namespace
