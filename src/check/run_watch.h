// Following the program's own run of a timetable: from what the machine tells a watch, the steps
// the run made (the reads of each record, the command it sent, how its wait ended) and how the run
// ended. It knows nothing of what a record should hold: that is the judge's (record_judge.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/watch.h"
#include "run_reads.h"

namespace pc::check {

// How far a check goes. A timetable of any use stays far below each (a run of months): a file that
// reaches one is checked up to there, and the rest is said not to be, so that no file, whatever it
// holds, keeps the check busy for long.
inline constexpr long long MOST_STEPS = 5000000;
inline constexpr long long MOST_MISREAD_IN_A_ROW = 100000;
inline constexpr long long MOST_COUNTDOWN_S = 10000000;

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

// Follows the run: which reads are the run's own (the progress panel moves the file back to its
// start and, once done, back to where the run stands), the command each record sends, and how its
// wait ends. Each step goes to `done` once the next command shows it over; `progress` is told how
// far the run has read (the offset), the steps begun and the run's time in milliseconds.
class RunWatch final : public Watch {
public:
    using Progress = std::function<void(long offset, std::size_t steps, std::uint64_t run_ms)>;
    RunWatch(std::function<void(const Step&)> done, Progress progress)
        : done_(std::move(done)), progress_(std::move(progress)) {}

    // The run's reads of its file and the file's moves, the commands it sends, the arrival bit
    // it reads, the countdown's ticks.
    void event(const Event& event) override;
    // A sensor wait that can never end is stepped on, as the person at the keys would.
    int stalled(std::uint64_t now_us) override;

    // The report's verdict on the step just done: misread or not.
    void misread(bool yes) { misread_in_a_row_ = yes ? misread_in_a_row_ + 1 : 0; }

    bool ended() const { return ended_; }
    const RunEnd& end() const { return end_; }

private:
    void field_read(std::uint64_t now_us, const FieldRead& read);
    void stream_moved(long from, long to);
    void data_written(std::uint64_t now_us, int byte);
    void status_read(std::uint64_t now_us, int status);
    // The countdown's tick: a sound.
    void sound(std::uint64_t now_us, unsigned frequency);
    [[noreturn]] void stop(std::uint64_t now_us, std::string why);

    std::function<void(const Step&)> done_;
    Progress progress_;
    std::vector<FieldRead> pending_;
    std::optional<Step> current_;
    std::size_t steps_ = 0;
    velkor::RunReads reads_;
    bool ended_ = false;
    long long misread_in_a_row_ = 0, countdown_s_ = 0;
    std::uint64_t now_ms_ = 0;
    RunEnd end_;
};

}  // namespace pc::check
