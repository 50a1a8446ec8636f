// The report of one file, taken step by step as the run makes them: one line per step (the moment
// it begins, the record as read, the command byte in hex and in words, how the step ends), the
// judge's warnings above them, and the total time from the first command to the all-stop at the
// end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "check/check_text.h"
#include "check/record_judge.h"
#include "check/run_watch.h"
#include "platform/parts/port_device.h"

namespace pc::check {

class Report {
public:
    // The steps listed one by one; a file that runs to more (a file that is no timetable, most
    // likely) has the rest counted. A run of the same step again and again is listed once, with
    // its count.
    static constexpr std::size_t LISTED_STEPS = 100000;

    // `layout`: the stations the run can reach are those it has.
    Report(std::string path, Text& text, const SimLayout& layout)
        : path_(std::move(path)), judge_(text, layout, warnings_) {}

    // Takes the step; true when the run misread its record.
    bool step(const Step& step);
    // Writes the report; returns the number of warnings.
    int write(const RunEnd& end, std::FILE* out);

private:
    // The step's line in the listing; the same step again and again is listed once with its count.
    void list(const Step& step, const Record& r);
    void flush_listing();

    std::string path_;
    Warnings warnings_;
    RecordJudge judge_;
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

}  // namespace pc::check
