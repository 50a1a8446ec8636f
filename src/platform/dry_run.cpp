// The dry run: a headless run of each timetable with a watch on what it reads and sends, and the report.
#include "platform/dry_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/devices/sim_device.h"
#include "platform/lpt.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/port_words.h"
#include "platform/watch.h"

namespace pc {

namespace {

constexpr int STEP_KEY = 'c';
constexpr int ARRIVED = lpt::ARRIVED;
// The name the file-name prompt is given when the file's own does not fit it.
constexpr const char* STAND_IN_NAME = "timetable";
constexpr std::size_t LONGEST_TYPED = 15;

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

// A step as the run made it: the reads of its record, its command, how its wait ended.
struct Step {
    std::vector<FieldRead> reads;
    std::uint64_t start_ms = 0;
    int command = 0;
    std::optional<std::uint64_t> arrival_ms;
    int ticks = 0;            // the countdown's seconds
    bool stepped_on = false;  // the sensor could never report: the dry run pressed 'c'
};

// Follows the run: which reads are the run's own (the progress panel reads the file again between
// a seek away and the seek back to where the run stands), the command each record sends, and how
// its wait ends.
class RunWatch final : public Watch {
public:
    void field_read(std::uint64_t, const FieldRead& read) override {
        if (ended_ || rereading_) return;
        pending_.push_back(read);
        last_read_end_ = read.to;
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
        const bool end_record =
            pending_.empty() || pending_.front().result == END_OF_FILE || pending_.front().value == 'k';
        if (end_record) {
            ended_ = true;
            end_ms_ = now_us / 1000;
            if (!pending_.empty()) end_read_ = pending_.front();
            return;
        }
        Step step;
        step.reads = std::move(pending_);
        pending_.clear();
        step.start_ms = now_us / 1000;
        step.command = byte;
        steps_.push_back(std::move(step));
    }

    void status_read(std::uint64_t now_us, int status) override {
        if (ended_ || steps_.empty() || steps_.back().arrival_ms || steps_.back().stepped_on) return;
        if (status & ARRIVED) steps_.back().arrival_ms = now_us / 1000;
    }

    void trace_line(const std::string& line) override {
        if (ended_ || steps_.empty()) return;
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos && line.compare(blank + 1, 6, "sound ") == 0) steps_.back().ticks++;
    }

    int stalled(std::uint64_t) override {
        if (ended_ || steps_.empty() || steps_.back().stepped_on) return -1;
        steps_.back().stepped_on = true;
        return STEP_KEY;
    }

    bool ended() const { return ended_; }
    const std::vector<Step>& steps() const { return steps_; }
    std::uint64_t end_ms() const { return end_ms_; }
    // The end record's direction read; none when the run ended through a speed 'k'.
    const std::optional<FieldRead>& end_read() const { return end_read_; }
    long last_read_end() const { return last_read_end_; }

private:
    std::vector<FieldRead> pending_;
    std::vector<Step> steps_;
    bool rereading_ = false;
    long run_at_ = 0;
    bool ended_ = false;
    std::uint64_t end_ms_ = 0;
    std::optional<FieldRead> end_read_;
    long last_read_end_ = 0;
};

// Writes the report of one file from what the watch saw.
class Report {
public:
    Report(std::string path, std::string bytes, std::FILE* out)
        : path_(std::move(path)), bytes_(std::move(bytes)), out_(out) {}

    // Returns the number of warnings.
    int write(const RunWatch& run) {
        std::fprintf(out_, "%s\n", path_.c_str());
        const std::vector<Step>& steps = run.steps();
        const std::uint64_t origin = steps.empty() ? run.end_ms() : steps.front().start_ms;
        int station = 0;  // a station that cannot be read keeps the one before it
        for (const Step& step : steps) station = write_step(step, origin, station);
        end_warnings(run);
        std::fprintf(out_, "  total %s, %zu step%s\n", seconds(run.end_ms() - origin).c_str(), steps.size(),
                     steps.size() == 1 ? "" : "s");
        std::stable_sort(warnings_.begin(), warnings_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [line, text] : warnings_)
            std::fprintf(out_, "%s:%d: warning: %s\n", path_.c_str(), line, text.c_str());
        return static_cast<int>(warnings_.size());
    }

private:
    int line_of(long offset) const {
        const auto end = bytes_.begin() + std::clamp<long>(offset, 0, static_cast<long>(bytes_.size()));
        return 1 + static_cast<int>(std::count(bytes_.begin(), end, '\n'));
    }
    // Where a read's field begins: a number skips the blanks before it.
    long field_start(const FieldRead& r) const {
        long at = r.from;
        if (!is_char_field(r)) {
            while (at < static_cast<long>(bytes_.size()) && is_blank(static_cast<unsigned char>(bytes_[at])))
                at++;
        }
        return at;
    }
    int line_of_field(const FieldRead& r) const { return line_of(field_start(r)); }
    // The byte a number field found instead of a number.
    std::string found_instead(const FieldRead& r) const {
        const long at = field_start(r);
        if (at >= static_cast<long>(bytes_.size())) return "field";
        return shown(static_cast<unsigned char>(bytes_[at]));
    }
    void warn(int line, std::string text) { warnings_.emplace_back(line, std::move(text)); }

    // One step's line and its warnings; returns the station the run went on with.
    int write_step(const Step& step, std::uint64_t origin, int station) {
        const std::vector<FieldRead>& reads = step.reads;
        const FieldRead& direction_read = reads.front();
        const int direction = direction_read.value;
        const int line = line_of(direction_read.from);
        std::optional<FieldRead> speed_read, wait_read, station_read;
        for (std::size_t i = 1; i < reads.size(); i++) {
            const FieldRead& r = reads[i];
            if (is_char_field(r) && !speed_read)
                speed_read = r;
            else if (is_wait_field(r))
                wait_read = r;
            else if (is_station_field(r))
                station_read = r;
        }
        const bool speed_ok = speed_read && speed_read->result >= 1;
        const int speed = speed_ok ? speed_read->value : direction;
        const bool wait_ok = wait_read && wait_read->result == 1;
        const int wait = wait_ok ? wait_read->value : 0;
        const bool station_ok = station_read && station_read->result == 1;
        if (station_ok) station = station_read->value;

        std::string record = shown(direction) + "," + (speed_ok ? shown(speed) : std::string()) + "," +
                             (wait_ok ? std::to_string(wait) : "?") + "," +
                             (station_ok ? std::to_string(station) : "?");
        std::string end;
        if (step.stepped_on)
            end = "never arrives (stepped on)";
        else if (step.arrival_ms)
            end = "arrival after " + seconds(*step.arrival_ms - step.start_ms);
        else if (step.ticks > 0)
            end = "countdown of " + std::to_string(step.ticks) + " s";
        else
            end = "ended by the run";
        char command[8];
        std::snprintf(command, sizeof command, "0x%02x", step.command);
        std::fprintf(out_, "  %10s  line %-4d %-14s %s %-20s %s\n", seconds(step.start_ms - origin).c_str(),
                     line, record.c_str(), command, command_words(step.command).c_str(), end.c_str());

        // What the templates make of the record.
        if (is_blank(direction)) {
            warn(line, "the record begins with " + shown(direction) +
                           " (a blank line or a blank before it): that byte is read as the direction and the "
                           "fields after it are misread");
        } else if (direction != 'p' && direction != 'l' && direction != 's') {
            warn(line,
                 "the direction " + shown(direction) + " is not p, l, s or k: the train runs to the right");
        }
        auto no_comma = [&](const FieldRead& r, const std::string& what) {
            if (r.result >= 1 && !r.whole)
                warn(line_of_field(r), what +
                                           " is not followed by its comma (a blank before the comma?): the "
                                           "fields after it are misread");
        };
        no_comma(direction_read, "the direction " + shown(direction));
        if (speed_read) no_comma(*speed_read, "the speed " + shown(speed));
        if (wait_read && wait_ok) no_comma(*wait_read, "the wait " + std::to_string(wait));
        if (speed_ok && speed == 'k') {
            warn(line, "the speed k ends the run after this step");
        } else if (speed_ok && speed != 'p' && speed != 'r' && !(direction == 's' && speed == 's')) {
            warn(line, "the speed " + shown(speed) + " is not p or r: it counts as fast");
        }
        if (wait_read && !wait_ok && wait_read->result != END_OF_FILE) {
            warn(line_of_field(*wait_read),
                 "the wait " + found_instead(*wait_read) +
                     " is not a number: it counts as 0, a wait for the arrival sensor");
        }
        if (station_read && !station_ok && station_read->result != END_OF_FILE) {
            warn(line_of_field(*station_read), "the station " + found_instead(*station_read) +
                                                   " is not a number: the step keeps station " +
                                                   std::to_string(station));
        }
        if (station_ok && (station < 0 || station > 14)) {
            char sent[16];
            std::snprintf(sent, sizeof sent, "0x%02x", step.command);
            warn(line_of_field(*station_read), "station " + std::to_string(station) +
                                                   " is outside 0..14: the step sends " + sent + " (" +
                                                   command_words(step.command) + ") instead");
        }
        if (direction == 's' && wait <= 0) {
            warn(line, "a stop with a wait of " + std::to_string(wait) +
                           ": the step waits for the arrival sensor while the train stands");
        }
        if (step.stepped_on) {
            warn(line, "the arrival sensor can never report here: the run would wait until c is pressed");
        }
        return station;
    }

    void end_warnings(const RunWatch& run) {
        const std::optional<FieldRead>& end = run.end_read();
        if (end && end->result == END_OF_FILE) {
            // On the last line that holds anything.
            long last = static_cast<long>(bytes_.size());
            while (last > 0 && is_blank(static_cast<unsigned char>(bytes_[last - 1]))) last--;
            warn(line_of(std::max(last - 1, 0L)), "the file ends without the end record k,");
            return;
        }
        // Whatever follows the run's last read is never read.
        const long after = end ? end->to : run.last_read_end();
        long first = after;
        while (first < static_cast<long>(bytes_.size()) &&
               is_blank(static_cast<unsigned char>(bytes_[first])))
            first++;
        if (first < static_cast<long>(bytes_.size())) {
            const long left = static_cast<long>(bytes_.size()) - after;
            warn(line_of(first), std::to_string(left) + " byte" + (left == 1 ? "" : "s") +
                                     " after the end of the run are never read");
        }
    }

    std::string path_;
    std::string bytes_;
    std::FILE* out_;
    std::vector<std::pair<int, std::string>> warnings_;
};

// The word typed at the file-name prompt: the file's own name when the prompt takes it.
std::string typed_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string stem = base.substr(0, base.size() - 4);
    const bool plain = !stem.empty() && stem.size() <= LONGEST_TYPED &&
                       std::all_of(stem.begin(), stem.end(), [](char c) { return c > ' ' && c < 127; });
    return plain ? stem : STAND_IN_NAME;
}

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
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

// One file: CHECK_CLEAN, CHECK_WARNINGS or CHECK_UNREADABLE.
int check_file(const std::string& path, const SimLayout& layout, int (*program)(), std::FILE* out,
               std::FILE* err) {
    const std::string dat = ".dat";
    if (path.size() < dat.size() || path.compare(path.size() - dat.size(), dat.size(), dat) != 0) {
        std::fprintf(
            err, "velkor: --check %s: a timetable's name ends in .dat (the run adds it to the name typed)\n",
            path.c_str());
        return CHECK_UNREADABLE;
    }
    std::string bytes, why;
    if (!read_whole(path, bytes, why)) {
        std::fprintf(err, "velkor: --check %s: cannot read the timetable: %s\n", path.c_str(), why.c_str());
        return CHECK_UNREADABLE;
    }

    const std::string word = typed_name(path);
    RunWatch run;
    MachineConfig config;  // headless, on the virtual clock
    config.end_at_script_end = true;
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
        // The run ends where the program waits for a key at its end, with the script used up.
        machine.run(program);
        install_machine(before);
    }
    if (!run.ended()) {
        std::fprintf(err, "velkor: --check %s: the run could not read the timetable\n", path.c_str());
        return CHECK_UNREADABLE;
    }
    Report report(path, std::move(bytes), out);
    return report.write(run) > 0 ? CHECK_WARNINGS : CHECK_CLEAN;
}

}  // namespace

int dry_run(const std::vector<std::string>& files, const SimLayout& layout, int (*program)(), std::FILE* out,
            std::FILE* err) {
    int status = CHECK_CLEAN;
    bool first = true;
    for (const std::string& path : files) {
        if (!first) std::fputc('\n', out);
        first = false;
        status = std::max(status, check_file(path, layout, program, out, err));
        std::fflush(out);
    }
    return status;
}

}  // namespace pc
