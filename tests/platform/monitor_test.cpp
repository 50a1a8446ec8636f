// The monitor beside the window: its lamps for the bytes on the wire, the port events it shows (the
// trace's own lines), the simulated train on the small layout, the hand-worked sensor, and a picture
// that changes only when something shown changes.
#include "platform/watch/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../devices/design_layout.h"
#include "panel_text.h"
#include "platform/devices/sim_device.h"
#include "platform/machine/machine.h"
#include "platform/parts/screen.h"
#include "platform/pc.h"

namespace {

using pc::Monitor;
using pc::SimDevice;

// The panel drawn at `scale`, and the colour at a point given in panel pixels (scale 1).
struct Picture {
    Picture(const Monitor& monitor, int scale)
        : k(scale), rgb(static_cast<std::size_t>(Monitor::WIDTH * scale) * pc::SCREEN_H * scale) {
        monitor.render(rgb.data(), scale);
    }
    std::uint32_t at(int x, int y) const {
        return rgb[static_cast<std::size_t>(y * k + k / 2) * Monitor::WIDTH * k + x * k + k / 2];
    }
    int k;
    std::vector<std::uint32_t> rgb;
};

constexpr std::uint64_t S = 1000000;  // a second in microseconds

// What the machine tells the monitor, as it tells it: the program's write of the data register,
// its read of the status register, the latch and its lift.
void written(Monitor& monitor, std::uint64_t at_us, int byte) {
    monitor.event({at_us, pc::events::PortWrite{0x378, byte, false, byte}});
}
void status_read(Monitor& monitor, std::uint64_t at_us, int status) {
    monitor.event({at_us, pc::events::PortRead{0x379, status, status}});
}
void latched(Monitor& monitor, std::uint64_t at_us, const std::string& reason) {
    monitor.event({at_us, pc::events::Latch{reason}});
}
void lifted(Monitor& monitor, std::uint64_t at_us) {
    monitor.event({at_us, pc::events::Unlatch{}});
}

TEST(MonitorLamps, ShowEachBitOfTheDataRegisterAtEveryScale) {
    for (int byte : {0x00, 0x45, 0x72, 0x8f, 0xff}) {
        for (int scale : {1, 2, 3}) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " at scale " + std::to_string(scale));
            Monitor monitor({}, nullptr, nullptr);
            written(monitor, 0, byte);
            monitor.refresh(0);
            const Picture p(monitor, scale);
            for (int bit = 0; bit < 8; bit++) {
                const Monitor::Point lamp = Monitor::data_lamp(bit);
                EXPECT_EQ(p.at(lamp.x, lamp.y), (byte >> bit) & 1 ? Monitor::DATA_ON : Monitor::DATA_OFF)
                    << "bit " << bit;
            }
        }
    }
}

TEST(MonitorLamps, TheArrivedLampFollowsTheStatusAsTheProgramReadIt) {
    Monitor monitor({}, nullptr, nullptr);
    const Monitor::Point lamp = Monitor::ARRIVED_LAMP;
    monitor.refresh(0);
    EXPECT_EQ(Picture(monitor, 1).at(lamp.x, lamp.y), Monitor::STATUS_OFF) << "nothing read yet";
    for (int status : {0x00, 0x08, 0x78, 0x00}) {
        status_read(monitor, 0, status);
        monitor.refresh(0);
        EXPECT_EQ(Picture(monitor, 2).at(lamp.x, lamp.y),
                  status & 0x08 ? Monitor::STATUS_ON : Monitor::STATUS_OFF)
            << "status " << status;
    }
}

TEST(MonitorLamps, ALampThatChangedWearsARingForASecond) {
    Monitor monitor({}, nullptr, nullptr);
    written(monitor, 0, 0x45);
    monitor.refresh(S / 2);
    EXPECT_EQ(monitor.shown().marked, 0x45u) << "run and station 5 changed, nothing else";
    const Monitor::Point run = Monitor::data_lamp(6);
    const Monitor::Point left = Monitor::data_lamp(5);
    const Picture marked(monitor, 2);
    EXPECT_EQ(marked.at(run.x + Monitor::LAMP_RADIUS + 1, run.y), Monitor::MARK);
    EXPECT_NE(marked.at(left.x + Monitor::LAMP_RADIUS + 1, left.y), Monitor::MARK);

    written(monitor, S / 2, 0x65);  // the left bit alone changes
    monitor.refresh(S + S / 4);
    EXPECT_EQ(monitor.shown().marked, 0x20u);
    monitor.refresh(2 * S);
    EXPECT_EQ(monitor.shown().marked, 0u);
    EXPECT_NE(Picture(monitor, 2).at(left.x + Monitor::LAMP_RADIUS + 1, left.y), Monitor::MARK);

    status_read(monitor, 2 * S, 0x00);
    status_read(monitor, 2 * S, 0x08);
    monitor.refresh(2 * S);
    EXPECT_EQ(monitor.shown().marked, 1u << 8) << "the arrived lamp";
}

// The text the panel's picture shows from (x, y) on, read back from its pixels.
std::string text_at(const Picture& p, int x, int y) {
    return testing_support::text_at([&p](int px, int py) { return p.at(px, py); }, Monitor::WIDTH,
                                    pc::SCREEN_H, x, y);
}

// Every line of text the panel shows at its left margin, top to bottom.
std::vector<std::string> panel_lines(const Monitor& monitor) {
    const Picture p(monitor, 1);
    return testing_support::lines_at([&p](int px, int py) { return p.at(px, py); }, Monitor::WIDTH,
                                     pc::SCREEN_H, 8);
}

using testing_support::shows;

// The wire's events in words, each with its byte, the newest last, as the monitor's frame shows
// them; the status counts as an event when its arrival bit changes.
TEST(MonitorEvents, TheWiresEventsAreInWordsWithTheirBytes) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
    Monitor monitor(devices_test::design_layout(), &sim, nullptr);
    written(monitor, 0, 0x43);
    status_read(monitor, 0, 0x00);
    status_read(monitor, 1, 0x08);
    status_read(monitor, 2, 0x08);
    written(monitor, 3, 0x00);
    written(monitor, 4, 0x6f);
    status_read(monitor, 5, 0x00);
    written(monitor, 6, 0x05);
    written(monitor, 7, 0x9a);
    monitor.refresh(8);
    const std::vector<std::string> expected = {
        "0x43 run to station 3, fast, to the right",
        "0x08 arrived at 3",
        "0x00 all stop",
        "0x6f run on, fast, to the left",
        "0x00 left 3",
        "0x05 stop at station 5",
        "0x9a stop at station 10, bit 7",
    };
    EXPECT_EQ(monitor.shown().events, expected);
    // In the frame, a long one folded onto a second line.
    const std::vector<std::string> lines = panel_lines(monitor);
    EXPECT_TRUE(shows(lines, "0x43 run to station 3, fast, to")) << testing::PrintToString(lines);
    EXPECT_TRUE(shows(lines, "     the right"));
    EXPECT_TRUE(shows(lines, "0x08 arrived at 3"));
    EXPECT_TRUE(shows(lines, "0x00 all stop"));
    EXPECT_TRUE(shows(lines, "0x9a stop at station 10, bit 7"));
    // The byte in force, in words under the lamps.
    EXPECT_TRUE(shows(lines, "0x9a stop at station 10, bit 7"));

    // Only the last ones are kept, the newest last.
    for (int i = 0; i < 40; i++) written(monitor, 10, 0x40 + i % 15);
    monitor.refresh(11);
    ASSERT_EQ(monitor.shown().events.size(), Monitor::EVENTS);
    EXPECT_EQ(monitor.shown().events.back(), "0x49 run to station 9, fast, to the right");
}

// A stop key that came while the program drew: its all-stop is among the wire's events, and the
// running commands held back after it say so; a click on the STOP button asks for the emergency
// stop, a click beside it does not.
TEST(MonitorEvents, TheStopKeysAllStopAndTheCommandsHeldBackAfterIt) {
    Monitor monitor({}, nullptr, nullptr);
    written(monitor, 0, 0x4f);
    monitor.event({1, pc::events::StopKey{32}});
    monitor.event({2, pc::events::PortWrite{0x378, 0x5f, true, 0x00}});
    written(monitor, 3, 0x0f);
    monitor.refresh(4);
    const std::vector<std::string> expected = {
        "0x4f run on, fast, to the right",
        "0x00 all stop: the stop key",
        "0x5f held back: run on, slow, to the right",
        "0x0f stop",
    };
    EXPECT_EQ(monitor.shown().events, expected);

    const Monitor::Box& stop = Monitor::STOP_BUTTON;
    EXPECT_TRUE(monitor.click(stop.x + stop.w / 2, stop.y + stop.h / 2));
    EXPECT_TRUE(monitor.click(stop.x, stop.y));
    EXPECT_FALSE(monitor.click(stop.x - 1, stop.y + stop.h / 2));
    EXPECT_FALSE(monitor.click(stop.x + stop.w / 2, stop.y + stop.h));
    EXPECT_EQ(Picture(monitor, 2).at(stop.x + 2, stop.y + 2), Monitor::STOP_RED);
}

// The lamps say what they are: the station bits their values, with the station they make, and on
// the small layout every station its number.
TEST(MonitorLabels, TheStationBitsAndTheLayoutsStationsCarryTheirNumbers) {
    const pc::SimLayout layout = devices_test::design_layout();
    SimDevice sim(layout, SimDevice::Sensor::normal, "sim");
    Monitor monitor(layout, &sim, nullptr);
    written(monitor, 0, 0x4b);
    monitor.refresh(0);
    const Picture p(monitor, 1);
    for (int bit = 0; bit < 4; bit++) {
        const Monitor::Point lamp = Monitor::data_lamp(bit);
        EXPECT_EQ(text_at(p, lamp.x - 4, lamp.y - 16), std::to_string(1 << bit)) << "bit " << bit;
    }
    EXPECT_EQ(text_at(p, 92, Monitor::data_lamp(0).y - 4), "= station 11");
    for (std::size_t i = 0; i < layout.stations.size(); i++) {
        const Monitor::Point at = monitor.station_label(i);
        const std::string number = std::to_string(i);
        // Read only as many cells as the number has: the track may pass right beside it.
        EXPECT_EQ(text_at(p, at.x, at.y).substr(0, number.size()), number) << "station " << i;
    }
}

TEST(MonitorPicture, ChangesOnlyWhenSomethingShownChanges) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
    Monitor monitor(devices_test::design_layout(), &sim, nullptr);
    const std::uint64_t first = monitor.refresh(0);
    EXPECT_EQ(monitor.refresh(S), first) << "nothing happened";
    EXPECT_EQ(monitor.refresh(5 * S), first);

    sim.write_data(5 * S, 0x45);
    written(monitor, 5 * S, 0x45);
    const std::uint64_t sent = monitor.refresh(5 * S);
    EXPECT_GT(sent, first);
    EXPECT_GT(monitor.refresh(6 * S), sent) << "the train moves and its time to go runs down";

    // Long after the lamps' rings and the trip: nothing changes any more.
    const std::uint64_t settled = monitor.refresh(100 * S);
    EXPECT_EQ(monitor.refresh(200 * S), settled);
    EXPECT_EQ(monitor.refresh(200 * S), monitor.generation());
}

TEST(MonitorLayout, TheTrainMovesAlongItsWayToTheTargetWithItsTimeToGo) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
    Monitor monitor(devices_test::design_layout(), &sim, nullptr);
    monitor.refresh(0);
    const Monitor::Shown home = monitor.shown();
    EXPECT_TRUE(home.layout);
    EXPECT_EQ(home.target, -1);

    sim.write_data(0, 0x45);  // fast to station 5
    std::vector<Monitor::Shown> seen;
    for (std::uint64_t t = S; t <= 3 * S; t += S) {
        monitor.refresh(t);
        seen.push_back(monitor.shown());
    }
    for (std::size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].target, 5);
        EXPECT_GT(seen[i].tenths_left, 0);
        const Monitor::Shown& before_it = i == 0 ? home : seen[i - 1];
        EXPECT_TRUE(seen[i].train_x != before_it.train_x || seen[i].train_y != before_it.train_y);
        if (i > 0) {
            EXPECT_NEAR(before_it.tenths_left - seen[i].tenths_left, 10, 1);
        }
    }
    // The train is drawn where it is.
    const Picture p(monitor, 2);
    EXPECT_EQ(p.at(seen.back().train_x / 4, seen.back().train_y / 4), Monitor::TRAIN);

    monitor.refresh(60 * S);
    EXPECT_EQ(monitor.shown().tenths_left, -1) << "arrived";
    EXPECT_TRUE(monitor.shown().there);
}

TEST(MonitorLayout, ATrainSentToNoStationRunsRoundAndIsShownMovingUntilStopped) {
    // Manual control's commands name station 15: the train runs round the layout.
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
    Monitor monitor(devices_test::design_layout(), &sim, nullptr);
    monitor.refresh(0);
    const Monitor::Shown home = monitor.shown();
    sim.write_data(0, 0x4f);  // fast right, as 'x' sends it
    std::vector<Monitor::Shown> seen;
    for (std::uint64_t t = S; t <= 8 * S; t += S) {
        monitor.refresh(t);
        seen.push_back(monitor.shown());
    }
    for (std::size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].target, 15);
        EXPECT_TRUE(seen[i].nowhere && seen[i].round);
        EXPECT_FALSE(seen[i].there);
        const Monitor::Shown& before_it = i == 0 ? home : seen[i - 1];
        EXPECT_TRUE(seen[i].train_x != before_it.train_x || seen[i].train_y != before_it.train_y)
            << "it moves every second";
    }
    // Along the bottom line to the right, 50 units (29 panel pixels) a second.
    EXPECT_NEAR((seen[4].train_x - seen[3].train_x) / 4.0, 50 * 0.58, 1);
    EXPECT_EQ(seen[3].train_y, seen[4].train_y);
    EXPECT_EQ(seen.back().last_station, 4) << "past 1 and 4 in 8 s";
    const Picture p(monitor, 2);
    EXPECT_EQ(p.at(seen.back().train_x / 4, seen.back().train_y / 4), Monitor::TRAIN);

    sim.write_data(8 * S, 0x0f);  // SPACE
    monitor.refresh(9 * S);
    const Monitor::Shown stopped = monitor.shown();
    EXPECT_FALSE(stopped.nowhere || stopped.round) << "stopped";
    monitor.refresh(60 * S);
    EXPECT_EQ(monitor.shown().train_x, stopped.train_x);
    EXPECT_EQ(monitor.shown().train_y, stopped.train_y);
}

TEST(MonitorHandSensor, AClickOnTheArrivedLampSetsAndClearsIt) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::manual, "sim:manual");
    Monitor monitor(devices_test::design_layout(), &sim, &sim);
    const Monitor::Point lamp = Monitor::ARRIVED_LAMP;
    sim.write_data(0, 0x45);
    EXPECT_EQ(sim.read_status(100 * S), 0) << "long after the train came, the hand has not set the sensor";

    monitor.refresh(100 * S);
    monitor.click(lamp.x, lamp.y);
    EXPECT_EQ(sim.read_status(100 * S), 0x08);
    monitor.refresh(100 * S);
    EXPECT_EQ(Picture(monitor, 2).at(lamp.x, lamp.y), Monitor::STATUS_ON);
    EXPECT_TRUE(monitor.shown().marked & (1u << 8));

    monitor.click(lamp.x + 40, lamp.y);  // on its label
    EXPECT_EQ(sim.read_status(100 * S), 0);
    monitor.click(lamp.x, lamp.y + 30);  // away from it
    monitor.click(lamp.x, lamp.y - 30);
    EXPECT_EQ(sim.read_status(100 * S), 0);
    monitor.refresh(100 * S);
    EXPECT_EQ(Picture(monitor, 1).at(lamp.x, lamp.y), Monitor::STATUS_OFF);
}

TEST(MonitorHandSensor, TheSimulatedLayoutsOwnSensorIsNotWorkedByHand) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
    Monitor monitor(devices_test::design_layout(), &sim, nullptr);
    sim.write_data(0, 0x45);
    monitor.click(Monitor::ARRIVED_LAMP.x, Monitor::ARRIVED_LAMP.y);
    EXPECT_EQ(sim.read_status(S / 2), 0) << "still on its way";
    EXPECT_EQ(sim.read_status(60 * S), 0x08);
    EXPECT_FALSE(sim.takes_sensor());
}

// While the train is stopped behind the program's back, the wire's events say which commands are
// held back: the running ones; one that stands reaches the wire as it is.
TEST(MonitorEvents, WhileLatchedTheRunningCommandsAreSaidHeldBack) {
    Monitor monitor({}, nullptr, nullptr);
    latched(monitor, 0, "the bridge restarted");
    written(monitor, 1, 0x45);
    written(monitor, 2, 0x05);
    written(monitor, 3, 0x00);
    lifted(monitor, 4);
    written(monitor, 5, 0x45);
    monitor.refresh(6);
    EXPECT_EQ(monitor.shown().events,
              (std::vector<std::string>{"0x45 held back: run to station 5, fast, to the right",
                                        "0x05 stop at station 5", "0x00 all stop",
                                        "0x45 run to station 5, fast, to the right"}));
}

// A port device that fails is a banner in the panel too: what failed and what it means.
TEST(MonitorBanner, APortDeviceThatFailsIsSaidInThePanel) {
    struct Failing final : pc::PortDevice {
        void write_data(std::uint64_t, std::uint8_t) override {
            throw pc::DeviceError("no answer for 500 ms",
                                  "bridge not answering (/dev/ttyACM0): train stopped");
        }
        std::uint8_t read_data(std::uint64_t) override { return 0; }
        std::uint8_t read_status(std::uint64_t) override { return 0; }
        std::string name() const override { return "serial:/dev/ttyACM0"; }
    };
    Monitor monitor({}, nullptr, nullptr);
    pc::MachineConfig config;
    config.device = std::make_unique<Failing>();
    config.watches.push_back(&monitor);
    config.panel = &monitor;
    pc::Machine machine(std::move(config));
    pc::Machine* before = pc::install_machine(&machine);
    monitor.refresh(0);
    EXPECT_TRUE(monitor.shown().banner.empty());
    pc::outport(0x378, 0x45);
    monitor.refresh(machine.now_us());
    pc::install_machine(before);
    const std::vector<std::string> lines = panel_lines(monitor);
    for (const char* line : {"PORT DEVICE FAILED", "bridge not answering", "(/dev/ttyACM0): train stopped",
                             "The train gets nothing from now"})
        EXPECT_TRUE(shows(lines, line)) << line << "\n" << testing::PrintToString(lines);
}

}  // namespace
