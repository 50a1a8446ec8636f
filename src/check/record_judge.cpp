// Judging the records: the templates' reading of each against what it holds, and what the run
// does with the values it read.
#include "check/record_judge.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/devices/sim_device.h"
#include "platform/parts/port_words.h"
#include "platform/pc.h"
#include "timetable/timetable.h"
#include "track/track.h"

namespace pc::check {

namespace {

// The fields of a record as the program's templates read them.
bool is_char_field(const FieldRead& r) {
    return std::strcmp(r.format, velkor::CHAR_FIELD) == 0;
}
bool is_wait_field(const FieldRead& r) {
    return std::strcmp(r.format, velkor::NUMBER_FIELD) == 0;
}
bool is_station_field(const FieldRead& r) {
    return std::strcmp(r.format, velkor::STATION_FIELD) == 0;
}

}  // namespace

void Warnings::warn(int line, std::string text) {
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

std::vector<const Warnings::Warning*> Warnings::by_line() const {
    std::vector<const Warning*> order;
    for (const Warning& w : warnings_) order.push_back(&w);
    std::stable_sort(order.begin(), order.end(),
                     [](const Warning* a, const Warning* b) { return a->line < b->line; });
    return order;
}

RecordJudge::RecordJudge(Text& text, const SimLayout& layout, Warnings& warnings)
    : text_(text), warnings_(warnings) {
    const TrackGraph graph(layout);
    for (int s = 0; s < graph.stations(); s++) {
        if (graph.station_node(s) < 0) continue;
        reachable_.push_back(s);
        stations_ += (stations_.empty() ? "" : ", ") + std::to_string(s);
    }
}

bool RecordJudge::judge(const Step& step, const Record& r) {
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

void RecordJudge::end(const RunEnd& end) {
    if (!end.stopped.empty()) {
        close_misread(true);
        warnings_.warn(last_line_,
                       end.stopped + ", at line " + std::to_string(last_line_) +
                           ": the rest of the file is not checked (a timetable of any use is far shorter)");
    } else {
        end_warnings(end);
    }
}

Record RecordJudge::record_of(const Step& step) {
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
long RecordJudge::field_start(const FieldRead& f) const {
    long at = f.from;
    if (!is_char_field(f))
        while (at < text_.size() && is_blank(text_.at(at))) at++;
    return at;
}
// What stands after a character or a number where its comma belongs.
std::string RecordJudge::no_comma(const std::string& what, const FieldRead& f) const {
    const int next = text_.at(f.to);
    if (next == ' ' || next == '\t') return what + " is followed by " + shown(next) + ", not by its comma";
    if (next == '\r' || next == '\n') return what + " is followed by the line end, not by its comma";
    return what + " is not followed by its comma";
}

// What makes the templates misread the record, or nothing when it reads as written; with
// `any`, only whether it is misread (an empty text).
std::optional<std::string> RecordJudge::misread(const Record& r, bool any) {
    if (any) {
        const bool well = r.direction_read->whole && is_text(r.direction) && !is_blank(r.direction) &&
                          (!r.speed_read ||
                           (r.speed_read->whole && r.speed_ok && is_text(r.speed) && !is_blank(r.speed))) &&
                          (!r.wait_read || (r.wait_ok && r.wait_read->whole)) &&
                          (!r.station_read || r.station_ok);
        if (well) return std::nullopt;
        return std::string();
    }
    const FieldRead& d = *r.direction_read;
    if (r.speed_read && r.speed_read->result == END_OF_FILE)
        return std::string("the file ends inside the record");
    if (is_blank(r.direction) || !is_text(r.direction)) return "the record begins with " + shown(r.direction);
    if (!d.whole) return no_comma("the direction " + shown(r.direction), d);
    if (r.speed_read && !r.speed_read->whole) return no_comma("the speed " + shown(r.speed), *r.speed_read);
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

void RecordJudge::open_misread(const Record& r, const std::string& problem) {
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
void RecordJudge::close_misread(bool run_ended_in_it, bool no_end_record) {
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
               ": a Windows line end (CR LF) cuts the record, and the run takes what follows for " + steps +
               "; write the whole record on one line, as in p,r,0,5";
    } else if (m.at_end_of_file) {
        text = "the file ends inside the record " + text_.line_at(m.from) +
               ": the run takes what is there and ends as at k,; complete the record and end the file "
               "with k,";
    } else {
        text = m.problem + ": the run takes the record and what follows it for " + steps +
               ", until a record reads as written again; write each step as direction,speed,wait,station "
               "without blanks, as in p,r,0,5 or s,s,10,5";
    }
    warnings_.warn(m.line, std::move(text));
}

void RecordJudge::value_warnings(const Step& step, const Record& r) {
    const int direction = r.direction;
    if (direction != 'p' && direction != 'l' && direction != 's') {
        warnings_.warn(
            r.line, "the direction " + shown(direction) +
                        " is not p, l, s or k: the train runs to the right; write p (right), l (left) or s "
                        "(stand)");
    }
    if (r.speed_ok && r.speed == velkor::END_RECORD) {
        speed_end_line_ = r.line;
    } else if (r.speed_ok && r.speed != 'p' && r.speed != 'r' && !(direction == 's' && r.speed == 's')) {
        warnings_.warn(r.line, "the speed " + shown(r.speed) +
                                   " is not p or r: it counts as fast; write p (slow) or r (fast)");
    }
    bool stepped_said = false;
    if (r.station_ok && (r.station < 0 || r.station >= velkor::STATIONS)) {
        const std::string last_station = std::to_string(velkor::STATIONS - 1);
        std::string text = "station " + std::to_string(r.station) + " is outside 0.." + last_station +
                           ": the step sends " + hex(step.command) + " (" + command_words(step.command) + ")";
        text +=
            step.stepped_on ? ", whose arrival never comes, so the run waits until c is pressed" : " instead";
        warnings_.warn(text_.line_of(field_start(*r.station_read)),
                       text + "; use a station from 0 to " + last_station);
        text_.line_of(r.from);
        stepped_said = step.stepped_on;
    } else if (r.station_ok &&
               std::find(reachable_.begin(), reachable_.end(), r.station) == reachable_.end()) {
        std::string text = "station " + std::to_string(r.station) + " is not on the layout";
        if (step.stepped_on) text += ": the run waits for its arrival, which never comes, until c is pressed";
        warnings_.warn(
            text_.line_of(field_start(*r.station_read)),
            text + "; use one of its stations: " + (stations_.empty() ? "it has none" : stations_));
        stepped_said = step.stepped_on;
    }
    if (direction == 's' && r.wait <= 0) {
        std::string text = "a stop with a wait of " + std::to_string(r.wait) +
                           ": the step waits for the arrival sensor while the train stands";
        if (step.stepped_on && !stepped_said)
            text += ", which never reports, so the run waits until c is pressed";
        warnings_.warn(r.line, text + "; give the seconds to stand, as in s,s,10,5");
        stepped_said = stepped_said || step.stepped_on;
    }
    if (step.stepped_on && !stepped_said)
        warnings_.warn(r.line,
                       "the arrival sensor can never report here: the run would wait until c is pressed");
}

void RecordJudge::end_warnings(const RunEnd& end) {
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
        warnings_.warn(
            text_.line_of(std::max(last - 1, 0L)),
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
        warnings_.warn(
            speed_end_line_,
            "the speed k ends the run after this step" +
                (stray ? ": the " + plural(left, "byte", "bytes") + " after it are never read"
                       : std::string()) +
                "; write p (slow) or r (fast), and end the timetable with k, on a line of its own");
        return;
    }
    if (stray) {
        const int k_line = read ? text_.line_of(read->from) : 0;
        warnings_.warn(text_.line_of(first),
                       plural(left, "byte", "bytes") + " after the end record (line " +
                           std::to_string(k_line) +
                           ") are never read: the run ends at k,; delete them, or move k, after "
                           "the last step");
    }
}

}  // namespace pc::check
