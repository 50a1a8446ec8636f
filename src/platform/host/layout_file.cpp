// The layout file: read line by line into whole numbers, then checked as a whole (the stations on
// their segments, the segments joined into one track) before anything of it is handed on.
#include "platform/host/layout_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <vector>

namespace pc {

namespace {

constexpr int WIDTH = 640, HEIGHT = 480;
constexpr int TICK = 3;  // design units between a tick's start and its track

struct Segment {
    int x1, y1, x2, y2;
    int line;
};

struct Station {
    int number, x, y;
    int line;
};

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        at = text.find_first_not_of(" \t\r\f\v", at);
        if (at == std::string::npos) return words;
        const std::size_t end = std::min(text.find_first_of(" \t\r\f\v", at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
}

// A word of the file as a message shows it: a byte that is not printable as \xNN, so that what
// the file holds never works the terminal, and a long word cut short.
std::string shown(const std::string& word) {
    constexpr std::size_t LONGEST = 40;
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < word.size() && i < LONGEST; i++) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return word.size() > LONGEST ? out + "..." : out;
}

std::string quoted(const std::string& word) {
    return "'" + shown(word) + "'";
}

std::string point(int x, int y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// An end of `s`, a point, lies on `t`.
bool lies_on(int x, int y, const Segment& t) {
    const long long cross =
        static_cast<long long>(t.x2 - t.x1) * (y - t.y1) - static_cast<long long>(t.y2 - t.y1) * (x - t.x1);
    return cross == 0 && x >= std::min(t.x1, t.x2) && x <= std::max(t.x1, t.x2) &&
           y >= std::min(t.y1, t.y2) && y <= std::max(t.y1, t.y2);
}

bool joined(const Segment& s, const Segment& t) {
    return lies_on(s.x1, s.y1, t) || lies_on(s.x2, s.y2, t) || lies_on(t.x1, t.y1, s) ||
           lies_on(t.x2, t.y2, s);
}

class Reader {
public:
    explicit Reader(const std::string& name) : name_(name) {}

    bool read(const std::string& text, SimLayout& layout, std::string& error) {
        // A byte-order mark, which some editors put first and nobody sees, is no item.
        const std::string mark = "\xef\xbb\xbf";
        std::size_t at = text.compare(0, mark.size(), mark) == 0 ? mark.size() : 0;
        int number = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            number++;
            const std::size_t hash = line.find('#');
            if (hash != std::string::npos) line.resize(hash);
            if (!item(words_of(line), number)) return fail(error);
        }
        if (segments_.empty()) {
            why_ = "no segment: give the track as lines 'segment X1 Y1 X2 Y2'";
            return fail(error, 0);
        }
        if (!one_track() || !stations_on_track(layout)) return fail(error);
        return true;
    }

private:
    bool fail(std::string& error, int line = -1) {
        if (line < 0) line = line_;
        error = "velkor: layout '" + name_ + "'" + (line > 0 ? " line " + std::to_string(line) : "") + ": " +
                why_;
        return false;
    }
    bool wrong(int line, std::string why) {
        line_ = line;
        why_ = std::move(why);
        return false;
    }

    // A whole number, written in digits with an optional minus sign: a point's coordinate, or a
    // station's number when `station` is set.
    bool whole(const std::string& word, int line, int& value, bool station = false) {
        const char* first = word.c_str();
        const char* last = first + word.size();
        const auto [stop, ec] = std::from_chars(first, last, value);
        if (ec == std::errc{} && stop == last) return true;
        if (ec == std::errc::result_out_of_range && stop == last && station)
            return wrong(line, "station " + shown(word) + ": the stations are numbered 0 to " +
                                   std::to_string(LAYOUT_STATIONS - 1));
        if (ec == std::errc::result_out_of_range && stop == last)
            return wrong(line, "the number " + shown(word) + " is outside the screen: x runs from 0 to " +
                                   std::to_string(WIDTH - 1) + ", y from 0 to " + std::to_string(HEIGHT - 1));
        return wrong(line, quoted(word) + " is not a whole number");
    }

    bool on_screen(int x, int y, int line) {
        if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT) return true;
        return wrong(line, "the point " + point(x, y) + " is outside the screen: x runs from 0 to " +
                               std::to_string(WIDTH - 1) + ", y from 0 to " + std::to_string(HEIGHT - 1));
    }

    bool item(const std::vector<std::string>& words, int line) {
        if (words.empty()) return true;
        if (words[0] == "segment") {
            if (words.size() != 5)
                return wrong(line,
                             "a segment is four whole numbers, its ends: segment X1 Y1 X2 Y2, as in "
                             "segment 50 25 375 25");
            Segment s{0, 0, 0, 0, line};
            if (!whole(words[1], line, s.x1) || !whole(words[2], line, s.y1) ||
                !whole(words[3], line, s.x2) || !whole(words[4], line, s.y2))
                return false;
            if (!on_screen(s.x1, s.y1, line) || !on_screen(s.x2, s.y2, line)) return false;
            if (s.x1 == s.x2 && s.y1 == s.y2) return wrong(line, "the segment's two ends are the same point");
            if (segments_.size() == LAYOUT_SEGMENTS)
                return wrong(line, "a segment more than the " + std::to_string(LAYOUT_SEGMENTS) +
                                       " a layout can have");
            segments_.push_back(s);
            return true;
        }
        if (words[0] == "station") {
            if (words.size() != 4)
                return wrong(line,
                             "a station is its number and its point on the track: station N X Y, as "
                             "in station 1 112 250");
            Station st{0, 0, 0, line};
            if (!whole(words[1], line, st.number, true) || !whole(words[2], line, st.x) ||
                !whole(words[3], line, st.y))
                return false;
            if (st.number < 0 || st.number >= LAYOUT_STATIONS)
                return wrong(line, "station " + std::to_string(st.number) +
                                       ": the stations are numbered 0 to " +
                                       std::to_string(LAYOUT_STATIONS - 1));
            for (const Station& before : stations_)
                if (before.number == st.number)
                    return wrong(line, "station " + std::to_string(st.number) + " again: it is on line " +
                                           std::to_string(before.line) + " already");
            if (!on_screen(st.x, st.y, line)) return false;
            stations_.push_back(st);
            return true;
        }
        return wrong(line, quoted(words[0]) +
                               " is not an item of a layout: write segment X1 Y1 X2 Y2 or station N X Y");
    }

    // Every segment joined to the first, through the others.
    bool one_track() {
        std::vector<bool> reached(segments_.size(), false);
        std::vector<std::size_t> todo{0};
        reached[0] = true;
        while (!todo.empty()) {
            const std::size_t i = todo.back();
            todo.pop_back();
            for (std::size_t j = 0; j < segments_.size(); j++)
                if (!reached[j] && joined(segments_[i], segments_[j])) reached[j] = true, todo.push_back(j);
        }
        for (std::size_t j = 0; j < segments_.size(); j++) {
            if (reached[j]) continue;
            const Segment& s = segments_[j];
            return wrong(s.line, "the segment from " + point(s.x1, s.y1) + " to " + point(s.x2, s.y2) +
                                     " does not join the track of line " + std::to_string(segments_[0].line) +
                                     ": an end of a segment must lie on another");
        }
        return true;
    }

    // Each station on a horizontal or vertical segment (the first such in the file), with its tick.
    bool stations_on_track(SimLayout& layout) {
        SimLayout out;
        for (const Segment& s : segments_)
            out.segments.push_back({static_cast<double>(s.x1), static_cast<double>(s.y1),
                                    static_cast<double>(s.x2), static_cast<double>(s.y2)});
        out.stations.assign(LAYOUT_STATIONS, SimLayout::Station{0, 0, false, false});
        for (const Station& st : stations_) {
            const Segment* on = nullptr;
            for (const Segment& s : segments_)
                if ((s.x1 == s.x2 || s.y1 == s.y2) && lies_on(st.x, st.y, s)) {
                    on = &s;
                    break;
                }
            const std::string named = "station " + std::to_string(st.number) + " at " + point(st.x, st.y);
            if (on == nullptr) return wrong(st.line, named + " lies on no horizontal or vertical segment");
            const bool horizontal = on->y1 == on->y2;
            const int x = horizontal ? st.x : st.x - TICK;
            const int y = horizontal ? st.y + TICK : st.y;
            if (x < 0 || y >= HEIGHT)
                return wrong(st.line, named + " is too near the edge of the screen for its tick");
            out.stations[static_cast<std::size_t>(st.number)] = {static_cast<double>(x),
                                                                 static_cast<double>(y), horizontal, true};
        }
        layout = std::move(out);
        return true;
    }

    std::string name_;
    std::vector<Segment> segments_;
    std::vector<Station> stations_;
    int line_ = 0;
    std::string why_;
};

}  // namespace

bool parse_layout(const std::string& text, const std::string& name, SimLayout& layout, std::string& error) {
    return Reader(name).read(text, layout, error);
}

bool read_layout_file(const std::string& path, SimLayout& layout, std::string& error) {
    struct stat st {};
    const char* why = nullptr;
    if (stat(path.c_str(), &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    std::string text;
    if (why == nullptr) {
        std::ifstream in(path, std::ios::binary);
        char buffer[65536];
        while (in && text.size() <= LAYOUT_MAX_BYTES) {
            in.read(buffer, sizeof buffer);
            text.append(buffer, static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad() || (!in && !in.eof()))
            why = std::strerror(errno);
        else if (text.size() > LAYOUT_MAX_BYTES)
            why = "it goes on past 1 MB: a layout file is a short text; is it the right file?";
    }
    if (why != nullptr) {
        error = "velkor: layout '" + path + "': cannot read it (" + why + ")";
        return false;
    }
    return parse_layout(text, path, layout, error);
}

}  // namespace pc
