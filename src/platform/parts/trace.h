// The trace: one line per event that reached the outside world, its time in whole milliseconds
// first ("7300 key 120", "9100 inport 0x379 0x0008 x4711"). Repeated identical port reads are
// folded into one line with their count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/parts/events.h"

namespace pc {

class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Writes the lines to `path` as they come (flushed at close()). False with `error` set when the
    // file cannot be created.
    bool open(const std::string& path, std::string& error);
    // On the real clock each line is written out as it happens, so that someone checking their
    // wiring can watch the file.
    void write_through(bool on) { write_through_ = on; }
    // Keeps the lines in memory too, for lines().
    void keep_lines(bool keep) { keep_ = keep; }
    // The folded read still counting, as its line would read now; empty when there is none.
    std::string pending() const { return folding_ ? fold_line() : std::string(); }

    // One event, as its line; repeated identical reads fold into one line with their count. An
    // event the trace has no line for (is_traced) is passed over.
    void record(const Event& event);

    // Every line so far, the pending folded read included.
    std::vector<std::string> lines() const;
    // Ends the pending folded read and flushes the file.
    void flush();
    // Flushes and closes the file. False when any write, flush or close of it has failed; the
    // first failure is said once on standard error, naming the file.
    bool close();
    bool failed() const { return failed_; }

private:
    void emit(const std::string& line);
    void fail();
    void end_fold();
    std::string fold_line() const;

    std::FILE* file_ = nullptr;
    std::string path_;
    bool failed_ = false;
    bool keep_ = false;
    bool write_through_ = false;
    std::vector<std::string> lines_;
    bool folding_ = false;
    std::uint64_t fold_ms_ = 0;
    int fold_port_ = 0;
    int fold_value_ = 0;
    std::uint64_t fold_count_ = 0;
};

}  // namespace pc
