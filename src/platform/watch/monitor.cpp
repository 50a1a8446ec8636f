// The monitor's model, fed by the machine as a watch, and its drawing beside the window's picture.
#include "platform/watch/monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/lpt.h"
#include "platform/parts/fonts_data.h"
#include "platform/parts/port_words.h"
#include "platform/parts/printer_port.h"
#include "platform/parts/screen.h"

namespace pc {

namespace {

// Turns what the machine reports (bytes written, status reads, screen text, stops, port failures)
// into a picture of the port and the simulated train. The report methods just record state;
// refresh() condenses that state into one snapshot, shown_, and raises the generation when the
// snapshot differs from the last. render() draws from the snapshot and the layout alone, so a
// report becomes visible after the next refresh(). next_change_us() also reads the snapshot, to
// tell when the picture will change without a new report. click() goes the other way and flips the
// simulated arrival sensor.
constexpr std::uint32_t BACKGROUND = 0x1c1c24;
constexpr std::uint32_t HEADING = 0xffd75f;
constexpr std::uint32_t TEXT = 0xd0d0d0;
constexpr std::uint32_t DIM = 0x808080;
constexpr std::uint32_t TRACK = 0xd04040;
constexpr std::uint32_t STATION = 0x9090ff;
constexpr std::uint32_t TARGET = 0x55ffff;

constexpr int GLYPH = 8;
// Follows the data bits' 0 to 7 in changed_us_, ever_changed_ and the snapshot's marked mask,
// which is why the loops over marks run to 9.
constexpr int ARRIVED_MARK = 8;  // the mark's index of the arrived lamp

// Where things stand in the panel (picture pixels at scale 1).
constexpr int FLAGS_Y = 24;    // the centres of the bit 7, run, left and slow lamps
constexpr int STATION_Y = 48;  // the centres of the station bits' lamps, their values above them
constexpr int WORDS_Y = 60;    // the byte in words, two lines
constexpr int STATUS_HEADING_Y = 82;
constexpr int ROW = 10;
constexpr int LAYOUT_HEADING_Y = 298;
constexpr int LAYOUT_Y = 310;
constexpr int LAYOUT_X = 24;
constexpr double LAYOUT_SCALE = 0.58;  // panel pixels per design unit, or less for a layout this misses
// The room the track has (panel pixels), its numbers beside it aside.
constexpr double LAYOUT_ROOM_W = 240, LAYOUT_ROOM_H = 136;
constexpr int TRAIN_TEXT_Y = 466;
constexpr std::uint32_t BANNER_HEADING = 0xffff55;

// Drawing at `scale` device pixels per picture pixel; every coordinate given is a picture pixel.
class Canvas {
public:
    // The buffer stays the caller's and must hold width * scale by height * scale pixels, row
    // after row without padding.
    Canvas(std::uint32_t* rgb, int width, int height, int scale)
        : rgb_(rgb), w_(width * scale), h_(height * scale), k_(scale) {}

    // The right and bottom edges are exclusive: at scale 2, fill(8, 4, 1, 1) paints device columns
    // 16 and 17 in rows 8 and 9.
    void fill(int x, int y, int w, int h, std::uint32_t colour) {
        const int x0 = std::max(0, x * k_), y0 = std::max(0, y * k_);
        const int x1 = std::min(w_, (x + w) * k_), y1 = std::min(h_, (y + h) * k_);
        for (int py = y0; py < y1; py++)
            std::fill(rgb_ + static_cast<std::size_t>(py) * w_ + x0,
                      rgb_ + static_cast<std::size_t>(py) * w_ + x1, colour);
    }

    // The pixels whose centres lie within `outer` of (cx, cy) and not within `inner`.
    void ring(double cx, double cy, double inner, double outer, std::uint32_t colour) {
        each_in(
            cx - outer, cy - outer, cx + outer, cy + outer,
            [&](double x, double y) {
                const double d = std::hypot(x - cx, y - cy);
                return d <= outer && d >= inner;
            },
            colour);
    }
    // No distance is below -1, so the inner limit drops out and the centre is filled too.
    void disc(double cx, double cy, double r, std::uint32_t colour) { ring(cx, cy, -1, r, colour); }

    // A stroke `width` wide from (x1, y1) to (x2, y2).
    void line(double x1, double y1, double x2, double y2, double width, std::uint32_t colour) {
        const double half = width / 2;
        const double dx = x2 - x1, dy = y2 - y1;
        const double squared = dx * dx + dy * dy;
        each_in(
            std::min(x1, x2) - half, std::min(y1, y2) - half, std::max(x1, x2) + half,
            std::max(y1, y2) + half,
            [&](double x, double y) {
                // The nearest point of the stroke: t is the pixel's projection on it, 0 at the
                // start and 1 at the end. Clamping rounds the ends off: on a stroke from (0, 0) to
                // (10, 0), the point (12, 0) gives t = 1.2, is held to 1 and so measures 2 from
                // the end. A stroke of no length would divide by zero, so it takes t = 0 and
                // becomes a dot.
                const double t =
                    squared == 0 ? 0 : std::clamp(((x - x1) * dx + (y - y1) * dy) / squared, 0.0, 1.0);
                return std::hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= half;
            },
            colour);
    }

    // Text in the 8 x 8 font, its top-left corner at (x, y).
    void text(int x, int y, const std::string& s, std::uint32_t colour) {
        for (std::size_t i = 0; i < s.size(); i++) {
            // A plain char may be negative for codes above 127; the cast keeps the index within 0
            // to 255.
            const auto& rows = fonts::BITMAP8[static_cast<unsigned char>(s[i])];
            const int left = x + static_cast<int>(i) * GLYPH;
            // Later characters lie further right still, so the loop can end here.
            if (left * k_ >= w_) break;
            for (int r = 0; r < GLYPH; r++)
                for (int c = 0; c < GLYPH; c++)
                    if (rows[r] & (0x80 >> c)) fill(left + c, y + r, 1, 1, colour);
        }
    }

private:
    template <class Inside>
    void each_in(double left, double top, double right, double bottom, Inside inside, std::uint32_t colour) {
        // The box is rounded outwards and clipped to the buffer, then each pixel's centre is put
        // to `inside` in picture pixels: at scale 2, device column 16 is tested at 16.5 / 2 =
        // 8.25. Shapes therefore gain detail with the scale, where text only gets bigger blocks.
        const int x0 = std::max(0, static_cast<int>(std::floor(left * k_)));
        const int y0 = std::max(0, static_cast<int>(std::floor(top * k_)));
        const int x1 = std::min(w_ - 1, static_cast<int>(std::ceil(right * k_)));
        const int y1 = std::min(h_ - 1, static_cast<int>(std::ceil(bottom * k_)));
        for (int py = y0; py <= y1; py++)
            for (int px = x0; px <= x1; px++)
                if (inside((px + 0.5) / k_, (py + 0.5) / k_))
                    rgb_[static_cast<std::size_t>(py) * w_ + px] = colour;
    }

    std::uint32_t* rgb_;
    int w_, h_, k_;
};

// Returns `buf` so that the call can stand inside a string expression. The mask keeps the output
// at two digits, so five bytes are enough, the closing zero included.
char* hex(char* buf, std::size_t size, int byte) {
    std::snprintf(buf, size, "0x%02x", byte & 0xff);
    return buf;
}

void lamp(Canvas& c, int x, int y, bool on, bool marked, std::uint32_t on_colour, std::uint32_t off_colour) {
    c.disc(x, y, Monitor::LAMP_RADIUS, on ? on_colour : off_colour);
    // The ring starts one picture pixel outside the disc, so a gap sets it off from a lit lamp.
    if (marked) c.ring(x, y, Monitor::LAMP_RADIUS + 1.0, Monitor::LAMP_RADIUS + 2.0, Monitor::MARK);
}

// A station's point on the track.
std::pair<double, double> station_point(const SimLayout::Station& s) {
    const SimLayout::Point p = SimLayout::on_track(s);
    return {p.x, p.y};
}

// Lines of at most `columns` characters, the lines after the first indented by `indent`.
std::vector<std::string> wrapped(const std::string& text, std::size_t columns, std::size_t indent) {
    std::vector<std::string> lines = fold_words(text, columns);
    // A single line has nothing to indent, and without an indent the first fold is already right.
    if (lines.size() <= 1 || indent == 0) return lines;
    // Fold the rest again into the narrower lines.
    std::string rest;
    // The first fold used the full width, but the later lines lose `indent` columns, so they are
    // joined and folded anew: with 30 columns and an indent of 5, the rest is folded at 25.
    // `indent` must be less than `columns`, as the difference is unsigned.
    for (std::size_t i = 1; i < lines.size(); i++) rest += (i > 1 ? " " : "") + lines[i];
    std::vector<std::string> out{lines[0]};
    for (const std::string& l : fold_words(rest, columns - indent))
        out.push_back(std::string(indent, ' ') + l);
    return out;
}

}  // namespace

Monitor::Point Monitor::data_lamp(int bit) {
    // Bits 7 to 4 in a row, each with its label; the station bits 3 to 0 below them.
    return bit >= 4 ? Point{16 + 60 * (7 - bit), FLAGS_Y} : Point{16 + 20 * (3 - bit), STATION_Y};
}

Monitor::Fit Monitor::fit(const SimLayout& layout) {
    if (layout.segments.empty()) return {};
    double left = layout.segments[0].x1, top = layout.segments[0].y1, right = left, bottom = top;
    for (const SimLayout::Segment& seg : layout.segments) {
        left = std::min({left, seg.x1, seg.x2}), right = std::max({right, seg.x1, seg.x2});
        top = std::min({top, seg.y1, seg.y2}), bottom = std::max({bottom, seg.y1, seg.y2});
    }
    double scale = LAYOUT_SCALE;
    if (right > left) scale = std::min(scale, LAYOUT_ROOM_W / (right - left));
    if (bottom > top) scale = std::min(scale, LAYOUT_ROOM_H / (bottom - top));
    return {left, top, scale};
}

double Monitor::layout_x(double design_x) const {
    return LAYOUT_X + (design_x - fit_.left) * fit_.scale;
}
double Monitor::layout_y(double design_y) const {
    return LAYOUT_Y + (design_y - fit_.top) * fit_.scale;
}

Monitor::Point Monitor::station_dot(const SimLayout::Station& station) const {
    const auto [x, y] = station_point(station);
    return {static_cast<int>(std::lround(layout_x(x))), static_cast<int>(std::lround(layout_y(y)))};
}

Monitor::Point Monitor::station_label(std::size_t i) const {
    // As on the program's track: below a horizontal track, right of a vertical one, unless another
    // track runs close by on that side.
    const SimLayout::Station& station = layout_.stations[i];
    const Point dot = station_dot(station);
    if (station.on_horizontal_track) return {dot.x + 2, dot.y + 3};
    const auto [x, y] = station_point(station);
    bool close = false;
    // A track counts as close when it is vertical, less than 30 design units (about 17 panel
    // pixels) to the right, and spans the station's height.
    for (const SimLayout::Segment& seg : layout_.segments)
        close = close || (seg.x1 == seg.x2 && seg.x1 > x && seg.x1 - x < 30 &&
                          std::min(seg.y1, seg.y2) <= y && std::max(seg.y1, seg.y2) >= y);
    // A label on the left must end 4 pixels before the dot, so its width counts: "12" is 16 wide
    // and starts at dot.x - 20.
    const int width = static_cast<int>(std::to_string(i).size()) * GLYPH;
    return close ? Point{dot.x - 4 - width, dot.y - 3} : Point{dot.x + 4, dot.y - 3};
}

Monitor::Monitor(SimLayout layout, const SimulatedTrain* sim, ScriptSensor* hand)
    : layout_(std::move(layout)), fit_(fit(layout_)), sim_(sim), hand_(hand) {}

bool Monitor::manual() const {
    return screens_ && screens_->manual();
}

void Monitor::tell(std::string text) {
    events_.push_back(std::move(text));
    while (events_.size() > EVENTS) events_.pop_front();
}

void Monitor::event(const Event& event) {
    if (const auto* write = std::get_if<events::PortWrite>(&event.what)) {
        if (write->port == lpt::DATA)
            data_written(event.at_us, write->value & 0xff, write->held, write->wire);
    } else if (std::holds_alternative<events::StopKey>(event.what)) {
        stopped_on_wire(event.at_us);
        tell("0x00 " + command_sentence(lpt::ALL_STOP) + ": the stop key");
    } else if (const auto* read = std::get_if<events::PortRead>(&event.what)) {
        if (read->status >= 0) status_read(event.at_us, read->status);
    } else if (const auto* text = std::get_if<events::TextShown>(&event.what)) {
        text_shown(text->text, text->erased);
    } else if (const auto* latch = std::get_if<events::Latch>(&event.what)) {
        stopped_on_wire(event.at_us);
        latched(latch->reason);
    } else if (std::holds_alternative<events::Unlatch>(event.what)) {
        lifted();
    } else if (const auto* failure = std::get_if<events::PortFailed>(&event.what)) {
        port_failed(failure->what);
    }
}

void Monitor::wire_now(std::uint64_t now_us, int byte) {
    const int before = wire_ < 0 ? 0 : wire_;
    for (int bit = 0; bit < 8; bit++) {
        if (((before ^ byte) >> bit) & 1) {
            changed_us_[bit] = now_us;
            ever_changed_[bit] = true;
        }
    }
    wire_ = byte;
}

void Monitor::stopped_on_wire(std::uint64_t now_us) {
    // A failed device is given nothing, the all-stop neither.
    if (!failure_banner_.empty()) return;
    wire_now(now_us, lpt::ALL_STOP);
    held_back_ = data_ >= 0 && PrinterPort::held_when_latched(data_);
}

void Monitor::data_written(std::uint64_t now_us, int byte, bool held, int wire) {
    data_ = byte;
    // Held back by the machine (a latch, a stop key waiting), as the write says; latched, as the
    // monitor knows it itself.
    held = held || (latched_ && PrinterPort::held_when_latched(byte));
    held_back_ = held;
    if (wire >= 0)
        wire_now(now_us, wire);
    else if (!held)
        wire_now(now_us, byte);
    if (manual() && byte != lpt::ALL_STOP) manual_data_ = byte;
    char h[8];
    tell(std::string(hex(h, sizeof h, byte)) + " " + (held ? "held back: " : "") + command_sentence(byte));
}

void Monitor::status_read(std::uint64_t now_us, int status) {
    // The sign is tested first because a negative number has its high bits set and could pass for
    // an arrival.
    const bool was = status_ >= 0 && (status_ & lpt::ARRIVED);
    const bool is = (status & lpt::ARRIVED) != 0;
    // The first read has nothing to differ from, so it leaves no mark on the lamp even when the
    // bit is set.
    if (status_ >= 0 && was != is) {
        changed_us_[ARRIVED_MARK] = now_us;
        ever_changed_[ARRIVED_MARK] = true;
    }
    // A first read with the bit set is still told as an arrival; a first read with it clear tells
    // nothing.
    if (was != is && (status_ >= 0 || is)) {
        char h[8];
        hex(h, sizeof h, status);
        if (is) {
            // The station is kept from the moment of arrival, because by the time the bit clears
            // the data register may already name the next one.
            arrived_at_ = data_ < 0 ? 0 : data_ & lpt::STATION;
            tell(std::string(h) + " arrived at " + std::to_string(arrived_at_));
        } else {
            tell(std::string(h) + " left " + std::to_string(arrived_at_ < 0 ? 0 : arrived_at_));
        }
    }
    status_ = status;
}

void Monitor::text_shown(const std::string& text, bool erased) {
    if (!screens_) return;
    const bool before = screens_->manual();
    screens_->text(text.c_str(), erased);
    if (screens_->manual() && !before) manual_data_ = 0;
}

void Monitor::latched(const std::string& reason) {
    latched_ = true;
    latch_banner_ = {"TRAIN STOPPED"};
    for (const std::string& l : fold_words(reason, COLUMNS)) latch_banner_.push_back(l);
    // How to go on, in the program's keys: the words of the banner over its screen, folded anew.
    std::string after;
    if (screens_)
        for (const std::string& line : screens_->after_latch()) after += (after.empty() ? "" : " ") + line;
    for (const std::string& l : fold_words(after, COLUMNS)) latch_banner_.push_back(l);
}

void Monitor::lifted() {
    latched_ = false;
    latch_banner_.clear();
}

void Monitor::port_failed(const std::string& what) {
    failure_banner_ = {"PORT DEVICE FAILED"};
    for (const std::string& l : fold_words(what, COLUMNS)) failure_banner_.push_back(l);
    for (const std::string& l : fold_words(
             "The train gets nothing from now on. Mend the connection and start VELKOR again.", COLUMNS))
        failure_banner_.push_back(l);
}

std::uint64_t Monitor::refresh(std::uint64_t now_us) {
    now_us_ = now_us;
    Shown s;
    s.data = data_;
    s.wire = wire_;
    s.held_back = held_back_;
    s.hand = hand_ != nullptr && sim_ != nullptr;
    s.status = status_;
    std::optional<TrainView> view;
    if (sim_) {
        // The simulated layout's arrival bit as it is, whether or not the program reads it (manual
        // control never does: a train sent round has left the station it arrived at).
        view = sim_->view(now_us);
        s.status = view->arrived ? lpt::ARRIVED : 0;
    }
    for (int i = 0; i < 9; i++)
        if (ever_changed_[i] && now_us - changed_us_[i] < MARK_US) s.marked |= 1u << i;
    s.banner = failure_banner_.empty() ? latch_banner_ : failure_banner_;
    if (screens_) s.keys = screens_->keys(manual() ? manual_data_ : data_);
    // The window's own key, the same on every screen: it latches the port, as the STOP button does.
    s.keys.push_back("Pause  emergency stop, any screen");
    s.events.assign(events_.begin(), events_.end());
    if (view) {
        const TrainView& v = *view;
        s.layout = true;
        s.train_x = static_cast<int>(std::lround(layout_x(v.x) * 4));
        s.train_y = static_cast<int>(std::lround(layout_y(v.y) * 4));
        s.target = v.target;
        s.tenths_left = v.travelling ? static_cast<int>(std::ceil(v.seconds_left * 10)) : -1;
        s.held = v.held;
        s.there = v.there;
        s.nowhere = v.nowhere;
        s.round = v.round;
        s.left = v.left;
        s.slow = v.slow;
        s.at_end = v.at_end;
        s.last_station = v.last_station;
    }
    if (device_) s.device = device_->panel(now_us);
    if (!(s == shown_)) {
        shown_ = std::move(s);
        generation_++;
    }
    return generation_;
}

std::optional<std::uint64_t> Monitor::next_change_us(std::uint64_t now_us) const {
    // The train on its way, or running round, moves all the time.
    if (shown_.layout && (shown_.tenths_left >= 0 || (shown_.round && !shown_.at_end))) return now_us;
    // A lamp's ring comes off a second after it changed.
    std::optional<std::uint64_t> next;
    for (int i = 0; i < 9; i++) {
        // The same limit as in refresh(), where the ring shows while less than MARK_US has passed:
        // at `off` exactly it is gone. The earliest such moment wins, and with no ring showing the
        // answer is empty.
        const std::uint64_t off = changed_us_[i] + MARK_US;
        if (ever_changed_[i] && now_us < off && (!next || off < *next)) next = off;
    }
    return next;
}

void Monitor::render(std::uint32_t* rgb, int scale) const {
    Canvas c(rgb, WIDTH, SCREEN_H, scale);
    const Shown& s = shown_;
    c.fill(0, 0, WIDTH, SCREEN_H, BACKGROUND);
    c.fill(0, 0, 1, SCREEN_H, DIM);

    // The data register as the train gets it: the flags with their names, the station bits with
    // their values.
    const int data = s.wire < 0 ? 0 : s.wire;
    c.text(8, 4, "DATA 0x378", HEADING);
    const Box& stop = STOP_BUTTON;
    c.fill(stop.x, stop.y, stop.w, stop.h, Monitor::STOP_RED);
    c.text(stop.x + (stop.w - 4 * GLYPH) / 2, stop.y + (stop.h - GLYPH) / 2, "STOP", MARK);
    const struct {
        int bit;
        const char* label;
    } flags[] = {{7, "bit 7"}, {6, "run"}, {5, "left"}, {4, "slow"}};
    for (const auto& flag : flags) {
        const Point at = data_lamp(flag.bit);
        c.text(at.x + 10, at.y - 4, flag.label, TEXT);
    }
    for (int bit = 0; bit < 4; bit++) {
        const Point at = data_lamp(bit);
        c.text(at.x - 4, at.y - 16, std::to_string(1 << bit), DIM);
    }
    for (int bit = 0; bit < 8; bit++) {
        const Point at = data_lamp(bit);
        lamp(c, at.x, at.y, (data >> bit) & 1, (s.marked >> bit) & 1, Monitor::DATA_ON, Monitor::DATA_OFF);
    }
    c.text(92, STATION_Y - 4, "= station " + std::to_string(data & lpt::STATION), TEXT);
    char h[8];
    std::vector<std::string> words =
        s.wire < 0 ? std::vector<std::string>{"-"}
                   : wrapped(std::string(hex(h, sizeof h, data)) + " " + command_sentence(data), COLUMNS, 5);
    if (s.held_back)
        words = {words[0], "the program's " + std::string(hex(h, sizeof h, s.data)) + ": held back"};
    for (std::size_t i = 0; i < words.size() && i < 2; i++)
        c.text(8, WORDS_Y + static_cast<int>(i) * ROW, words[i], i == 1 && s.held_back ? HEADING : TEXT);

    // The status register's arrival bit.
    c.text(8, STATUS_HEADING_Y, "STATUS 0x379", HEADING);
    const bool arrived = s.status >= 0 && (s.status & lpt::ARRIVED);
    lamp(c, ARRIVED_LAMP.x, ARRIVED_LAMP.y, arrived, (s.marked >> ARRIVED_MARK) & 1, Monitor::STATUS_ON,
         Monitor::STATUS_OFF);
    c.text(ARRIVED_LAMP.x + 10, ARRIVED_LAMP.y - 4, "arrived (bit 3)", TEXT);
    if (s.hand) c.text(152, ARRIVED_LAMP.y - 4, "click: set it", DIM);

    // Below: the banner, the keys and the events, as far as the layout leaves room.
    int y = BANNER_Y;
    if (!s.banner.empty()) {
        const int h_px = static_cast<int>(s.banner.size()) * ROW + 6;
        c.fill(4, y, WIDTH - 8, h_px, Monitor::BANNER);
        for (std::size_t i = 0; i < s.banner.size(); i++)
            c.text(8, y + 3 + static_cast<int>(i) * ROW, s.banner[i], i == 0 ? BANNER_HEADING : MARK);
        y += h_px + 4;
    }
    const int device_y =
        s.device ? SCREEN_H - 8 - (static_cast<int>(s.device->lines.size()) + 1) * ROW - 4 : 0;
    const int bottom = s.layout ? LAYOUT_HEADING_Y - 4 : s.device ? device_y - 4 : SCREEN_H - 4;
    c.text(8, y, "KEYS", HEADING);
    y += 12;
    for (const std::string& k : s.keys) {
        if (y + ROW > bottom) break;
        c.text(8, y, k, TEXT);
        y += ROW;
    }
    y += 4;
    c.text(8, y, "ON THE WIRE", HEADING);
    y += 12;
    // The newest events that fit, the newest last.
    std::vector<std::string> lines;
    for (const std::string& e : s.events)
        for (const std::string& l : wrapped(e, COLUMNS, 5)) lines.push_back(l);
    const int room = std::max(0, (bottom - y) / ROW);
    const std::size_t first = lines.size() > static_cast<std::size_t>(room) ? lines.size() - room : 0;
    for (std::size_t i = first; i < lines.size(); i++) {
        c.text(8, y, lines[i], TEXT);
        y += ROW;
    }

    if (s.device && !s.layout) {
        // The device's own state, its heading in the banner's colour when it stops the train.
        y = device_y;
        c.fill(4, y - 2, WIDTH - 8, 1, DIM);
        y += 4;
        c.text(8, y, s.device->heading, s.device->alarm ? BANNER_HEADING : HEADING);
        y += 12;
        for (const std::string& l : s.device->lines) {
            c.text(8, y, l, TEXT);
            y += ROW;
        }
    }
    if (!s.layout) return;
    c.text(8, LAYOUT_HEADING_Y, "LAYOUT", HEADING);
    for (const SimLayout::Segment& seg : layout_.segments)
        c.line(layout_x(seg.x1), layout_y(seg.y1), layout_x(seg.x2), layout_y(seg.y2), 1.5, TRACK);
    for (std::size_t i = 0; i < layout_.stations.size(); i++) {
        if (!layout_.stations[i].present) continue;
        const auto [x, y0] = station_point(layout_.stations[i]);
        const bool target = static_cast<int>(i) == s.target;
        c.disc(layout_x(x), layout_y(y0), target ? 3.0 : 2.0, target ? TARGET : STATION);
        if (target) c.ring(layout_x(x), layout_y(y0), 4.5, 5.5, TARGET);
        const Point label = station_label(i);
        c.text(label.x, label.y, std::to_string(i), target ? TARGET : STATION);
    }
    c.disc(s.train_x / 4.0, s.train_y / 4.0, 3.5, Monitor::TRAIN);

    std::string line;
    char buf[48];
    if (s.tenths_left >= 0) {
        std::snprintf(buf, sizeof buf, "to %d, %d.%d s to go", s.target, s.tenths_left / 10,
                      s.tenths_left % 10);
        line = buf;
    } else if (s.held) {
        line = "held on the way to " + std::to_string(s.target);
    } else if (s.at_end) {
        line = "at the end of the track";
    } else if (s.round) {
        // Within the panel's width, the longest: "round to the right, slow, last 14".
        line = std::string("round to the ") + (s.left ? "left" : "right") + (s.slow ? ", slow" : ", fast");
        if (s.last_station >= 0) line += ", last " + std::to_string(s.last_station);
    } else if (s.there) {
        line = "standing at " + std::to_string(s.target);
    } else if (s.target >= static_cast<int>(layout_.stations.size()) ||
               (s.target >= 0 && !layout_.stations[static_cast<std::size_t>(s.target)].present)) {
        line = "standing";
    } else if (s.target >= 0) {
        line = "standing, sent to " + std::to_string(s.target);
    } else {
        // Before any command the train stands at station 0, or where the track starts when the
        // layout has none.
        line = layout_.stations.empty() || layout_.stations[0].present ? "standing at 0" : "standing";
    }
    c.text(8, TRAIN_TEXT_Y, line, TEXT);
}

bool Monitor::click(int x, int y) {
    const Box& stop = STOP_BUTTON;
    if (x >= stop.x && x < stop.x + stop.w && y >= stop.y && y < stop.y + stop.h) return true;
    if (!hand_ || !sim_) return false;
    // The lamp and its label.
    const Point at = ARRIVED_LAMP;
    const bool on_lamp = std::hypot(x - at.x, y - at.y) <= LAMP_RADIUS + 3;
    const bool on_label = x >= at.x && x < at.x + 9 + 15 * GLYPH && y >= at.y - 6 && y <= at.y + 6;
    if (!on_lamp && !on_label) return false;
    hand_->set_sensor(!sim_->hand_sensor());
    changed_us_[ARRIVED_MARK] = now_us_;
    ever_changed_[ARRIVED_MARK] = true;
    return false;
}

}  // namespace pc
