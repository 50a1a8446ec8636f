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
// Measures of a heading or of a turn (cosines) closer than this are the same, whatever the last bits
// of their numbers say: a piece that points at the middle goes neither way round, and the two arms
// of a T turn alike.
constexpr double ALIKE = 1e-9;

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
    // Projects p onto the line by a dot product and clamps to the segment's ends. For (0,0)-(10,0)
    // and p = (3,4) that is 30 / 100 = 0.3, so the nearest point is (3,0) and span_to gives 4.
    const double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
    const double squared = dx * dx + dy * dy;
    // A segment of no length would divide by zero below; its start stands for the whole of it.
    if (squared == 0) return 0;
    return std::clamp(((p.x - s.x1) * dx + (p.y - s.y1) * dy) / squared, 0.0, 1.0);
}

Point at_fraction(const Segment& s, double t) {
    return {s.x1 + t * (s.x2 - s.x1), s.y1 + t * (s.y2 - s.y1)};
}

double span_to(const Segment& s, Point p) {
    return span(p, at_fraction(s, fraction_along(s, p)));
}

// Direction does not count: a segment drawn from the other end is still the same piece of track.
bool same_segment(const Segment& s, const Segment& t) {
    return (span(start_of(s), start_of(t)) < NEAR && span(end_of(s), end_of(t)) < NEAR) ||
           (span(start_of(s), end_of(t)) < NEAR && span(end_of(s), start_of(t)) < NEAR);
}

// The longest a buffer stop's bar may be (design units): the program's own bars are 10.
constexpr double BAR_LONGEST = 20;

// A buffer stop's bar: a short segment across the very end of the track, its own ends meeting
// nothing. The lines it closes end on it between its ends, all from one side: a line that goes on
// past it on the other side makes it a piece of track, as does one laid along it.
bool is_bar(const std::vector<Segment>& segments, std::size_t i) {
    const Segment& bar = segments[i];
    if (span(start_of(bar), end_of(bar)) > BAR_LONGEST) return false;
    // Which side of the bar a point lies on: the sign of the cross product with its direction.
    const auto side = [&bar](Point p) {
        const double cross = (bar.x2 - bar.x1) * (p.y - bar.y1) - (bar.y2 - bar.y1) * (p.x - bar.x1);
        return cross > NEAR ? 1 : cross < -NEAR ? -1 : 0;
    };
    int closed_from = 0;  // the side the lines it closes come from, 0 before the first
    for (std::size_t j = 0; j < segments.size(); ++j) {
        if (i == j) continue;
        const Segment& other = segments[j];
        if (span_to(other, start_of(bar)) < NEAR || span_to(other, end_of(bar)) < NEAR) return false;
        for (const auto& [end, far] :
             {std::pair{start_of(other), end_of(other)}, std::pair{end_of(other), start_of(other)}}) {
            if (span_to(bar, end) >= NEAR) continue;
            const int from = side(far);
            if (from == 0 || (closed_from != 0 && from != closed_from)) return false;
            closed_from = from;
        }
    }
    return closed_from != 0;
}

// The segments a train runs on: each drawn segment once, without the bars drawn across the ends
// of the track. A segment that carries a station is track whatever meets it.
std::vector<Segment> running_track(const SimLayout& layout) {
    // A station's point counts as on a segment within this much: the built-in layout's ticks are
    // rounded to its tables' whole numbers.
    constexpr double STATION_NEAR = 1.0;
    std::vector<Segment> unique;
    for (const Segment& s : layout.segments) {
        if (span(start_of(s), end_of(s)) < NEAR) continue;
        bool seen = false;
        for (const Segment& t : unique) seen = seen || same_segment(s, t);
        if (!seen) unique.push_back(s);
    }
    std::vector<Segment> track;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        bool runs = !is_bar(unique, i);
        for (const SimLayout::Station& st : layout.stations) {
            if (runs) break;
            const SimLayout::Point at = SimLayout::on_track(st);
            runs = st.present && span_to(unique[i], {at.x, at.y}) < STATION_NEAR;
        }
        if (runs) track.push_back(unique[i]);
    }
    return track;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int TrackGraph::node_at(Point p) {
    // A point within NEAR of a known node gets that node's number, which is how segments drawn
    // separately come to share a junction. Nodes are appended and not moved, so numbers handed out
    // earlier stay valid.
    for (std::size_t i = 0; i < points_.size(); ++i) {
        if (span(points_[i], p) < NEAR) return static_cast<int>(i);
    }
    points_.push_back(p);
    return static_cast<int>(points_.size()) - 1;
}

TrackGraph::TrackGraph(const SimLayout& layout) {
    const std::vector<Segment> track = running_track(layout);
    for (const Segment& s : track) {
        node_at(start_of(s));
        node_at(end_of(s));
    }
    // A station's node is the nearest point of the track to where its tick meets it; a station
    // the layout lacks has none, and the train never arrives there.
    for (const SimLayout::Station& st : layout.stations) {
        if (!st.present) {
            station_node_.push_back(-1);
            continue;
        }
        const SimLayout::Point tick = SimLayout::on_track(st);
        const Point on{tick.x, tick.y};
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

    neighbours_.assign(n, {});
    for (int a = 0; a < nodes(); ++a)
        for (int b = 0; b < nodes(); ++b)
            if (a != b && edge(a, b) < NO_WAY) neighbours_[static_cast<std::size_t>(a)].push_back(b);

    // The branches: pieces of track that lead to an end, found by taking away the ends one after
    // another; what stays are the ways round.
    std::vector<int> degree(n);
    std::vector<bool> gone(n, false);
    std::vector<int> ends;
    for (int a = 0; a < nodes(); ++a) {
        degree[static_cast<std::size_t>(a)] = static_cast<int>(neighbours(a).size());
        if (degree[static_cast<std::size_t>(a)] <= 1) ends.push_back(a);
    }
    while (!ends.empty()) {
        const int a = ends.back();
        ends.pop_back();
        if (gone[static_cast<std::size_t>(a)]) continue;
        gone[static_cast<std::size_t>(a)] = true;
        for (int b : neighbours(a))
            if (!gone[static_cast<std::size_t>(b)] && --degree[static_cast<std::size_t>(b)] <= 1)
                ends.push_back(b);
    }
    round_.assign(n * n, false);
    for (int a = 0; a < nodes(); ++a)
        for (int b : neighbours(a))
            round_[index(a, b)] = !gone[static_cast<std::size_t>(a)] && !gone[static_cast<std::size_t>(b)];
    has_round_ = std::find(round_.begin(), round_.end(), true) != round_.end();

    if (!points_.empty()) {
        double left = points_[0].x, right = left, top = points_[0].y, bottom = top;
        for (const Point& p : points_) {
            left = std::min(left, p.x), right = std::max(right, p.x);
            top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        }
        middle_ = {(left + right) / 2, (top + bottom) / 2};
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

// Where stations share a node the lowest number is given; a plain junction or track end gives -1.
int TrackGraph::node_station(int node) const {
    for (int s = 0; s < stations(); ++s) {
        if (station_node_[static_cast<std::size_t>(s)] == node) return s;
    }
    return -1;
}

TrackGraph::Heading TrackGraph::heading(Point at, Point to, bool left) const {
    const double tx = to.x - at.x, ty = to.y - at.y, t = std::hypot(tx, ty);
    if (t == 0) return {};
    const double way = left ? -1 : 1;
    Heading h;
    h.across = way * tx / t;
    h.up = way * -ty / t;
    if (has_round_) {
        const double rx = at.x - middle_.x, ry = at.y - middle_.y, r = std::hypot(rx, ry);
        // Seen on the screen (y downwards), to the right goes round against the clock. At the
        // middle itself the way round gives no sense.
        if (r >= NEAR) h.round = way * -(rx * ty - ry * tx) / (r * t);
    }
    return h;
}

bool TrackGraph::Heading::better_than(const Heading& other) const {
    if (std::abs(round - other.round) > ALIKE) return round > other.round;
    if (std::abs(across - other.across) > ALIKE) return across > other.across;
    return up > other.up + ALIKE;
}

int TrackGraph::onward(int from, int at, bool left) const {
    const Point p = point(from), q = point(at);
    const double in = span(p, q);
    const bool on_way_round = round(from, at);
    int best = -1;
    bool best_round = false;
    double best_turn = 0;
    for (int c : neighbours(at)) {
        if (c == from) continue;
        const Point r = point(c);
        const double out = span(q, r);
        // The cosine of the turn: 1 straight on, -1 straight back.
        const double straight =
            in > 0 && out > 0 ? ((q.x - p.x) * (r.x - q.x) + (q.y - p.y) * (r.y - q.y)) / (in * out) : -1;
        const bool on_round = round(at, c);
        // Of two that turn alike, a train coming off a branch takes the one heading its way; on a
        // way round it keeps the one found first.
        // (With none found yet there is nothing to compare with.)
        const bool straighter =
            best >= 0 &&
            (on_way_round ? straight > best_turn
                          : straight > best_turn + ALIKE ||
                                (straight >= best_turn - ALIKE &&
                                 heading(q, r, left).better_than(heading(q, point(best), left))));
        if (best < 0 || (on_round && !best_round) || (on_round == best_round && straighter)) {
            best = c;
            best_round = on_round;
            best_turn = straight;
        }
    }
    return best;
}

double TrackGraph::station_distance(int from, int to) const {
    const int a = station_node(from), b = station_node(to);
    if (a < 0 || b < 0) return NO_WAY;
    return distance(a, b);
}

// ---------------------------------------------------------------------------------------------

SimDevice::SimDevice(const SimLayout& layout, Sensor sensor, std::string name)
    : graph_(layout), sensor_(sensor), name_(std::move(name)) {
    // The train starts at station 0. If that has no node it is put at node 0, and no last station
    // is noted.
    const int home = graph_.station_node(0);
    place_ = {std::max(home, 0), std::max(home, 0), 0};
    if (home >= 0) last_station_ = 0;
}

// done_ is the distance covered at since_us_, so the two must be changed together. The time is
// rounded up to a whole microsecond, so that arrival is not called before the distance is covered:
// 30 units at 20 a second give since_us_ + 1,500,000.
std::uint64_t SimDevice::arrival_us() const {
    const double left = length_ - done_;
    if (sensor_ == Sensor::instant || left <= 0) return since_us_;
    return since_us_ + static_cast<std::uint64_t>(std::ceil(left / speed_ * 1e6));
}

double SimDevice::covered(std::uint64_t now_us) const {
    if (!trip_in_progress()) return has_trip_ ? length_ : 0;
    // The times are unsigned: with now_us before since_us_ the subtraction below would wrap round
    // to a huge distance.
    if (!running_ || now_us <= since_us_) return done_;
    // Returns the exact length at arrival, so rounding cannot leave the train a hair short of its
    // last waypoint. It is also what puts a train with an instant sensor at its goal at once.
    if (now_us >= arrival_us()) return length_;
    return std::min(length_, done_ + static_cast<double>(now_us - since_us_) * speed_ / 1e6);
}

// Called from const methods too: the log and the last station are brought up to date even when the
// state is merely looked at.
void SimDevice::passed(std::uint64_t at_us, int node) const {
    const int station = graph_.node_station(node);
    if (station < 0) return;
    passes_.push_back({at_us, station});
    last_station_ = station;
}

void SimDevice::catch_up(std::uint64_t now_us) const {
    if (trip_in_progress() && running_) {
        // The stations on the way that the train has come to by now, each at its moment.
        const double by = covered(now_us);
        if (by <= reported_) return;
        for (const Waypoint& w : path_) {
            if (w.at <= reported_ || w.at > by) continue;
            const double ahead = std::max(0.0, w.at - done_);
            const std::uint64_t at =
                sensor_ == Sensor::instant
                    ? since_us_
                    : since_us_ + static_cast<std::uint64_t>(std::ceil(ahead / speed_ * 1e6));
            passed(std::min(at, std::max(now_us, since_us_)), w.node);
        }
        reported_ = std::max(reported_, by);
        return;
    }
    if (!running_round() || now_us <= since_us_) return;
    double left = static_cast<double>(now_us - since_us_) * speed_ / 1e6;
    double walked = 0;
    while (left > 0 && !at_end_) {
        const double length = graph_.edge(place_.a, place_.b);
        const double to_node = length - place_.along;
        if (left < to_node) {
            place_.along += left;
            break;
        }
        walked += to_node;
        left -= to_node;
        const int node = place_.b;
        const auto at = since_us_ + static_cast<std::uint64_t>(std::ceil(walked / speed_ * 1e6));
        passed(std::min(at, now_us), node);
        const int next = graph_.onward(place_.a, node, left_);
        if (next < 0) {
            place_.along = length;  // against the buffer stop
            at_end_ = true;
        } else {
            place_ = {node, next, 0};
        }
    }
    since_us_ = now_us;
}

void SimDevice::settle(std::uint64_t now_us) {
    // Must come before the trip is closed: catch_up logs the last station from path_, and only
    // while the trip is in progress.
    catch_up(now_us);
    if (trip_in_progress() && running_ && now_us >= arrival_us()) {
        arrived_ = true;
        done_ = length_;
        const int node = path_.back().node;
        // From here on place_ is where the train stands. has_trip_ stays set, so covered goes on
        // giving the full length.
        place_ = {node, node, 0};
        path_.clear();
    }
}

SimDevice::Place SimDevice::place_at(double distance) const {
    // During a trip place_ stays where the trip began and distances count from there; it is also
    // the answer when there is no path.
    if (path_.empty() || distance <= 0) return place_;
    const Waypoint& first = path_.front();
    // With place_ 30 along an edge of 100 and the train heading for b, first.at is 70, and a
    // distance of 20 gives 50 along. Heading for a, first.at is 30 and the same 20 gives 10 along.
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

// place_ must already be the train's present position: the old path is cleared here and the new
// way is measured from place_.
void SimDevice::start_trip(int station) {
    // Kept even if no way is found, so that writing the same station again does not begin anew.
    target_ = station;
    arrived_ = false;
    has_trip_ = false;
    headed_ = false;
    at_end_ = false;
    path_.clear();
    length_ = done_ = reported_ = 0;

    const int goal = graph_.station_node(station);
    if (goal < 0) return;  // no such station: the train runs round and never arrives
    const Place p = place_;
    // At node a there is one way to begin; the way by b is ruled out, as any way through b is
    // already in the distances from a.
    const bool on_node = p.a == p.b || p.along <= 0;
    // Compares going back to a with going on to b. At 30 along an edge of 100, with the goal 50
    // from a and 5 from b, that is 80 against 75, and the train goes on. On a tie it goes to a.
    const double via_a = p.along + graph_.distance(p.a, goal);
    const double via_b =
        on_node ? TrackGraph::NO_WAY : graph_.edge(p.a, p.b) - p.along + graph_.distance(p.b, goal);
    if (std::min(via_a, via_b) == TrackGraph::NO_WAY) return;  // cut off from that station

    int node = via_a <= via_b ? p.a : p.b;
    double at = via_a <= via_b ? p.along : graph_.edge(p.a, p.b) - p.along;
    // Waypoints hold the distance from the start of the trip, not from the one before. If the
    // train already stands at the goal, the path is this one entry at 0 and the trip has length 0.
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

void SimDevice::start_round(bool left) {
    if (headed_ && left == left_) return;  // on as it went (or still against the buffer stop)
    const double length = place_.a == place_.b ? 0 : graph_.edge(place_.a, place_.b);
    if (headed_) {
        // Turned back on the piece of track it is on.
        place_ = {place_.b, place_.a, length - place_.along};
        at_end_ = false;
    } else {
        const auto heading = [&](TrackGraph::Point at, TrackGraph::Point to) {
            return graph_.heading(at, to, left);
        };
        int node = -1;
        if (length == 0 || place_.along <= NEAR)
            node = place_.a;
        else if (place_.along >= length - NEAR)
            node = place_.b;
        if (node >= 0) {
            int best = -1;
            bool best_round = false;
            TrackGraph::Heading best_heading;
            for (int c : graph_.neighbours(node)) {
                const TrackGraph::Heading h = heading(graph_.point(node), graph_.point(c));
                const bool on_round = graph_.round(node, c);
                if (best < 0 || (on_round && !best_round) ||
                    (on_round == best_round && h.better_than(best_heading))) {
                    best = c;
                    best_round = on_round;
                    best_heading = h;
                }
            }
            place_ = best < 0 ? Place{node, node, 0} : Place{node, best, 0};
            at_end_ = best < 0;
        } else {
            const TrackGraph::Point a = graph_.point(place_.a), b = graph_.point(place_.b);
            const double t = place_.along / length;
            const TrackGraph::Point here{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            if (heading(here, a).better_than(heading(here, b)))
                place_ = {place_.b, place_.a, length - place_.along};
            at_end_ = false;
        }
    }
    left_ = left;
    headed_ = true;
}

void SimDevice::write_data(std::uint64_t now_us, std::uint8_t value) {
    data_ = value;
    // Closes the time up to now at the old speed and heading, before the new byte changes them.
    settle(now_us);
    if (trip_in_progress()) {
        // The distance so far is booked before speed_ and since_us_ change below; otherwise the
        // new speed would be reckoned over time already run, or that stretch would be lost.
        done_ = covered(now_us);
        since_us_ = now_us;
    }
    if (!(value & lpt::RUN)) {
        // target_, path_ and done_ are left as they are, so a later RUN to the same station goes
        // on from here.
        running_ = false;  // the train stands where it is
        return;
    }
    const int station = value & lpt::STATION;
    // The same station again, even after arrival, starts no new trip; at most the pace changes, or
    // the direction if the train runs round.
    if (station != target_) {
        place_ = place_at(done_);
        start_trip(station);
    }
    // Without a way to the station the train runs round instead. The LEFT bit counts only then; on
    // a trip the shortest way decides.
    free_ = !has_trip_;
    if (free_) start_round((value & lpt::LEFT) != 0);
    speed_ = (value & lpt::SLOW) ? SLOW_SPEED : FAST_SPEED;
    running_ = true;
    since_us_ = now_us;
    settle(now_us);  // a station the train stands at is reached at once
}

std::uint8_t SimDevice::read_data(std::uint64_t) {
    return data_;
}

std::uint8_t SimDevice::read_status(std::uint64_t now_us) {
    // arrived_ is set in settle alone, so the status must be brought up to now before it is read.
    settle(now_us);
    if (sensor_ == Sensor::manual) return hand_ ? lpt::ARRIVED : 0;
    return arrived_ && sensor_ != Sensor::never ? lpt::ARRIVED : 0;
}

std::optional<std::uint64_t> SimDevice::next_change_us(std::uint64_t now_us) const {
    // A hand-worked sensor changes only through the machine (a click, a script line).
    if (sensor_ == Sensor::never || sensor_ == Sensor::manual || !trip_in_progress() || !running_)
        return std::nullopt;
    // An arrival that is due but not yet settled is given as now_us, so the caller does not get a
    // moment in the past.
    return std::max(arrival_us(), now_us);
}

int SimDevice::station_at(const Place& p) const {
    int node = p.a;
    // Within NEAR of either end counts as being at that node; anywhere else on the edge there is
    // no station.
    if (p.a != p.b && p.along > NEAR) node = p.along >= graph_.edge(p.a, p.b) - NEAR ? p.b : -1;
    return node >= 0 ? graph_.node_station(node) : -1;
}

std::string SimDevice::describe(std::uint64_t now_us) const {
    // Brings place_, at_end_ and last_station_ up to now, as the text below is made from them.
    catch_up(now_us);
    char text[96];
    const char* pace = speed_ == SLOW_SPEED ? "slow" : "fast";
    // This method cannot settle, so a trip that is due but still open fails this test and comes
    // out as standing at its goal, in the last branch.
    if (trip_in_progress() && running_ && now_us < arrival_us()) {
        const double left = (length_ - covered(now_us)) / speed_;
        std::snprintf(text, sizeof text, "running to %d, %s, %.1f s to go", target_, pace, left);
    } else if (trip_in_progress() && !running_) {
        std::snprintf(text, sizeof text, "paused on the way to %d", target_);
    } else if (running_round() && at_end_) {
        std::snprintf(text, sizeof text, "at the end of the track, running to the %s",
                      left_ ? "left" : "right");
    } else if (running_round()) {
        const int n =
            std::snprintf(text, sizeof text, "running round to the %s, %s", left_ ? "left" : "right", pace);
        // n is the length already written, so the addition starts on the closing zero and gets the
        // room that is left.
        if (last_station_ >= 0 && n > 0)
            std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", last at %d", last_station_);
    } else {
        // Standing: at the station reached, or wherever the train was held.
        const int station = station_at(trip_in_progress() ? place_at(covered(now_us)) : place_);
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
    catch_up(now_us);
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
    v.nowhere = running_round();
    v.round = running_round() && !at_end_;
    v.left = left_;
    v.slow = speed_ == SLOW_SPEED;
    v.at_end = running_round() && at_end_;
    v.last_station = last_station_;
    if (v.travelling) v.seconds_left = (length_ - covered(now_us)) / speed_;
    // As read_status() would read it, without settling anything.
    v.arrived = sensor_ == Sensor::manual ? hand_ : sensor_ != Sensor::never && v.there;
    return v;
}

std::vector<SimDevice::Pass> SimDevice::take_passes(std::uint64_t now_us) {
    catch_up(now_us);
    // Hands the log over and leaves it empty, so a pass is given out once. take_events draws on
    // the same log: what one of the two has taken the other does not see.
    return std::exchange(passes_, {});
}

std::vector<PortDevice::LayoutEvent> SimDevice::take_events(std::uint64_t now_us) {
    std::vector<LayoutEvent> events;
    catch_up(now_us);
    if (passes_.empty()) return events;
    for (const Pass& p : take_passes(now_us))
        events.push_back({p.at_us, "train at " + std::to_string(p.station)});
    return events;
}

}  // namespace pc
