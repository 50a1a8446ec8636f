// The trace: its lines, the folding of repeated port reads, and the file they go to.
#include "platform/parts/trace.h"

#include <cerrno>
#include <cstring>

#include "platform/host/output_file.h"

namespace pc {

Trace::~Trace() {
    close();
}

bool Trace::open(const std::string& path, std::string& error) {
    close();
    path_ = path;
    failed_ = false;
    // A FIFO that no one reads refuses at once: the start does not hang before the window opens.
    file_ = open_for_writing(path.c_str());
    if (!file_) {
        const int why = errno;
        error = "velkor: cannot write the trace file '" + path + "': " + open_failure(why) +
                (why == ENXIO ? ", or give --trace=FILE" : "; give a --trace=FILE in a folder you may write");
        return false;
    }
    return true;
}

void Trace::emit(const std::string& line) {
    // Once a write has failed the file is no longer written: what it holds would have a hole.
    if (file_ && !failed_) {
        if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF ||
            (write_through_ && std::fflush(file_) != 0))
            fail();
    }
    if (keep_) lines_.push_back(line);
}

void Trace::fail() {
    if (failed_) return;
    failed_ = true;
    std::fprintf(stderr, "velkor: cannot write the trace file '%s': %s; the trace is incomplete\n",
                 path_.c_str(), std::strerror(errno));
}

std::string Trace::fold_line() const {
    char buf[96];
    if (fold_count_ > 1) {
        std::snprintf(buf, sizeof buf, "%llu inport 0x%03x 0x%04x x%llu",
                      static_cast<unsigned long long>(fold_ms_), fold_port_, fold_value_,
                      static_cast<unsigned long long>(fold_count_));
    } else {
        std::snprintf(buf, sizeof buf, "%llu inport 0x%03x 0x%04x", static_cast<unsigned long long>(fold_ms_),
                      fold_port_, fold_value_);
    }
    return buf;
}

void Trace::end_fold() {
    if (!folding_) return;
    emit(fold_line());
    folding_ = false;
}

void Trace::record(const Event& event) {
    if (!is_traced(event)) return;
    const std::uint64_t ms = event.at_us / 1000;
    if (const auto* read = std::get_if<events::PortRead>(&event.what)) {
        const int port = read->port & 0xffff;
        if (folding_ && port == fold_port_ && read->value == fold_value_) {
            fold_count_++;
            return;
        }
        end_fold();
        folding_ = true;
        fold_ms_ = ms;
        fold_port_ = port;
        fold_value_ = read->value;
        fold_count_ = 1;
        return;
    }
    end_fold();
    emit(std::to_string(ms) + " " + event_text(event));
}

std::vector<std::string> Trace::lines() const {
    std::vector<std::string> all = lines_;
    if (folding_) all.push_back(fold_line());
    return all;
}

void Trace::flush() {
    end_fold();
    if (file_ && !failed_ && std::fflush(file_) != 0) fail();
}

bool Trace::close() {
    flush();
    if (file_) {
        const bool closed = std::fclose(file_) == 0;
        if (!closed) fail();
        file_ = nullptr;
    }
    return !failed_;
}

}  // namespace pc
