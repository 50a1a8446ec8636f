// The simulated layout: the track graph with its shortest ways, and the train that runs on it.
#include "platform/devices/sim_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace pc {

namespace {

// Points closer than this (in design units) are one point of the track.
constexpr double NEAR = 1e-3;

using Point = TrackGraph::Point;
using Segment = SimLayout::Segment;

double span(Point p, Point q) {
    return std::hypot(p.x - q.x, p.y - q.y);
}

Point start_of(const Segment& s) {
    return {s.x1, s.y1};
}
Point end_of(const Segment& s) {
    return {s.x2, s.y2};
}

// Where along the segment (0 at its start, 1 at its end) the point nearest to p lies.
double fraction_along(const Segment& s, Point p) {
    const double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
    const double squared = dx * dx + dy * dy;
    if (squared == 0) return 0;
    return std::clamp(((p.x - s.x1) * dx + (p.y - s.y1) * dy) / squared, 0.0, 1.0);
}

Point at_fraction(const Segment& s, double t) {
    return {s.x1 + t * (s.x2 - s.x1), s.y1 + t * (s.y2 - s.y1)};
}

double span_to(const Segment& s, Point p) {
    return span(p, at_fraction(s, fraction_along(s, p)));
}

bool same_segment(const Segment& s, const Segment& t) {
    return (span(start_of(s), start_of(t)) < NEAR && span(end_of(s), end_of(t)) < NEAR) ||
           (span(start_of(s), end_of(t)) < NEAR && span(end_of(s), start_of(t)) < NEAR);
}

// The segments a train runs on: each drawn segment once, without the bars drawn across the ends
// of the track (a bar is a segment neither of whose ends meets any other segment).
std::vector<Segment> running_track(const std::vector<Segment>& drawn) {
    std::vector<Segment> unique;
    for (const Segment& s : drawn) {
        if (span(start_of(s), end_of(s)) < NEAR) continue;
        bool seen = false;
        for (const Segment& t : unique) seen = seen || same_segment(s, t);
        if (!seen) unique.push_back(s);
    }
    std::vector<Segment> track;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        bool joined = false;
        for (std::size_t j = 0; j < unique.size() && !joined; ++j) {
            if (i == j) continue;
            joined = span_to(unique[j], start_of(unique[i])) < NEAR ||
                     span_to(unique[j], end_of(unique[i])) < NEAR;
        }
        if (joined) track.push_back(unique[i]);
    }
    return track;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int TrackGraph::node_at(Point p) {
    for (std::size_t i = 0; i < points_.size(); ++i) {
        if (span(points_[i], p) < NEAR) return static_cast<int>(i);
    }
    points_.push_back(p);
    return static_cast<int>(points_.size()) - 1;
}

TrackGraph::TrackGraph(const SimLayout& layout) {
    const std::vector<Segment> track = running_track(layout.segments);
    for (const Segment& s : track) {
        node_at(start_of(s));
        node_at(end_of(s));
    }
    // A station's tick starts 3 units beside its track: below a horizontal one, left of a
    // vertical one. Its node is the nearest point of the track to the tick's middle.
    for (const SimLayout::Station& st : layout.stations) {
        const Point on = st.on_horizontal_track ? Point{st.x, st.y - 3} : Point{st.x + 3, st.y};
        const Segment* nearest = nullptr;
        double best = NO_WAY;
        for (const Segment& s : track) {
            const double d = span_to(s, on);
            if (d < best) best = d, nearest = &s;
        }
        station_node_.push_back(nearest ? node_at(at_fraction(*nearest, fraction_along(*nearest, on))) : -1);
    }

    const std::size_t n = points_.size();
    edge_.assign(n * n, NO_WAY);
    for (std::size_t i = 0; i < n; ++i) edge_[i * n + i] = 0;
    // Each segment is cut at every node that lies on it; consecutive nodes are joined.
    for (const Segment& s : track) {
        std::vector<std::pair<double, int>> on;
        for (int i = 0; i < nodes(); ++i) {
            if (span_to(s, point(i)) < NEAR) on.emplace_back(fraction_along(s, point(i)), i);
        }
        std::sort(on.begin(), on.end());
        for (std::size_t k = 1; k < on.size(); ++k) {
            const int a = on[k - 1].second, b = on[k].second;
            if (a == b) continue;
            const double length = span(point(a), point(b));
            double& ab = edge_[index(a, b)];
            double& ba = edge_[index(b, a)];
            ab = ba = std::min(ab, length);
        }
    }

    // All shortest distances, with the first step of each way.
    dist_ = edge_;
    next_.assign(n * n, -1);
    for (int a = 0; a < nodes(); ++a) {
        for (int b = 0; b < nodes(); ++b) {
            if (edge(a, b) < NO_WAY) next_[index(a, b)] = b;
        }
    }
    for (int k = 0; k < nodes(); ++k) {
        for (int a = 0; a < nodes(); ++a) {
            if (dist_[index(a, k)] == NO_WAY) continue;
            for (int b = 0; b < nodes(); ++b) {
                const double via = dist_[index(a, k)] + dist_[index(k, b)];
                if (via < dist_[index(a, b)]) {
                    dist_[index(a, b)] = via;
                    next_[index(a, b)] = next_[index(a, k)];
                }
            }
        }
    }
}

int TrackGraph::station_node(int station) const {
    if (station < 0 || station >= stations()) return -1;
    return station_node_[static_cast<std::size_t>(station)];
}

int TrackGraph::node_station(int node) const {
    for (int s = 0; s < stations(); ++s) {
        if (station_node_[static_cast<std::size_t>(s)] == node) return s;
    }
    return -1;
}

double TrackGraph::station_distance(int from, int to) const {
    const int a = station_node(from), b = station_node(to);
    if (a < 0 || b < 0) return NO_WAY;
    return distance(a, b);
}

// ---------------------------------------------------------------------------------------------

SimDevice::SimDevice(const SimLayout& layout, Sensor sensor, std::string name)
    : graph_(layout), sensor_(sensor), name_(std::move(name)) {
    const int home = graph_.station_node(0);
    place_ = {std::max(home, 0), std::max(home, 0), 0};
}

std::uint64_t SimDevice::arrival_us() const {
    const double left = length_ - done_;
    if (sensor_ == Sensor::instant || left <= 0) return since_us_;
    return since_us_ + static_cast<std::uint64_t>(std::ceil(left / speed_ * 1e6));
}

double SimDevice::covered(std::uint64_t now_us) const {
    if (!trip_in_progress()) return has_trip_ ? length_ : 0;
    if (!running_ || now_us <= since_us_) return done_;
    if (now_us >= arrival_us()) return length_;
    return std::min(length_, done_ + static_cast<double>(now_us - since_us_) * speed_ / 1e6);
}

void SimDevice::settle(std::uint64_t now_us) {
    if (trip_in_progress() && running_ && now_us >= arrival_us()) {
        arrived_ = true;
        done_ = length_;
        const int node = path_.back().node;
        place_ = {node, node, 0};
        path_.clear();
    }
}

SimDevice::Place SimDevice::place_at(double distance) const {
    if (path_.empty() || distance <= 0) return place_;
    const Waypoint& first = path_.front();
    if (distance < first.at) {
        // Still on the piece of track the trip started on, heading for its end `first.node`.
        const double towards = first.node == place_.b ? place_.along + distance : place_.along - distance;
        return {place_.a, place_.b, towards};
    }
    for (std::size_t i = 0; i + 1 < path_.size(); ++i) {
        if (distance < path_[i + 1].at) return {path_[i].node, path_[i + 1].node, distance - path_[i].at};
    }
    return {path_.back().node, path_.back().node, 0};
}

void SimDevice::start_trip(int station) {
    target_ = station;
    arrived_ = false;
    has_trip_ = false;
    path_.clear();
    length_ = done_ = 0;

    const int goal = graph_.station_node(station);
    if (goal < 0) return;  // no such station: the train runs and never arrives
    const Place p = place_;
    const bool on_node = p.a == p.b || p.along <= 0;
    const double via_a = p.along + graph_.distance(p.a, goal);
    const double via_b =
        on_node ? TrackGraph::NO_WAY : graph_.edge(p.a, p.b) - p.along + graph_.distance(p.b, goal);
    if (std::min(via_a, via_b) == TrackGraph::NO_WAY) return;  // cut off from that station

    int node = via_a <= via_b ? p.a : p.b;
    double at = via_a <= via_b ? p.along : graph_.edge(p.a, p.b) - p.along;
    path_.push_back({node, at});
    while (node != goal) {
        const int next = graph_.next_hop(node, goal);
        at += graph_.edge(node, next);
        node = next;
        path_.push_back({node, at});
    }
    length_ = at;
    has_trip_ = true;
}

void SimDevice::write_data(std::uint64_t now_us, std::uint8_t value) {
    data_ = value;
    settle(now_us);
    if (trip_in_progress()) {
        done_ = covered(now_us);
        since_us_ = now_us;
    }
    if (!(value & lpt::RUN)) {
        running_ = false;  // the train stands where it is
        return;
    }
    const int station = value & lpt::STATION;
    if (station != target_) {
        place_ = place_at(done_);
        start_trip(station);
    }
    speed_ = (value & lpt::SLOW) ? SLOW_SPEED : FAST_SPEED;
    running_ = true;
    since_us_ = now_us;
    settle(now_us);  // a station the train stands at is reached at once
}

std::uint8_t SimDevice::read_data(std::uint64_t) {
    return data_;
}

std::uint8_t SimDevice::read_status(std::uint64_t now_us) {
    settle(now_us);
    if (sensor_ == Sensor::manual) return hand_ ? lpt::ARRIVED : 0;
    return arrived_ && sensor_ != Sensor::never ? lpt::ARRIVED : 0;
}

std::optional<std::uint64_t> SimDevice::next_change_us(std::uint64_t now_us) const {
    // A hand-worked sensor changes only through the machine (a click, a script line).
    if (sensor_ == Sensor::never || sensor_ == Sensor::manual || !trip_in_progress() || !running_)
        return std::nullopt;
    return std::max(arrival_us(), now_us);
}

std::string SimDevice::describe(std::uint64_t now_us) const {
    char text[96];
    const char* pace = speed_ == SLOW_SPEED ? "slow" : "fast";
    if (trip_in_progress() && running_ && now_us < arrival_us()) {
        const double left = (length_ - covered(now_us)) / speed_;
        std::snprintf(text, sizeof text, "running to %d, %s, %.1f s to go", target_, pace, left);
    } else if (trip_in_progress() && !running_) {
        std::snprintf(text, sizeof text, "paused on the way to %d", target_);
    } else if (running_ && !has_trip_ && target_ >= 0) {
        std::snprintf(text, sizeof text, "running to %d, %s, never arrives: no such station", target_, pace);
    } else {
        // Standing: at the station reached, or wherever the train was held.
        const Place p = trip_in_progress() ? place_at(covered(now_us)) : place_;
        int node = p.a;
        if (p.a != p.b && p.along > 0) node = p.along >= graph_.edge(p.a, p.b) ? p.b : -1;
        const int station = node >= 0 ? graph_.node_station(node) : -1;
        if (station >= 0)
            std::snprintf(text, sizeof text, "standing at %d", station);
        else
            std::snprintf(text, sizeof text, "standing between stations");
    }
    std::string line = text;
    if (sensor_ == Sensor::never) line += " (the sensor never reports)";
    if (sensor_ == Sensor::manual) line += hand_ ? " (sensor by hand: 1)" : " (sensor by hand: 0)";
    return line;
}

SimDevice::View SimDevice::view(std::uint64_t now_us) const {
    View v;
    v.target = target_;
    const Place at = trip_in_progress() ? place_at(covered(now_us)) : place_;
    const TrackGraph::Point a = graph_.point(at.a);
    const TrackGraph::Point b = graph_.point(at.b);
    const double length = at.a == at.b ? 0 : graph_.edge(at.a, at.b);
    const double t = length > 0 ? std::clamp(at.along / length, 0.0, 1.0) : 0;
    v.x = a.x + (b.x - a.x) * t;
    v.y = a.y + (b.y - a.y) * t;
    v.travelling = trip_in_progress() && running_ && now_us < arrival_us();
    v.held = trip_in_progress() && !running_;
    v.there = has_trip_ && (arrived_ || (running_ && now_us >= arrival_us()));
    v.nowhere = running_ && !has_trip_ && target_ >= 0;
    if (v.travelling) v.seconds_left = (length_ - covered(now_us)) / speed_;
    return v;
}

}  // namespace pc
