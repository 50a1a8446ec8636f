// The dry run: a headless run of each timetable driven as a person at the keys would start it,
// with a watch on what it reads and sends (run_watch.h), and the report (report.h), written as the
// run goes, in time and memory that grow with the file and no faster.
#include "check/dry_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

#include "check/check_text.h"
#include "check/report.h"
#include "check/run_watch.h"
#include "platform/devices/sim_device.h"
#include "platform/machine/machine.h"
#include "platform/parts/files.h"
#include "screens.h"
#include "typed_name.h"

namespace pc {

namespace {

using check::Report;
using check::RunWatch;
using check::seconds;
using check::Step;
using check::Text;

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
    RunWatch run([&report, &watch](const Step& step) { watch->misread(report.step(step)); },
                 [&progress](long offset, std::size_t steps, std::uint64_t run_ms) {
                     progress.at(offset, steps, run_ms);
                 });
    watch = &run;
    const std::string word = velkor::typed_name(path);
    MachineConfig config;  // headless, on the virtual clock
    config.end_at_script_end = true;
    config.unseen = true;
    // Past the title screen, 'g' at the menu and the name at the prompt; nothing more.
    for (int code : velkor::automatic_run_keys(word)) {
        ScriptEvent key;
        key.value = code;
        config.script.events.push_back(key);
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
