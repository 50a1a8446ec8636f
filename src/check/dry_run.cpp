// The dry run: a headless run of each timetable with a watch on what it reads and sends, and the
// report, written as the run goes, in time and memory that grow with the file and no faster.
#include "check/dry_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/core/files.h"
#include "platform/core/port_words.h"
#include "platform/core/watch.h"
#include "platform/devices/sim_device.h"
#include "platform/lpt.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "typed_name.h"

namespace pc {

namespace {

constexpr int STEP_KEY = 'c';
// The steps listed one by one; a file that runs to more (a file that is no timetable, most likely)
// has the rest counted. A run of the same step again and again is listed once, with its count.
constexpr std::size_t LISTED_STEPS = 100000;
// The lines a warning that recurs names besides its first.
constexpr std::size_t LINES_NAMED = 4;
// How far a check goes. A timetable of any use stays far below each (a run of months): a file that
// reaches one is checked up to there, and the rest is said not to be, so that no file, whatever it
// holds, keeps the check busy for long.
constexpr long long MOST_STEPS = 5000000;
constexpr long long MOST_MISREAD_IN_A_ROW = 100000;
constexpr long long MOST_COUNTDOWN_S = 10000000;

// The fields of a record as the templates read them.
bool is_char_field(const FieldRead& r) {
    return std::strcmp(r.format, "%c,") == 0;
}
bool is_wait_field(const FieldRead& r) {
    return std::strcmp(r.format, "%d,") == 0;
}
bool is_station_field(const FieldRead& r) {
    return std::strcmp(r.format, "%d\n") == 0;
}

bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_text(int c) {
    return (c >= 32 && c < 127) || is_blank(c);
}

// A character of the file as the report shows it.
std::string shown(int c) {
    switch (c) {
        case ' ':
            return "' '";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    if (c < 32 || c > 126) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c & 0xff);
        return buf;
    }
    return std::string(1, static_cast<char>(c));
}

std::string seconds(std::uint64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%03llu s", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return buf;
}

std::string hex(int byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", byte & 0xff);
    return buf;
}

std::string plural(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The file's bytes and the line of an offset in it. The offsets asked for move on with the run, so
// the line is counted from the last one asked for, not from the start.
class Text {
public:
    explicit Text(std::string bytes) : bytes_(std::move(bytes)) {}

    long size() const { return static_cast<long>(bytes_.size()); }
    // The byte at `at`, or -1 past the end.
    int at(long i) const {
        return i >= 0 && i < size() ? static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]) : -1;
    }
    bool starts_with(const char* prefix) const { return bytes_.rfind(prefix, 0) == 0; }

    int line_of(long offset) {
        offset = std::clamp(offset, 0L, size());
        const auto from = bytes_.begin() + std::min(offset, cursor_);
        const auto to = bytes_.begin() + std::max(offset, cursor_);
        const auto lines = static_cast<int>(std::count(from, to, '\n'));
        cursor_line_ += offset >= cursor_ ? lines : -lines;
        cursor_ = offset;
        return cursor_line_;
    }

    // The line holding `offset`, without its line end, as the report quotes it.
    std::string line_at(long offset) const {
        offset = std::clamp(offset, 0L, size());
        long start = offset, end = offset;
        while (start > 0 && bytes_[static_cast<std::size_t>(start - 1)] != '\n') start--;
        while (end < size() && bytes_[static_cast<std::size_t>(end)] != '\n' &&
               bytes_[static_cast<std::size_t>(end)] != '\r')
            end++;
        std::string quoted;
        for (long i = start; i < end && quoted.size() < 40; i++) {
            const int c = at(i);
            quoted += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : shown(c);
        }
        if (end - start > 40) quoted += "...";
        return "'" + quoted + "'";
    }

private:
    std::string bytes_;
    long cursor_ = 0;
    int cursor_line_ = 1;
};

// A step as the run made it: the reads of its record, its command, how its wait ended.
struct Step {
    std::vector<FieldRead> reads;
    std::uint64_t start_ms = 0;
    int command = 0;
    std::optional<std::uint64_t> arrival_ms;
    int ticks = 0;            // the countdown's seconds
    bool stepped_on = false;  // the sensor could never report: the dry run pressed 'c'
};

// How the run ended: with the end record read (or the end of the file read in its place), or with
// a speed 'k', which reads no end record.
struct RunEnd {
    std::optional<FieldRead> end_read;
    long last_read_end = 0;
    std::uint64_t at_ms = 0;
    std::string stopped;  // why the check stopped the run before its end, or empty
};

// Says on standard error how far a long check has come, once it has taken longer than a second.
class Progress {
public:
    Progress(std::string path, long size, std::FILE* err, std::chrono::milliseconds after)
        : path_(std::move(path)),
          size_(std::max(size, 1L)),
          err_(err),
          after_(after),
          start_(std::chrono::steady_clock::now()),
          next_(start_ + after),
          overwrite_(err && isatty(fileno(err)) == 1) {}

    // The run has read up to `offset`, begun `steps` steps and come to `run_ms` of its time; looks
    // at the clock now and then.
    void at(long offset, std::size_t steps, std::uint64_t run_ms) {
        if (++calls_ % 1024 != 0 && after_.count() > 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < next_ || !err_) return;
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
        std::fprintf(err_,
                     "%svelkor: --check %s: %ld %% of the file read, %zu steps, %s into the run, %lld s%s",
                     overwrite_ ? "\r" : "", path_.c_str(),
                     static_cast<long>(100.0 * static_cast<double>(offset) / static_cast<double>(size_)),
                     steps, seconds(run_ms).c_str(), static_cast<long long>(spent), overwrite_ ? "" : "\n");
        std::fflush(err_);
        shown_ = true;
        // On a terminal the line is written over every second; in a log, every ten.
        next_ = now + (overwrite_ ? std::chrono::seconds(1) : std::chrono::seconds(10));
    }

    void done() {
        if (shown_ && overwrite_) std::fputc('\n', err_);
    }

private:
    std::string path_;
    long size_;
    std::FILE* err_;
    std::chrono::milliseconds after_;
    std::chrono::steady_clock::time_point start_, next_;
    bool overwrite_;
    bool shown_ = false;
    std::uint64_t calls_ = 0;
};

// Follows the run: which reads are the run's own (the progress panel moves the file back to its
// start and, once done, back to where the run stands), the command each record sends, and how its
// wait ends. Each step goes to `done` once the next command shows it over.
class RunWatch final : public Watch {
public:
    RunWatch(std::function<void(const Step&)> done, Progress& progress)
        : done_(std::move(done)), progress_(progress) {}

    void field_read(std::uint64_t now_us, const FieldRead& read) override {
        now_ms_ = now_us / 1000;
        if (ended_ || rereading_) return;
        pending_.push_back(read);
        end_.last_read_end = read.to;
        progress_.at(read.to, steps_, now_ms_);
    }

    void stream_moved(long from, long to) override {
        if (!rereading_) {
            rereading_ = true;
            run_at_ = from;
        } else if (to == run_at_ && run_at_ != 0) {
            // Back where the run stands (at 0 the run has read nothing and is over).
            rereading_ = false;
        }
    }

    void data_written(std::uint64_t now_us, int byte) override {
        if (ended_) return;
        if (current_) done_(*current_);
        current_.reset();
        if (steps_ >= static_cast<std::size_t>(MOST_STEPS))
            stop(now_us, "the check stops after " + std::to_string(MOST_STEPS) + " steps");
        if (misread_in_a_row_ >= MOST_MISREAD_IN_A_ROW)
            stop(now_us, "the check stops after " + std::to_string(MOST_MISREAD_IN_A_ROW) +
                             " steps in a row that the run misreads");
        const bool end_record =
            pending_.empty() || pending_.front().result == END_OF_FILE || pending_.front().value == 'k';
        if (end_record) {
            ended_ = true;
            end_.at_ms = now_us / 1000;
            if (!pending_.empty()) end_.end_read = pending_.front();
            return;
        }
        current_.emplace();
        current_->reads = std::move(pending_);
        pending_.clear();
        current_->start_ms = now_us / 1000;
        current_->command = byte;
        steps_++;
    }

    void status_read(std::uint64_t now_us, int status) override {
        if (ended_ || !current_ || current_->arrival_ms || current_->stepped_on) return;
        if (status & lpt::ARRIVED) current_->arrival_ms = now_us / 1000;
    }

    // The countdown's tick: a sound.
    void event(const Event& event) override {
        if (ended_ || !current_) return;
        const auto* sound = std::get_if<events::Sound>(&event.what);
        if (sound && sound->frequency != 0) {
            current_->ticks++;
            now_ms_ = event.at_us / 1000;
            progress_.at(end_.last_read_end, steps_, now_ms_);
            if (++countdown_s_ > MOST_COUNTDOWN_S) {
                done_(*current_);
                current_.reset();
                stop(now_ms_ * 1000, "the check stops once the run has counted down " +
                                         std::to_string(MOST_COUNTDOWN_S) + " s (" +
                                         std::to_string(MOST_COUNTDOWN_S / 86400) + " days)");
            }
        }
    }

    // The report's verdict on the step just done: misread or not.
    void misread(bool yes) { misread_in_a_row_ = yes ? misread_in_a_row_ + 1 : 0; }

    int stalled(std::uint64_t) override {
        if (ended_ || !current_ || current_->stepped_on) return -1;
        current_->stepped_on = true;
        return STEP_KEY;
    }

    bool ended() const { return ended_; }
    const RunEnd& end() const { return end_; }

private:
    [[noreturn]] void stop(std::uint64_t now_us, std::string why) {
        ended_ = true;
        end_.at_ms = now_us / 1000;
        end_.stopped = std::move(why);
        throw Shutdown{0};  // the machine ends the run there, the train stopped, its files closed
    }

    std::function<void(const Step&)> done_;
    Progress& progress_;
    std::vector<FieldRead> pending_;
    std::optional<Step> current_;
    std::size_t steps_ = 0;
    bool rereading_ = false;
    long run_at_ = 0;
    bool ended_ = false;
    long long misread_in_a_row_ = 0, countdown_s_ = 0;
    std::uint64_t now_ms_ = 0;
    RunEnd end_;
};

// The report of one file, taken step by step: the steps' lines, and the warnings, one for each
// cause. A record that the templates misread throws the records after it out of step until one
// reads as written again: those steps are one cause, said once where it starts, in the words of
// what most likely made it (a byte-order mark, a comment, semicolons, a line end, bytes that are
// not text), with what to write instead.
class Report {
public:
    // `layout`: the stations the run can reach are those it has.
    Report(std::string path, Text& text, const SimLayout& layout) : path_(std::move(path)), text_(text) {
        const TrackGraph graph(layout);
        for (int s = 0; s < graph.stations(); s++) {
            if (graph.station_node(s) < 0) continue;
            reachable_.push_back(s);
            stations_ += (stations_.empty() ? "" : ", ") + std::to_string(s);
        }
    }

    // Takes the step; true when the run misread its record.
    bool step(const Step& step) {
        const Record r = record_of(step);
        list(step, r);
        last_line_ = r.line;
        if (misread(r, open_.has_value())) {
            if (!open_) open_misread(r, *misread(r, false));
            open_->stepped_on = open_->stepped_on || step.stepped_on;
            return true;
        }
        close_misread(false);
        value_warnings(step, r);
        return false;
    }

    // Writes the report; returns the number of warnings.
    int write(const RunEnd& end, std::FILE* out) {
        if (!end.stopped.empty()) {
            close_misread(true);
            warn(last_line_,
                 end.stopped + ", at line " + std::to_string(last_line_) +
                     ": the rest of the file is not checked (a timetable of any use is far shorter)");
        } else {
            end_warnings(end);
        }
        flush_listing();
        std::fprintf(out, "%s\n", path_.c_str());
        std::vector<const Warning*> order;
        for (const Warning& w : warnings_) order.push_back(&w);
        std::stable_sort(order.begin(), order.end(),
                         [](const Warning* a, const Warning* b) { return a->line < b->line; });
        for (const Warning* w : order) {
            std::string also;
            if (w->count > 1) {
                also = " (also line";
                also += w->count > 2 ? "s " : " ";
                for (std::size_t i = 0; i < w->more.size(); i++)
                    also += (i ? ", " : "") + std::to_string(w->more[i]);
                if (w->count - 1 > static_cast<long long>(w->more.size()))
                    also += " and " + std::to_string(w->count - 1 - static_cast<long long>(w->more.size())) +
                            " more";
                also += ")";
            }
            std::fprintf(out, "%s:%d: warning: %s%s\n", path_.c_str(), w->line, w->text.c_str(),
                         also.c_str());
        }
        std::fwrite(listing_.data(), 1, listing_.size(), out);
        if (unlisted_ > 0)
            std::fprintf(out, "  ... %s not listed, to line %d\n",
                         plural(unlisted_, "more step", "more steps").c_str(), last_unlisted_line_);
        const std::uint64_t origin = steps_ ? first_ms_ : end.at_ms;
        std::fprintf(out, "  total %s, %s%s\n", seconds(end.at_ms - origin).c_str(),
                     plural(steps_, "step", "steps").c_str(),
                     warnings_.empty()
                         ? ""
                         : (", " + plural(static_cast<long long>(warnings_.size()), "warning", "warnings") +
                            " (above)")
                               .c_str());
        return static_cast<int>(warnings_.size());
    }

private:
    // A step's record as the run read it.
    struct Record {
        int line = 0;
        long from = 0;  // where its direction was read
        int direction = 0;
        const FieldRead* direction_read = nullptr;
        std::optional<FieldRead> speed_read, wait_read, station_read;
        bool speed_ok = false, wait_ok = false, station_ok = false;
        int speed = 0, wait = 0, station = 0;
    };
    // Steps the templates misread, from where a record first went wrong.
    struct Misread {
        long from = 0;
        int line = 0;
        bool stepped_on = false;
        std::string problem;  // what went wrong first, in words
        int byte = -1;        // the byte the reading went wrong at
        long byte_at = 0;
        bool at_end_of_file = false;
    };
    struct Warning {
        int line;
        std::string text;
        long long count = 1;
        std::vector<int> more;
    };

    Record record_of(const Step& step) {
        Record r;
        r.direction_read = &step.reads.front();
        r.direction = r.direction_read->value;
        r.from = r.direction_read->from;
        r.line = text_.line_of(r.from);
        for (std::size_t i = 1; i < step.reads.size(); i++) {
            const FieldRead& f = step.reads[i];
            if (is_char_field(f) && !r.speed_read)
                r.speed_read = f;
            else if (is_wait_field(f))
                r.wait_read = f;
            else if (is_station_field(f))
                r.station_read = f;
        }
        r.speed_ok = r.speed_read && r.speed_read->result >= 1;
        r.speed = r.speed_ok ? r.speed_read->value : r.direction;
        r.wait_ok = r.wait_read && r.wait_read->result == 1;
        r.wait = r.wait_ok ? r.wait_read->value : 0;
        r.station_ok = r.station_read && r.station_read->result == 1;
        if (r.station_ok) station_ = r.station_read->value;
        r.station = station_;  // a station that cannot be read keeps the one before it
        return r;
    }

    // Where a read's field begins: a number skips the blanks before it.
    long field_start(const FieldRead& f) const {
        long at = f.from;
        if (!is_char_field(f))
            while (at < text_.size() && is_blank(text_.at(at))) at++;
        return at;
    }
    // What stands after a character or a number where its comma belongs.
    std::string no_comma(const std::string& what, const FieldRead& f) const {
        const int next = text_.at(f.to);
        if (next == ' ' || next == '\t')
            return what + " is followed by " + shown(next) + ", not by its comma";
        if (next == '\r' || next == '\n') return what + " is followed by the line end, not by its comma";
        return what + " is not followed by its comma";
    }

    // What makes the templates misread the record, or nothing when it reads as written; with
    // `any`, only whether it is misread (an empty text).
    std::optional<std::string> misread(const Record& r, bool any) {
        if (any) {
            const bool well =
                r.direction_read->whole && is_text(r.direction) && !is_blank(r.direction) &&
                (!r.speed_read ||
                 (r.speed_read->whole && r.speed_ok && is_text(r.speed) && !is_blank(r.speed))) &&
                (!r.wait_read || (r.wait_ok && r.wait_read->whole)) && (!r.station_read || r.station_ok);
            if (well) return std::nullopt;
            return std::string();
        }
        const FieldRead& d = *r.direction_read;
        if (r.speed_read && r.speed_read->result == END_OF_FILE)
            return std::string("the file ends inside the record");
        if (is_blank(r.direction) || !is_text(r.direction))
            return "the record begins with " + shown(r.direction);
        if (!d.whole) return no_comma("the direction " + shown(r.direction), d);
        if (r.speed_read && !r.speed_read->whole)
            return no_comma("the speed " + shown(r.speed), *r.speed_read);
        if (r.speed_ok && (is_blank(r.speed) || !is_text(r.speed))) return "the speed is " + shown(r.speed);
        if (r.wait_read && !r.wait_ok) {
            if (r.wait_read->result == END_OF_FILE) return std::string("the file ends inside the record");
            const long at = field_start(*r.wait_read);
            return "the wait " + (at < text_.size() ? shown(text_.at(at)) : std::string("field")) +
                   " is not a number";
        }
        if (r.wait_read && !r.wait_read->whole)
            return no_comma("the wait " + std::to_string(r.wait), *r.wait_read);
        if (r.station_read && !r.station_ok) {
            if (r.station_read->result == END_OF_FILE) return std::string("the file ends inside the record");
            const long at = field_start(*r.station_read);
            return "the station " + (at < text_.size() ? shown(text_.at(at)) : std::string("field")) +
                   " is not a number";
        }
        return std::nullopt;
    }

    void open_misread(const Record& r, const std::string& problem) {
        open_ = Misread{};
        open_->from = r.from;
        open_->line = r.line;
        open_->problem = problem;
        // The first byte that is not what a record holds there.
        long at = r.from;
        const FieldRead* reads[] = {r.direction_read, r.speed_read ? &*r.speed_read : nullptr,
                                    r.wait_read ? &*r.wait_read : nullptr,
                                    r.station_read ? &*r.station_read : nullptr};
        for (const FieldRead* f : reads) {
            if (!f) break;
            at = f->whole || is_char_field(*f) ? f->to : field_start(*f);
            if (!f->whole || f->result < 1) break;
        }
        if (is_blank(r.direction) || !is_text(r.direction)) at = r.from;
        open_->byte_at = at;
        open_->byte = text_.at(at);
        open_->at_end_of_file = problem == "the file ends inside the record";
    }

    // The words of a misread, by what most likely made it. They name no line but the warning's own,
    // so that the same slip on many lines is one warning naming them all.
    void close_misread(bool run_ended_in_it, bool no_end_record = false) {
        if (!open_) return;
        const Misread m = *open_;
        open_.reset();
        std::string steps = "steps that were never written (listed below)";
        if (m.stepped_on) steps += ", one of which waits until c is pressed for an arrival that never comes";
        if (run_ended_in_it && no_end_record) steps += ", and the file ends without the end record k,";
        const int first = text_.at(m.from);
        // The line as it stands, without its blanks in front.
        long start = m.from;
        while (start > 0 && text_.at(start - 1) != '\n') start--;
        while (text_.at(start) == ' ' || text_.at(start) == '\t') start++;
        const int lead = text_.at(start), second = text_.at(start + 1);
        bool semicolons = false, commas = false;
        for (long i = start; i < text_.size() && text_.at(i) != '\n'; i++) {
            semicolons = semicolons || text_.at(i) == ';';
            commas = commas || text_.at(i) == ',';
        }
        std::string text;
        if (m.from == 0 && text_.starts_with("\xef\xbb\xbf")) {
            text =
                "the file begins with a byte-order mark (the bytes EF BB BF that an editor writes when it "
                "saves "
                "\"UTF-8 with BOM\"): the run takes them and the first record for " +
                steps + "; save the file as plain text without the mark (\"UTF-8\" or \"ANSI\")";
        } else if (lead == '#' || (lead == '/' && second == '/') || (lead == ';' && !commas)) {
            text = "the line is a comment (" + text_.line_at(m.from) +
                   "): a timetable has none, and the run takes its characters for " + steps +
                   "; delete the line (keep notes in a file of their own)";
        } else if (semicolons && !commas) {
            text =
                "the fields are separated by semicolons: the run needs commas, and takes the characters "
                "for " +
                steps + "; write commas, as in p,r,0,5";
        } else if (m.from == 0 && first == '\r') {
            text =
                "the file begins with an empty line, and the run takes its Windows line end (CR LF) for the "
                "first step's direction, and what follows for " +
                steps + "; delete the empty line, so that the first step is on line 1";
        } else if (m.from == 0 && first == '\n') {
            text =
                "the file begins with an empty line, and the run takes its line end for the first step's "
                "direction, and what follows for " +
                steps + "; delete the empty line, so that the first step is on line 1";
        } else if (m.from == 0 && is_blank(first)) {
            text = "the file begins with " + shown(first) +
                   ", which the run takes for the first step's direction, and what follows for " + steps +
                   "; delete the blanks before the first step";
        } else if (m.byte >= 0 && !is_text(m.byte)) {
            text = "the line holds bytes that are not text (" + shown(m.byte) +
                   " first): is it a timetable? The run takes them for " + steps +
                   "; a timetable is plain text, one step a line, as in p,r,0,5";
        } else if (first == ',' && text_.at(m.from - 1) >= '0' && text_.at(m.from - 1) <= '9') {
            text =
                "the record ends with a comma after its station: the run takes the comma and what follows "
                "for " +
                steps + "; end each record with its station, as in p,r,0,5";
        } else if (m.byte == '\r') {
            text = m.problem +
                   ": a Windows line end (CR LF) cuts the record, and the run takes what follows for " +
                   steps + "; write the whole record on one line, as in p,r,0,5";
        } else if (m.at_end_of_file) {
            text = "the file ends inside the record " + text_.line_at(m.from) +
                   ": the run takes what is there and ends as at k,; complete the record and end the file "
                   "with k,";
        } else {
            text = m.problem + ": the run takes the record and what follows it for " + steps +
                   ", until a record reads as written again; write each step as direction,speed,wait,station "
                   "without blanks, as in p,r,0,5 or s,s,10,5";
        }
        warn(m.line, std::move(text));
    }

    void value_warnings(const Step& step, const Record& r) {
        const int direction = r.direction;
        if (direction != 'p' && direction != 'l' && direction != 's') {
            warn(r.line,
                 "the direction " + shown(direction) +
                     " is not p, l, s or k: the train runs to the right; write p (right), l (left) or s "
                     "(stand)");
        }
        if (r.speed_ok && r.speed == 'k') {
            speed_end_line_ = r.line;
        } else if (r.speed_ok && r.speed != 'p' && r.speed != 'r' && !(direction == 's' && r.speed == 's')) {
            warn(r.line, "the speed " + shown(r.speed) +
                             " is not p or r: it counts as fast; write p (slow) or r (fast)");
        }
        bool stepped_said = false;
        if (r.station_ok && (r.station < 0 || r.station > 14)) {
            std::string text = "station " + std::to_string(r.station) + " is outside 0..14: the step sends " +
                               hex(step.command) + " (" + command_words(step.command) + ")";
            text += step.stepped_on ? ", whose arrival never comes, so the run waits until c is pressed"
                                    : " instead";
            warn(text_.line_of(field_start(*r.station_read)), text + "; use a station from 0 to 14");
            text_.line_of(r.from);
            stepped_said = step.stepped_on;
        } else if (r.station_ok &&
                   std::find(reachable_.begin(), reachable_.end(), r.station) == reachable_.end()) {
            std::string text = "station " + std::to_string(r.station) + " is not on the layout";
            if (step.stepped_on)
                text += ": the run waits for its arrival, which never comes, until c is pressed";
            warn(text_.line_of(field_start(*r.station_read)),
                 text + "; use one of its stations: " + (stations_.empty() ? "it has none" : stations_));
            stepped_said = step.stepped_on;
        }
        if (direction == 's' && r.wait <= 0) {
            std::string text = "a stop with a wait of " + std::to_string(r.wait) +
                               ": the step waits for the arrival sensor while the train stands";
            if (step.stepped_on && !stepped_said)
                text += ", which never reports, so the run waits until c is pressed";
            warn(r.line, text + "; give the seconds to stand, as in s,s,10,5");
            stepped_said = stepped_said || step.stepped_on;
        }
        if (step.stepped_on && !stepped_said)
            warn(r.line, "the arrival sensor can never report here: the run would wait until c is pressed");
    }

    void end_warnings(const RunEnd& end) {
        const std::optional<FieldRead>& read = end.end_read;
        const bool no_end_record = read && read->result == END_OF_FILE;
        if (no_end_record) {
            if (open_) {
                close_misread(true, true);
                return;
            }
            // On the last line that holds anything.
            long last = text_.size();
            while (last > 0 && is_blank(text_.at(last - 1))) last--;
            warn(text_.line_of(std::max(last - 1, 0L)),
                 "the file ends without the end record k,: the run ends after the last step as it would at "
                 "k,; "
                 "write k, on a line of its own after the last step");
            return;
        }
        // Whatever follows the run's last read is never read.
        const long after = read ? read->to : end.last_read_end;
        long first = after;
        while (first < text_.size() && is_blank(text_.at(first))) first++;
        const long left = text_.size() - after;
        const bool stray = first < text_.size();
        if (open_) {
            close_misread(true);  // the bytes left are the misread's too
            return;
        }
        if (speed_end_line_ > 0) {
            warn(speed_end_line_,
                 "the speed k ends the run after this step" +
                     (stray ? ": the " + plural(left, "byte", "bytes") + " after it are never read"
                            : std::string()) +
                     "; write p (slow) or r (fast), and end the timetable with k, on a line of its own");
            return;
        }
        if (stray) {
            const int k_line = read ? text_.line_of(read->from) : 0;
            warn(text_.line_of(first),
                 plural(left, "byte", "bytes") + " after the end record (line " + std::to_string(k_line) +
                     ") are never read: the run ends at k,; delete them, or move k, after "
                     "the last step");
        }
    }

    void warn(int line, std::string text) {
        const auto found = index_.find(text);
        if (found != index_.end()) {
            Warning& w = warnings_[found->second];
            w.count++;
            if (w.more.size() < LINES_NAMED) w.more.push_back(line);
            return;
        }
        index_.emplace(text, warnings_.size());
        warnings_.push_back({line, std::move(text), 1, {}});
    }

    // The step's line in the listing; the same step again and again is listed once with its count.
    void list(const Step& step, const Record& r) {
        if (steps_ == 0) first_ms_ = step.start_ms;
        steps_++;
        // What makes a step the same as the one before: its record as read, its command, how it
        // ends (an arrival's time aside).
        const Kind kind = {r.direction,
                           r.speed_ok ? r.speed : -1,
                           r.wait_ok ? r.wait : NOT_READ,
                           r.station_read && r.station_ok ? r.station : NOT_READ,
                           step.command,
                           step.stepped_on   ? -2
                           : step.arrival_ms ? -1
                                             : step.ticks};
        if (same_ > 0 && kind == same_kind_) {
            same_++;
            same_line_ = r.line;
            same_ms_ = step.start_ms;
            return;
        }
        flush_listing();
        if (listed_ >= LISTED_STEPS) {
            unlisted_++;
            last_unlisted_line_ = r.line;
            return;
        }
        const std::string record = shown(r.direction) + "," + (r.speed_ok ? shown(r.speed) : std::string()) +
                                   "," + (r.wait_ok ? std::to_string(r.wait) : "?") + "," +
                                   (r.station_read && r.station_ok ? std::to_string(r.station) : "?");
        std::string how;
        if (step.stepped_on)
            how = "never arrives (stepped on)";
        else if (step.arrival_ms)
            how = "arrival after " + seconds(*step.arrival_ms - step.start_ms);
        else if (step.ticks > 0)
            how = "countdown of " + std::to_string(step.ticks) + " s";
        else
            how = "ended by the run";
        char line[240];
        std::snprintf(line, sizeof line, "  %10s  line %-4d %-14s %s %-20s %s\n",
                      seconds(step.start_ms - first_ms_).c_str(), r.line, record.c_str(),
                      hex(step.command).c_str(), command_words(step.command).c_str(), how.c_str());
        listing_ += line;
        listed_++;
        same_ = 1;
        same_kind_ = kind;
    }

    void flush_listing() {
        if (same_ > 1) {
            char line[160];
            std::snprintf(
                line, sizeof line, "  %10s  ... the same step %lld more %s, the last on line %d at %s\n", "",
                same_ - 1, same_ == 2 ? "time" : "times", same_line_, seconds(same_ms_ - first_ms_).c_str());
            listing_ += line;
        }
        same_ = 0;
    }

    std::string path_;
    Text& text_;
    std::vector<int> reachable_;  // the layout's stations
    std::string stations_;        // ... as a list for the warnings
    int station_ = 0;
    std::optional<Misread> open_;
    int speed_end_line_ = 0;
    int last_line_ = 0;
    std::vector<Warning> warnings_;
    std::unordered_map<std::string, std::size_t> index_;
    std::string listing_;
    std::size_t listed_ = 0;
    long long steps_ = 0, unlisted_ = 0;
    int last_unlisted_line_ = 0;
    std::uint64_t first_ms_ = 0;
    long long same_ = 0;
    struct Kind {
        int direction, speed, wait, station, command, end;
        bool operator==(const Kind&) const = default;
    };
    static constexpr int NOT_READ = -1000000;  // below any number a field holds
    Kind same_kind_{};
    int same_line_ = 0;
    std::uint64_t same_ms_ = 0;
};

bool read_whole(const std::string& path, std::string& bytes, std::string& why) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    // Read in one piece, without a copy: a file of 100 MB is held once.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A file that grew meanwhile: the rest as it comes.
    char more[4096];
    while (in.read(more, sizeof more) || in.gcount() > 0)
        bytes.append(more, static_cast<std::size_t>(in.gcount()));
    return true;
}

// Where the timetable `name` is: a name with a folder as it stands; a plain one in the first of
// `folders` that holds it (under the name a session would open there, whatever the case of its
// letters), as a path into that folder. False with `why` naming the folders searched when none
// holds it.
bool find_timetable(const std::string& name, const std::vector<TimetableFolder>& folders, std::string& path,
                    std::string& why) {
    path = name;
    if (folders.empty() || name.find('/') != std::string::npos) return true;
    for (std::size_t k = 0; k < folders.size(); k++) {
        const std::string there = folders[k].path.empty() ? name : (folders[k].path / name).string();
        const std::string found = FileTable::host_name(there);
        struct stat st {};
        if (lstat(found.c_str(), &st) != 0) continue;
        path = found;
        return true;
    }
    why = "no such timetable in ";
    for (std::size_t k = 0; k < folders.size(); k++) {
        if (k > 0) why += " nor in ";
        std::error_code ec;
        const std::filesystem::path& folder = folders[k].path;
        const std::filesystem::path shown = folder.empty()
                                                ? std::filesystem::current_path(ec)
                                                : std::filesystem::absolute(folder, ec).lexically_normal();
        why += folders[k].named + " (" + (ec ? folder : shown).string() + ")";
    }
    return false;
}

// One file: CHECK_CLEAN, CHECK_WARNINGS or CHECK_UNREADABLE.
int check_file(const std::string& path, const SimLayout& layout, int (*program)(), std::FILE* out,
               std::FILE* err, std::chrono::milliseconds progress_after) {
    std::string bytes, why;
    if (!read_whole(path, bytes, why)) {
        std::fprintf(err, "velkor: --check %s: cannot read the timetable: %s\n", path.c_str(), why.c_str());
        return CHECK_UNREADABLE;
    }

    Text text(std::move(bytes));
    Report report(path, text, layout);
    Progress progress(path, text.size(), err, progress_after);
    RunWatch* watch = nullptr;
    RunWatch run([&report, &watch](const Step& step) { watch->misread(report.step(step)); }, progress);
    watch = &run;
    const std::string word = velkor::typed_name(path);
    MachineConfig config;  // headless, on the virtual clock
    config.end_at_script_end = true;
    config.unseen = true;
    std::string error;
    // Past the title screen, 'g' at the menu and the name at the prompt; nothing more.
    if (!parse_script("key Space\nkey g\ntype " + word + "\nkey Enter\n", config.script, error)) {
        std::fprintf(err, "velkor: --check %s: %s\n", path.c_str(), error.c_str());
        return CHECK_UNREADABLE;
    }
    config.device = std::make_unique<SimDevice>(layout, SimDevice::Sensor::normal, "sim");
    config.watches.push_back(&run);
    config.host_names[word + ".dat"] = path;
    {
        Machine machine(std::move(config));
        Machine* before = install_machine(&machine);
        // The run ends where the program waits for a key at its end, with the script used up; or
        // the check stops it.
        machine.run(program);
        install_machine(before);
    }
    progress.done();
    if (!run.ended()) {
        std::fprintf(err, "velkor: --check %s: the run could not read the timetable\n", path.c_str());
        return CHECK_UNREADABLE;
    }
    return report.write(run.end(), out) > 0 ? CHECK_WARNINGS : CHECK_CLEAN;
}

}  // namespace

int dry_run(const std::vector<std::string>& files, const SimLayout& layout, int (*program)(), std::FILE* out,
            std::FILE* err, std::chrono::milliseconds progress_after,
            const std::vector<TimetableFolder>& folders) {
    int status = CHECK_CLEAN;
    bool first = true;
    bool report_lost = false;
    int lost_errno = 0;
    for (const std::string& name : files) {
        if (!first) std::fputc('\n', out);
        first = false;
        const std::string dat = ".dat";
        if (name.size() < dat.size() || name.compare(name.size() - dat.size(), dat.size(), dat) != 0) {
            std::fprintf(
                err,
                "velkor: --check %s: a timetable's name ends in .dat (the run adds it to the name typed)\n",
                name.c_str());
            status = std::max(status, CHECK_UNREADABLE);
            continue;
        }
        std::string path, why;
        if (!find_timetable(name, folders, path, why)) {
            std::fprintf(err, "velkor: --check %s: %s\n", name.c_str(), why.c_str());
            status = std::max(status, CHECK_UNREADABLE);
            continue;
        }
        status = std::max(status, check_file(path, layout, program, out, err, progress_after));
        if (!report_lost && (std::fflush(out) != 0 || std::ferror(out))) {
            report_lost = true;
            lost_errno = errno;
        }
    }
    if (!report_lost && (std::fflush(out) != 0 || std::ferror(out))) {
        report_lost = true;
        lost_errno = errno;
    }
    if (report_lost) {
        std::fprintf(err, "velkor: --check: cannot write the report: %s\n", std::strerror(lost_errno));
        status = std::max(status, CHECK_REPORT_LOST);
    }
    return status;
}

}  // namespace pc
