// The simulated layout: travel times from the drawn track, the arrival bit, holding, retargeting,
// and the never / instant variants.
#include "platform/devices/sim_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "design_layout.h"

namespace {

using pc::SimDevice;

constexpr std::uint8_t RUN = pc::lpt::RUN, SLOW = pc::lpt::SLOW, ARRIVED = pc::lpt::ARRIVED;
const double DIAGONAL = 25 * std::sqrt(2.0);  // the 25-unit corner pieces

std::uint64_t us(double seconds) {
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

// ---------------------------------------------------------------------------------------------
// Distances along the track, worked out by hand from the layout's numbers.

struct Way {
    int from, to;
    double distance;
    const char* route;
};

const Way WAYS[] = {
    {1, 4, 200, "along the bottom line"},
    {3, 6, 200, "along segment 2"},
    {0, 1, 5 + DIAGONAL + 62, "down the left side, round the corner, along the bottom"},
    {1, 2, 37 + DIAGONAL + 12, "back to X = 75, up segment 14, along segment 3"},
    {5, 4, 38 + DIAGONAL + 63, "segment 3's right end meets segment 15, which runs to the bottom line"},
    {0, 12, 5 + DIAGONAL + 325 + DIAGONAL + 5, "round the bottom of the outer loop"},
    {11, 14, 90, "along segment 6"},
    {13, 13, 0, "standing"},
};

class Distances : public testing::TestWithParam<bool> {};

TEST_P(Distances, FollowTheDrawnTrack) {
    const pc::TrackGraph graph(devices_test::design_layout(GetParam()));
    for (const Way& w : WAYS) {
        EXPECT_NEAR(graph.station_distance(w.from, w.to), w.distance, 1e-6)
            << w.from << " to " << w.to << ": " << w.route;
        EXPECT_NEAR(graph.station_distance(w.to, w.from), w.distance, 1e-6) << w.to << " to " << w.from;
    }
}

TEST_P(Distances, EveryStationIsReachableFromEveryOther) {
    const pc::TrackGraph graph(devices_test::design_layout(GetParam()));
    ASSERT_EQ(graph.stations(), 15);
    for (int a = 0; a < 15; ++a) {
        for (int b = 0; b < 15; ++b) {
            EXPECT_LT(graph.station_distance(a, b), pc::TrackGraph::NO_WAY) << a << " to " << b;
            if (a != b) {
                EXPECT_GT(graph.station_distance(a, b), 0) << a << " to " << b;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WholeOrRoundedNumbers, Distances, testing::Bool());

TEST(TrackGraph, EndBarsAreNoTrack) {
    // Two sidings side by side, closed by one bar across both ends: were the bar track, the train
    // could cross over from one siding to the other.
    pc::SimLayout layout;
    layout.segments = {{0, 0, 100, 0}, {100, -5, 100, 5}, {0, 3, 100, 3}};
    layout.stations = {{10, 3, true}, {10, 6, true}};
    const pc::TrackGraph graph(layout);
    EXPECT_EQ(graph.station_distance(0, 1), pc::TrackGraph::NO_WAY);
}

// A segment that carries a station is track, though neither of its ends meets another: the
// distances are those along the drawn line.
TEST(TrackGraph, ASegmentWithAStationIsTrackThoughNoEndMeetsAnother) {
    struct Case {
        const char* what;
        std::vector<pc::SimLayout::Segment> segments;
        std::vector<pc::SimLayout::Station> stations;  // ticks: 3 below a horizontal track
        double distance_0_to_1;
    };
    const Case cases[] = {
        {"a straight line alone", {{50, 100, 400, 100}}, {{100, 103, true}, {350, 103, true}}, 250},
        {"the main line of a T, its branch from the middle",
         {{50, 100, 400, 100}, {200, 100, 200, 250}},
         {{100, 103, true}, {350, 103, true}},
         250},
        {"from the main line of a T into its branch",
         {{50, 100, 400, 100}, {200, 100, 200, 250}},
         {{100, 103, true}, {197, 200, false}},
         200},
    };
    for (const Case& c : cases) {
        pc::SimLayout layout;
        layout.segments = c.segments;
        layout.stations = c.stations;
        const pc::TrackGraph graph(layout);
        EXPECT_NEAR(graph.station_distance(0, 1), c.distance_0_to_1, 1e-9) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// The train on the layout.

class Sim : public testing::Test {
protected:
    SimDevice sim{devices_test::design_layout(), SimDevice::Sensor::normal, "sim"};

    bool arrived(std::uint64_t now) { return (sim.read_status(now) & ARRIVED) != 0; }

    // Sends the train to a station and lets it arrive; returns the moment it got there.
    std::uint64_t go(std::uint64_t now, std::uint8_t command) {
        sim.write_data(now, command);
        const auto there = sim.next_change_us(now);
        EXPECT_TRUE(there.has_value());
        EXPECT_TRUE(arrived(*there));
        return *there;
    }
};

TEST_F(Sim, StartsStandingAtStationZeroWithTheBitClear) {
    EXPECT_EQ(sim.read_status(0), 0);
    EXPECT_EQ(sim.read_status(us(60)), 0);
    EXPECT_FALSE(sim.next_change_us(0).has_value());
    EXPECT_EQ(sim.describe(0), "standing at 0");
    EXPECT_EQ(sim.read_data(0), 0);
}

TEST(SimTravel, ArrivesAfterTheDistanceOverTheSpeed) {
    struct Case {
        bool from_station_1;  // else from the start at station 0
        std::uint8_t command;
        double seconds;
    };
    // Station 0 to 1 is 5 + 25 sqrt 2 + 62 units, 1 to 4 the bottom line's 200; fast 50, slow 20.
    const Case cases[] = {
        {false, RUN | 1, (67 + DIAGONAL) / 50},
        {false, RUN | SLOW | 1, (67 + DIAGONAL) / 20},
        {true, RUN | 4, 4.0},
        {true, RUN | SLOW | 4, 10.0},
        {true, RUN | SLOW | 0x20 | 4, 10.0},  // the direction bit changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.command});
        SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
        std::uint64_t start = 0;
        if (c.from_station_1) {
            sim.write_data(0, RUN | 1);
            start = *sim.next_change_us(0) + us(1);
            ASSERT_EQ(sim.read_status(start), ARRIVED);
        }
        sim.write_data(start, c.command);
        EXPECT_EQ(sim.read_status(start), 0);
        const auto there = sim.next_change_us(start);
        ASSERT_TRUE(there.has_value());
        EXPECT_NEAR(static_cast<double>(*there - start), c.seconds * 1e6, 2);
        EXPECT_EQ(sim.read_status(*there - 1), 0);
        EXPECT_EQ(sim.read_status(*there), ARRIVED);
    }
}

TEST_F(Sim, TheBitStaysSetUntilAnotherStationIsCommanded) {
    const std::uint64_t t = go(0, RUN | 1);
    EXPECT_TRUE(arrived(t + us(100)));
    sim.write_data(t + us(100), 0);  // all stop
    EXPECT_TRUE(arrived(t + us(200)));
    sim.write_data(t + us(200), RUN | SLOW | 1);  // the same station again, slow
    EXPECT_TRUE(arrived(t + us(200)));
    EXPECT_FALSE(sim.next_change_us(t + us(200)).has_value());
    sim.write_data(t + us(300), RUN | 4);
    EXPECT_FALSE(arrived(t + us(300)));
    EXPECT_EQ(sim.describe(t + us(301)), "running to 4, fast, 3.0 s to go");
}

TEST_F(Sim, CommandingTheStationItStandsAtArrivesAtOnce) {
    sim.write_data(us(5), RUN | SLOW | 0);
    EXPECT_TRUE(arrived(us(5)));
    EXPECT_FALSE(sim.next_change_us(us(5)).has_value());
    EXPECT_EQ(sim.describe(us(5)), "standing at 0");
}

TEST_F(Sim, TimeRunsOnlyWhileTheRunBitIsSet) {
    const std::uint64_t t = go(0, RUN | 1);
    sim.write_data(t, RUN | SLOW | 4);  // 10 s
    // Paused after 4 s by the all-stop, and by a stop that keeps the station bits.
    for (const std::uint8_t stop : {std::uint8_t{0}, std::uint8_t{SLOW | 4}}) {
        SCOPED_TRACE(int{stop});
        const std::uint64_t paused = t + us(4);
        SimDevice copy = sim;
        copy.write_data(paused, stop);
        EXPECT_FALSE(copy.next_change_us(paused).has_value());
        EXPECT_EQ(copy.read_status(paused + us(3600)), 0);
        EXPECT_EQ(copy.describe(paused + us(3600)), "paused on the way to 4");
        // The same command again: the 6 s that were left.
        const std::uint64_t resumed = paused + us(3600);
        copy.write_data(resumed, RUN | SLOW | 4);
        EXPECT_EQ(copy.next_change_us(resumed), resumed + us(6));
        EXPECT_EQ(copy.read_status(resumed + us(6) - 1), 0);
        EXPECT_EQ(copy.read_status(resumed + us(6)), ARRIVED);
    }
}

TEST_F(Sim, ASpeedChangeOnTheWayTakesEffectFromThere) {
    const std::uint64_t t = go(0, RUN | 1);
    sim.write_data(t, RUN | 4);                 // 200 units, fast
    sim.write_data(t + us(2), RUN | SLOW | 4);  // 100 covered, 100 left at 20 a second
    EXPECT_EQ(sim.next_change_us(t + us(2)), t + us(7));
    EXPECT_EQ(sim.describe(t + us(2)), "running to 4, slow, 5.0 s to go");
    EXPECT_TRUE(arrived(t + us(7)));
}

TEST_F(Sim, ANewStationOnTheWayIsMeasuredFromWhereTheTrainIs) {
    const std::uint64_t t = go(0, RUN | 1);
    sim.write_data(t, RUN | 4);  // from X = 112 towards X = 312 on the bottom line

    struct Case {
        std::uint8_t station;
        double distance;  // from X = 212 on the bottom line, reached after 2 s
    };
    const Case cases[] = {
        {1, 100},                      // back the way it came
        {4, 100},                      // the same station: it simply goes on
        {5, 163 + DIAGONAL + 38},      // on to X = 375, up segment 15, back along segment 3
        {0, 137 + 25 + DIAGONAL + 5},  // back past station 1 and round the corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        SimDevice copy = sim;
        copy.write_data(t + us(2), static_cast<std::uint8_t>(RUN | c.station));
        EXPECT_FALSE(copy.read_status(t + us(2)) & ARRIVED);
        const auto there = copy.next_change_us(t + us(2));
        ASSERT_TRUE(there.has_value());
        EXPECT_NEAR(static_cast<double>(*there - (t + us(2))), c.distance / 50 * 1e6, 2);
        EXPECT_EQ(copy.read_status(*there), ARRIVED);
    }
}

TEST_F(Sim, StationFifteenNeverArrives) {
    const std::uint64_t t = go(0, RUN | 1);
    sim.write_data(t, RUN | 0x0F);
    EXPECT_FALSE(arrived(t));
    EXPECT_FALSE(sim.next_change_us(t).has_value());
    EXPECT_FALSE(arrived(t + us(24 * 3600)));
    EXPECT_TRUE(sim.view(t + us(24 * 3600)).nowhere);
    // Stopped anywhere on its way round, it is sent to 4 from where it stands.
    const std::uint64_t later = t + us(24 * 3600);
    sim.write_data(later, 0x0F);
    sim.write_data(later, RUN | 4);
    ASSERT_TRUE(sim.next_change_us(later).has_value());
    EXPECT_TRUE(arrived(*sim.next_change_us(later)));
    EXPECT_TRUE(sim.view(*sim.next_change_us(later)).there);
}

// ---------------------------------------------------------------------------------------------
// Running round: a run command that names no station, as manual control sends.

// The stations passed between two moments, with the moments in seconds from `from`.
struct Passed {
    std::vector<int> stations;
    std::vector<double> at;
};
Passed passes(SimDevice& sim, std::uint64_t from, std::uint64_t to) {
    Passed p;
    for (const SimDevice::Pass& pass : sim.take_passes(to)) {
        if (pass.at_us < from) continue;
        p.stations.push_back(pass.station);
        p.at.push_back(static_cast<double>(pass.at_us - from) / 1e6);
    }
    return p;
}

// The outer loop from station 0, to the right: down the left side, the bottom line to the right, up
// the right side, the top line to the left; each leg's length worked out from the layout's numbers.
const std::vector<int> OUTER_RIGHT = {1, 4, 12, 9, 10, 0};
const std::vector<double> OUTER_RIGHT_LEGS = {67 + DIAGONAL,  200, 68 + DIAGONAL,
                                              233 + DIAGONAL, 200, 232 + DIAGONAL};

TEST(SimRound, RunsRoundTheOuterLoopTheCommandedWayAtTheCommandedSpeed) {
    struct Case {
        std::uint8_t command;
        bool left;
        double speed;
    };
    const Case cases[] = {
        {RUN | 0x0F, false, 50},
        {RUN | SLOW | 0x0F, false, 20},
        {RUN | 0x20 | 0x0F, true, 50},
        {RUN | SLOW | 0x20 | 0x0F, true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.command});
        SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
        sim.write_data(0, c.command);
        // Two rounds; to the left the same legs the other way round.
        std::vector<int> stations;
        std::vector<double> legs;
        for (int round = 0; round < 2; round++) {
            for (std::size_t i = 0; i < OUTER_RIGHT.size(); i++) {
                if (c.left) {
                    const std::size_t back = OUTER_RIGHT.size() - 1 - i;
                    stations.push_back(back == 0 ? 0 : OUTER_RIGHT[back - 1]);
                    legs.push_back(OUTER_RIGHT_LEGS[back]);
                } else {
                    stations.push_back(OUTER_RIGHT[i]);
                    legs.push_back(OUTER_RIGHT_LEGS[i]);
                }
            }
        }
        double lap = 0;
        for (double leg : legs) lap += leg;
        const Passed p = passes(sim, 0, us(lap / c.speed + 0.01));
        EXPECT_EQ(p.stations, stations);
        double at = 0;
        for (std::size_t i = 0; i < legs.size() && i < p.at.size(); i++) {
            at += legs[i] / c.speed;
            EXPECT_NEAR(p.at[i], at, 1e-5) << "station " << stations[i];
        }
        EXPECT_FALSE(sim.read_status(us(lap / c.speed)) & ARRIVED) << "it never arrives";
        EXPECT_TRUE(sim.view(us(lap / c.speed)).round);
        EXPECT_EQ(sim.view(us(lap / c.speed)).left, c.left);
    }
}

TEST(SimRound, FromAnInnerStationItRunsOntoTheOuterLoop) {
    struct Case {
        int from;
        std::uint8_t command;
        std::vector<int> stations;
    };
    const Case cases[] = {
        {3, RUN | 0x0F, {6, 12, 9, 10, 0, 1, 4, 12}},
        {3, RUN | 0x20 | 0x0F, {14, 11, 7, 8, 13, 5, 2, 0, 10, 9, 12, 4, 1, 0}},
        {13, RUN | 0x0F, {8, 7, 11, 14, 3, 6, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
        sim.write_data(0, static_cast<std::uint8_t>(RUN | c.from));
        const std::uint64_t there = *sim.next_change_us(0);
        ASSERT_TRUE(sim.read_status(there) & ARRIVED);
        sim.take_passes(there);
        sim.write_data(there, c.command);
        std::vector<int> seen;
        for (std::uint64_t t = there; seen.size() < c.stations.size() && t < there + us(600); t += us(1))
            for (const SimDevice::Pass& p : sim.take_passes(t)) seen.push_back(p.station);
        seen.resize(std::min(seen.size(), c.stations.size()));
        EXPECT_EQ(seen, c.stations);
    }
}

TEST(SimRound, AStopHoldsItTheSameWayGoesOnAndTheOtherTurnsBack) {
    // Two seconds to the right from station 0: 100 units, 2.4 short of station 1.
    const double short_of_1 = 67 + DIAGONAL - 100;
    struct Case {
        std::uint8_t restart;
        int first;
        double after;  // seconds after the restart
    };
    const Case cases[] = {
        {RUN | 0x0F, 1, short_of_1 / 50},
        {RUN | SLOW | 0x0F, 1, short_of_1 / 20},
        {RUN | 0x20 | 0x0F, 0, 100.0 / 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.restart});
        SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
        sim.write_data(0, RUN | 0x0F);
        sim.write_data(us(2), 0x0F);  // manual control's stop keeps the other bits
        const SimDevice::View held = sim.view(us(2));
        EXPECT_EQ(passes(sim, 0, us(3600)).stations, std::vector<int>{});
        EXPECT_EQ(sim.view(us(3600)).x, held.x);
        EXPECT_EQ(sim.view(us(3600)).y, held.y);
        EXPECT_FALSE(sim.view(us(3600)).round);
        EXPECT_EQ(sim.describe(us(3600)), "standing between stations");

        sim.write_data(us(3600), c.restart);
        const Passed p = passes(sim, us(3600), us(3600 + 30));
        ASSERT_FALSE(p.stations.empty());
        EXPECT_EQ(p.stations.front(), c.first);
        EXPECT_NEAR(p.at.front(), c.after, 1e-5);
    }
}

TEST(SimRound, TheTitleAndTheMonitorSayWhereItRuns) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
    sim.write_data(0, RUN | 0x20 | SLOW | 0x0F);
    EXPECT_EQ(sim.describe(us(1)), "running round to the left, slow, last at 0");
    // 400 units slowly up the left side and along the top: past 10, not yet at 9.
    sim.write_data(us(20), RUN | 0x20 | 0x0F);
    EXPECT_EQ(sim.describe(us(20)), "running round to the left, fast, last at 10");
    const SimDevice::View v = sim.view(us(21));
    EXPECT_TRUE(v.nowhere && v.round && v.left);
    EXPECT_EQ(v.last_station, 10);
}

TEST(SimRound, ATripOnTheWayPassesTheStationsBetween) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::normal, "sim");
    sim.write_data(0, RUN | 12);  // from 0: past 1 and 4 round the bottom of the outer loop
    const std::uint64_t there = *sim.next_change_us(0);
    const Passed p = passes(sim, 0, there + us(10));
    EXPECT_EQ(p.stations, (std::vector<int>{1, 4, 12}));
    ASSERT_EQ(p.at.size(), 3u);
    EXPECT_NEAR(p.at[0], (67 + DIAGONAL) / 50, 1e-5);
    EXPECT_NEAR(p.at[2], static_cast<double>(there) / 1e6, 1e-6) << "the last is the arrival";
    EXPECT_TRUE(sim.take_passes(there + us(100)).empty()) << "each is told once";
}

// Held between two stations (a run left on its way, as an automatic run quit mid-trip leaves it),
// the train sent round on a line with no way round sets off rightwards for right and leftwards for
// left, whichever way it was going and wherever it stands, the line's middle too; upwards for right
// on a line that runs straight up and down.
TEST(SimRound, OnALineFromBetweenStationsItSetsOffTheScreensWay) {
    const std::vector<pc::SimLayout::Station> across = {{150, 103, true}, {350, 103, true}};
    const std::vector<pc::SimLayout::Station> upright = {{197, 200, false}, {197, 80, false}};
    struct Case {
        const char* what;
        pc::SimLayout::Segment line;
        std::vector<pc::SimLayout::Station> stations;
        double held_after;  // seconds on the trip from station 0 to 1
        std::uint8_t command;
        double x, y;  // where it is 1 s after the command
    };
    const Case cases[] = {
        {"short of the middle, right", {100, 100, 400, 100}, across, 1, RUN | 0x0F, 250, 100},
        {"short of the middle, left", {100, 100, 400, 100}, across, 1, RUN | 0x20 | 0x0F, 150, 100},
        {"at the middle, right", {100, 100, 400, 100}, across, 2, RUN | 0x0F, 300, 100},
        {"at the middle, left", {100, 100, 400, 100}, across, 2, RUN | 0x20 | 0x0F, 200, 100},
        {"written from its right end, right", {400, 100, 100, 100}, across, 1, RUN | 0x0F, 250, 100},
        {"slowly to the left", {400, 100, 100, 100}, across, 3, RUN | SLOW | 0x20 | 0x0F, 280, 100},
        {"up and down, right", {200, 50, 200, 250}, upright, 1, RUN | 0x0F, 200, 100},
        {"up and down, left", {200, 50, 200, 250}, upright, 1, RUN | 0x20 | 0x0F, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::SimLayout layout;
        layout.segments = {c.line};
        layout.stations = c.stations;
        SimDevice sim(layout, SimDevice::Sensor::normal, "sim");
        sim.write_data(0, RUN | 1);
        sim.write_data(us(c.held_after), 0x00);  // the all-stop of the run's way out
        sim.write_data(us(c.held_after + 10), c.command);
        const SimDevice::View v = sim.view(us(c.held_after + 11));
        EXPECT_NEAR(v.x, c.x, 1e-6);
        EXPECT_NEAR(v.y, c.y, 1e-6);
        EXPECT_TRUE(v.round);
    }
}

TEST_F(Sim, TheDataRegisterReadsBackTheLastWrite) {
    for (const int v : {0x47, 0x00, 0x1F, 0x7F, 0xFF, 0x13}) {
        const auto value = static_cast<std::uint8_t>(v);
        sim.write_data(us(1), value);
        EXPECT_EQ(sim.read_data(us(1)), value);
    }
}

TEST_F(Sim, DescribesWhereTheTrainIs) {
    sim.write_data(0, RUN | SLOW | 1);
    EXPECT_EQ(sim.describe(0), "running to 1, slow, 5.1 s to go");
    sim.write_data(us(1), 0);
    EXPECT_EQ(sim.describe(us(1)), "paused on the way to 1");
    sim.write_data(us(2), RUN | 1);
    const std::uint64_t there = *sim.next_change_us(us(2));
    EXPECT_EQ(sim.describe(there), "standing at 1");  // before anyone has read the status
    EXPECT_EQ(sim.describe(there + us(5)), "standing at 1");
}

// ---------------------------------------------------------------------------------------------
// The variants.

TEST(SimNever, TheSensorNeverReports) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::never, "sim:never");
    for (const int command : {RUN | 0, RUN | 1, RUN | SLOW | 4}) {
        sim.write_data(0, static_cast<std::uint8_t>(command));
        EXPECT_FALSE(sim.next_change_us(0).has_value());
        for (const double s : {0.0, 1.0, 10.0, 3600.0}) EXPECT_EQ(sim.read_status(us(s)), 0);
    }
    EXPECT_EQ(sim.name(), "sim:never");
    EXPECT_NE(sim.describe(us(3600)).find("never reports"), std::string::npos);
    sim.write_data(us(3600), 0x55);
    EXPECT_EQ(sim.read_data(us(3600)), 0x55);
}

TEST(SimInstant, ArrivesAsSoonAsAStationIsCommanded) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::instant, "sim:instant");
    EXPECT_EQ(sim.read_status(0), 0);  // standing at 0, nothing commanded yet
    for (const int station : {7, 12, 0, 14}) {
        sim.write_data(us(1), static_cast<std::uint8_t>(RUN | SLOW | station));
        EXPECT_EQ(sim.read_status(us(1)), ARRIVED) << station;
        EXPECT_FALSE(sim.next_change_us(us(1)).has_value());
    }
    sim.write_data(us(2), RUN | 0x0F);
    EXPECT_EQ(sim.read_status(us(1000)), 0);
    sim.write_data(us(1000), 0x05);  // a stop names a station but commands nothing
    EXPECT_EQ(sim.read_status(us(1000)), 0);
    EXPECT_EQ(sim.name(), "sim:instant");
}

TEST(SimManual, TheBitIsTheHandsWhileTheTrainTravelsAsEver) {
    SimDevice sim(devices_test::design_layout(), SimDevice::Sensor::manual, "sim:manual");
    EXPECT_TRUE(sim.takes_sensor());
    sim.write_data(0, RUN | 5);
    EXPECT_FALSE(sim.next_change_us(0).has_value()) << "only the hand changes the bit";
    EXPECT_EQ(sim.read_status(us(3600)), 0) << "the train has long arrived; the hand has not set the bit";
    EXPECT_TRUE(sim.view(us(3600)).there);
    sim.set_sensor(true);
    EXPECT_EQ(sim.read_status(us(3600)), ARRIVED);
    sim.write_data(us(3600), RUN | 9);
    EXPECT_EQ(sim.read_status(us(3601)), ARRIVED) << "a new station leaves the hand's bit as it was";
    EXPECT_TRUE(sim.view(us(3601)).travelling);
    sim.set_sensor(false);
    EXPECT_EQ(sim.read_status(us(3602)), 0);
    EXPECT_NE(sim.describe(us(3602)).find("sensor by hand: 0"), std::string::npos);
    // The other layouts' bits are their own: a sensor line leaves them alone.
    for (const SimDevice::Sensor own : {SimDevice::Sensor::normal, SimDevice::Sensor::never}) {
        SimDevice other(devices_test::design_layout(), own, "sim");
        EXPECT_FALSE(other.takes_sensor());
        other.set_sensor(true);
        EXPECT_EQ(other.read_status(0), 0);
    }
}

}  // namespace
