// The simulated layout: a train that runs along the drawn track from station to station, so that
// the program can be used with no railway attached.
//
// The track is a graph: the end points of the drawn segments and the stations' points on the track
// are its nodes, the pieces of segment between them its edges; a buffer stop's bar (a short segment
// across the very end of the track, closing the lines that end on it from one side, its own ends
// meeting nothing) is drawn but no track. A command with the run bit and a station 0..14 sends the
// train there along the shortest way; the arrival bit (status bit 3) reads 0 while it travels and 1
// once it is there, and stays 1 until another station is commanded. The
// train covers 20 design units a second when the slow bit is set and 50 otherwise, and only while
// the run bit is set: a command without it holds the train where it is, and the same command again
// lets it go on. A trip to a station does not look at the direction bit: the train takes the
// shortest way.
//
// Station 15 names no station (manual control sends it with every command), nor does a number a
// layout given by the person lacks: the train runs round
// the layout in the commanded direction, passing stations, until a command without the run bit
// stops it, and never arrives. Which way it sets off:
// - on a track with a way round (a loop, with branches or without), to the right is the way round
//   the layout's middle in which the bottom line runs to the right (so the top line runs to the
//   left), on the branches too;
// - on a track with none (a line alone, a line with branches), to the right is rightwards on the
//   screen (the piece that runs most to the right), and upwards on a line that runs straight up
//   and down;
// - where the way round gives no sense (at the middle, or on a piece that points at it), the
//   screen's sense decides too. To the left is always the other way.
// At a junction the train takes the piece of track that turns least, keeping off the branches that
// end at a buffer stop; coming off a branch to two pieces that turn alike (a T), it takes the one
// that goes its way by the same rule. Stopped and started again the same way, it goes on as it
// went; the other way, it turns back.
//
// A new station commanded while the train is on its way: the train is taken to be at the point it
// has reached, and the new trip is measured from there along the track (it may turn back on the
// piece of track it is on).
//
// Each time the train comes to a station's point, passing or stopping, take_events gives the
// trace a line "train at N" at that moment.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/parts/port_device.h"

namespace pc {

// The track as a graph, with the shortest distances between all its nodes.
class TrackGraph {
public:
    static constexpr double NO_WAY = std::numeric_limits<double>::infinity();

    explicit TrackGraph(const SimLayout& layout);

    int nodes() const { return static_cast<int>(points_.size()); }
    int stations() const { return static_cast<int>(station_node_.size()); }
    // The node of a station, or -1 when the layout has no such station.
    int station_node(int station) const;
    // The station at a node, or -1.
    int node_station(int node) const;
    // The length of the piece of track joining two nodes directly, or NO_WAY.
    double edge(int a, int b) const { return edge_[index(a, b)]; }
    // The shortest distance along the track, or NO_WAY.
    double distance(int a, int b) const { return dist_[index(a, b)]; }
    // The node after `a` on a shortest way from `a` to `b` (`b` itself when they are neighbours).
    int next_hop(int a, int b) const { return next_[index(a, b)]; }
    // The shortest distance between two stations, or NO_WAY.
    double station_distance(int from, int to) const;
    // The nodes joined to `a` by a piece of track.
    const std::vector<int>& neighbours(int a) const { return neighbours_[static_cast<std::size_t>(a)]; }
    // The piece of track a-b lies on a way round, not on a branch that ends at a buffer stop.
    bool round(int a, int b) const { return round_[index(a, b)]; }
    // The track has a way round somewhere: it is not a line alone, nor a line with branches.
    bool has_round() const { return has_round_; }

    struct Point {
        double x, y;
    };
    Point point(int node) const { return points_[static_cast<std::size_t>(node)]; }
    // The middle of the track's extent, which a train running round goes round.
    Point middle() const { return middle_; }

    // How well heading from one point of the track towards another goes to the right (or to the
    // left): three measures, each 1 straight that way and -1 straight the other way, the first
    // that tells two headings apart deciding.
    struct Heading {
        double round = 0;   // round the middle; 0 on a track with no way round, or at the middle
        double across = 0;  // rightwards on the screen (to the left: leftwards)
        double up = 0;      // upwards on the screen (to the left: downwards)
        bool better_than(const Heading& other) const;
    };
    Heading heading(Point at, Point to, bool left) const;

    // Where a train running to the right (or left) that came from `from` to `at` runs on: the piece
    // of track that turns least, one on a way round while there is one; of two that turn alike,
    // coming off a branch, the one heading better that way; -1 at the end of a track.
    int onward(int from, int at, bool left) const;

private:
    std::size_t index(int a, int b) const {
        return static_cast<std::size_t>(a) * points_.size() + static_cast<std::size_t>(b);
    }
    int node_at(Point p);

    std::vector<Point> points_;
    std::vector<double> edge_, dist_;
    std::vector<int> next_;
    std::vector<int> station_node_;
    std::vector<std::vector<int>> neighbours_;
    std::vector<bool> round_;
    bool has_round_ = false;
    Point middle_{0, 0};
};

class SimDevice final : public PortDevice, public ScriptSensor, public SimulatedTrain {
public:
    ScriptSensor* script_sensor() override { return this; }
    const SimulatedTrain* simulated() const override { return this; }

    enum class Sensor {
        normal,   // reports the arrival
        never,    // never reports: bit 3 always reads 0
        instant,  // the train is there as soon as it is sent
        manual,   // bit 3 is a sensor worked by hand (a click on the monitor's lamp, a script's
                  // sensor line); the train travels as with normal
    };

    using View = TrainView;

    // A moment the train came to a station's point, passing it or stopping there.
    struct Pass {
        std::uint64_t at_us;
        int station;
    };

    static constexpr double SLOW_SPEED = 20.0;  // design units a second
    static constexpr double FAST_SPEED = 50.0;

    SimDevice(const SimLayout& layout, Sensor sensor, std::string name);

    void write_data(std::uint64_t now_us, std::uint8_t value) override;
    std::uint8_t read_data(std::uint64_t now_us) override;
    std::uint8_t read_status(std::uint64_t now_us) override;
    std::optional<std::uint64_t> next_change_us(std::uint64_t now_us) const override;
    std::string describe(std::uint64_t now_us) const override;
    std::vector<LayoutEvent> take_events(std::uint64_t now_us) override;
    std::string name() const override { return name_; }
    // The hand-worked sensor of sim:manual; ignored by the other layouts.
    void set_sensor(bool arrived) override { hand_ = arrived; }
    bool takes_sensor() const override { return sensor_ == Sensor::manual; }
    bool hand_sensor() const override { return hand_; }

    View view(std::uint64_t now_us) const override;
    // The stations come to since the last call, up to `now_us`, in order.
    std::vector<Pass> take_passes(std::uint64_t now_us);

    const TrackGraph& graph() const { return graph_; }

private:
    // A place on the track: `along` units from node a towards its neighbour b (a == b: at node a).
    struct Place {
        int a = 0, b = 0;
        double along = 0;
    };
    struct Waypoint {
        int node;
        double at;  // distance from the start of the trip
    };

    bool trip_in_progress() const { return has_trip_ && !arrived_; }
    bool running_round() const { return running_ && free_; }
    std::uint64_t arrival_us() const;
    double covered(std::uint64_t now_us) const;  // distance covered on the trip by now
    // Brings what changes with time alone up to `now_us`: the stations passed on a trip, and the
    // train running round (its place). Every look at the train starts with it.
    void catch_up(std::uint64_t now_us) const;
    void settle(std::uint64_t now_us);  // notes an arrival that has happened by now
    Place place_at(double covered_distance) const;
    void start_trip(int station);
    void start_round(bool left);
    // The station at the place, or -1 between stations.
    int station_at(const Place& p) const;
    void passed(std::uint64_t at_us, int node) const;

    TrackGraph graph_;
    Sensor sensor_;
    std::string name_;

    std::uint8_t data_ = 0;
    // Where the train is, or where its trip started. Running round, the place is headed the way
    // the train runs (from a towards b) and kept up to since_us_.
    mutable Place place_;
    int target_ = -1;        // the station last commanded with the run bit, -1 before the first
    bool has_trip_ = false;  // the target is a station the train can reach
    bool arrived_ = false;
    bool running_ = false;
    double speed_ = FAST_SPEED;
    std::vector<Waypoint> path_;  // the trip: the nodes after its start, each with its distance
    double length_ = 0;           // the trip's length
    double done_ = 0;             // covered up to since_us_
    mutable std::uint64_t since_us_ = 0;
    bool hand_ = false;

    bool free_ = false;            // the last run command named no station the train can reach
    bool left_ = false;            // ... and it runs round to the left
    bool headed_ = false;          // the place is headed the way it last ran round, as left_ says
    mutable bool at_end_ = false;  // it ran into the end of a track
    mutable double reported_ = 0;  // the trip's distance up to which its stations were passed
    mutable std::vector<Pass> passes_;
    mutable int last_station_ = -1;
};

}  // namespace pc
