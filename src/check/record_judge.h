// Judging the records the run read: for each step, whether the templates read its record as it is
// written, and what the run will do that the writer may not mean; and at the run's end, what it
// never read. Each cause is one warning, said where it starts, with what to write instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/check_text.h"
#include "check/run_watch.h"
#include "platform/parts/port_device.h"

namespace pc::check {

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

// The warnings of one file, one for each cause: the same text again names its further lines.
class Warnings {
public:
    // The lines a warning that recurs names besides its first.
    static constexpr std::size_t LINES_NAMED = 4;

    struct Warning {
        int line;
        std::string text;
        long long count = 1;
        std::vector<int> more;
    };

    void warn(int line, std::string text);
    std::size_t size() const { return warnings_.size(); }
    bool empty() const { return warnings_.empty(); }
    // Each warning once, by the line it is said at (in the order they came on the same line).
    std::vector<const Warning*> by_line() const;

private:
    std::vector<Warning> warnings_;
    std::unordered_map<std::string, std::size_t> index_;
};

// A record that the templates misread throws the records after it out of step until one reads as
// written again: those steps are one cause, said once where it starts, in the words of what most
// likely made it (a byte-order mark, a comment, semicolons, a line end, bytes that are not text),
// with what to write instead.
class RecordJudge {
public:
    // `layout`: the stations the run can reach are those it has.
    RecordJudge(Text& text, const SimLayout& layout, Warnings& warnings);

    // The step's record as the run read it (a station that cannot be read keeps the one before).
    Record record_of(const Step& step);
    // Judges the step whose record is `r`; true when the run misread it.
    bool judge(const Step& step, const Record& r);
    // The run is over: what it never read, or why the check stopped it.
    void end(const RunEnd& end);

private:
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

    long field_start(const FieldRead& f) const;
    std::string no_comma(const std::string& what, const FieldRead& f) const;
    std::optional<std::string> misread(const Record& r, bool any);
    void open_misread(const Record& r, const std::string& problem);
    void close_misread(bool run_ended_in_it, bool no_end_record = false);
    void value_warnings(const Step& step, const Record& r);
    void end_warnings(const RunEnd& end);

    Text& text_;
    Warnings& warnings_;
    std::vector<int> reachable_;  // the layout's stations
    std::string stations_;        // ... as a list for the warnings
    int station_ = 0;
    std::optional<Misread> open_;
    int speed_end_line_ = 0;
    int last_line_ = 0;
};

}  // namespace pc::check
