// The monitor beside the window: its lamps for the bytes on the wire, the port events it shows (the
// trace's own lines), the simulated train on the small layout, the hand-worked sensor, and a picture
// that changes only when something shown changes.
#include "platform/watch/monitor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../devices/design_layout.h"
#include "platform/core/screen.h"
#include "platform/devices/sim_device.h"
#include "platform/machine/machine.h"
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

TEST(MonitorLamps, ShowEachBitOfTheDataRegisterAtEveryScale) {
    for (int byte : {0x00, 0x45, 0x72, 0x8f, 0xff}) {
        for (int scale : {1, 2, 3}) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " at scale " + std::to_string(scale));
            Monitor monitor({}, nullptr, nullptr);
            monitor.data_written(0, byte);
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
        monitor.status_read(0, status);
        monitor.refresh(0);
        EXPECT_EQ(Picture(monitor, 2).at(lamp.x, lamp.y),
                  status & 0x08 ? Monitor::STATUS_ON : Monitor::STATUS_OFF)
            << "status " << status;
    }
}

TEST(MonitorLamps, ALampThatChangedWearsARingForASecond) {
    Monitor monitor({}, nullptr, nullptr);
    monitor.data_written(0, 0x45);
    monitor.refresh(S / 2);
    EXPECT_EQ(monitor.shown().marked, 0x45u) << "run and station 5 changed, nothing else";
    const Monitor::Point run = Monitor::data_lamp(6);
    const Monitor::Point left = Monitor::data_lamp(5);
    const Picture marked(monitor, 2);
    EXPECT_EQ(marked.at(run.x + Monitor::LAMP_RADIUS + 1, run.y), Monitor::MARK);
    EXPECT_NE(marked.at(left.x + Monitor::LAMP_RADIUS + 1, left.y), Monitor::MARK);

    monitor.data_written(S / 2, 0x65);  // the left bit alone changes
    monitor.refresh(S + S / 4);
    EXPECT_EQ(monitor.shown().marked, 0x20u);
    monitor.refresh(2 * S);
    EXPECT_EQ(monitor.shown().marked, 0u);
    EXPECT_NE(Picture(monitor, 2).at(left.x + Monitor::LAMP_RADIUS + 1, left.y), Monitor::MARK);

    monitor.status_read(2 * S, 0x00);
    monitor.status_read(2 * S, 0x08);
    monitor.refresh(2 * S);
    EXPECT_EQ(monitor.shown().marked, 1u << 8) << "the arrived lamp";
}

// The events the monitor shows are the machine's trace lines for the port, fed from the trace.
TEST(MonitorEvents, AreTheTracesPortLinesTheLastTwelveWithTheReadStillCounted) {
    Monitor monitor({}, nullptr, nullptr);
    pc::MachineConfig config;
    config.keep_trace = true;
    config.watches.push_back(&monitor);
    config.panel = &monitor;
    pc::Machine machine(std::move(config));
    pc::Machine* before = pc::install_machine(&machine);
    for (int i = 0; i < 14; i++) {
        pc::outport(0x378, 0x40 + i);
        pc::delay(10);
    }
    pc::sound(400);  // not a port event
    for (int i = 0; i < 5; i++) pc::inport(0x379);
    monitor.refresh(machine.now_us());
    std::vector<std::string> port_lines;
    for (const std::string& line : machine.trace_lines())
        if (line.find(" outport ") != std::string::npos || line.find(" inport ") != std::string::npos)
            port_lines.push_back(line);
    pc::install_machine(before);

    ASSERT_GE(port_lines.size(), 12u);
    const std::vector<std::string> last(port_lines.end() - 12, port_lines.end());
    EXPECT_EQ(monitor.shown().events, last);
    EXPECT_EQ(monitor.shown().events.back(), port_lines.back());
    EXPECT_NE(monitor.shown().events.back().find(" inport 0x379 0x0000 x5"), std::string::npos)
        << "the folded read, counted so far: " << monitor.shown().events.back();
}

TEST(MonitorPicture, ChangesOnlyWhenSomethingShownChanges) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
    Monitor monitor(devices_test::design_layout(), &sim, nullptr);
    const std::uint64_t first = monitor.refresh(0);
    EXPECT_EQ(monitor.refresh(S), first) << "nothing happened";
    EXPECT_EQ(monitor.refresh(5 * S), first);

    sim.write_data(5 * S, 0x45);
    monitor.data_written(5 * S, 0x45);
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

}  // namespace
