// Whole sessions of the program as its users meet them: the real `velkor` binary, run headless in a
// fresh working folder with a key script, and what it left behind: its exit status, its trace, its
// screenshots and dumps, and the files on disk.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A PNG saved by the headless backend, read back.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row

    // The pixel at (x, y); a place outside the picture throws std::out_of_range, naming it.
    std::uint32_t at(int x, int y) const;
    // The palette index whose colour the pixel shows, or -1 for a colour outside the palette.
    int colour(int x, int y) const;
    // How many pixels inside the rectangle (edges included) show `colour`.
    int count(int colour, int left, int top, int right, int bottom) const;
};

Image load_png(const std::filesystem::path& path);

struct TraceLine {
    long time_ms = 0;
    std::string event;              // "outport", "inport", "key", "sound", "nosound", "open", ...
    std::vector<std::string> args;  // the rest of the line, split at blanks
    std::string text;               // the whole line
};

class Session {
public:
    Session();   // a fresh, empty working folder
    ~Session();  // removes it

    const std::filesystem::path& dir() const { return dir_; }
    // Puts a file into the working folder.
    void file(const std::string& name, const std::string& bytes) const;
    // The bytes of a file of the working folder ("" when it is missing).
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

    // Runs `velkor --video=headless --script=<script> --trace=<trace>` plus `args` in the working
    // folder; by default with --port=script. Returns the exit status.
    int run(const std::string& script, std::vector<std::string> args = {"--port=script"});
    // Runs `velkor` with exactly `args` in the working folder (no script, no trace). Returns the
    // exit status.
    int run_program(std::vector<std::string> args);
    // A session that runs longer than this has hung and is ended (two minutes unless told; a long
    // session on the real clock needs more).
    void set_time_limit(std::chrono::seconds limit) { limit_ = limit; }
    // From now on the program is started through `words` (a command and its arguments, the
    // command's full path first: "/usr/bin/env", "XDG_DATA_HOME=..."), which then start it.
    void start_through(std::vector<std::string> words) { through_ = std::move(words); }
    // From now on the sessions run this copy of the built program (one that another user can
    // reach) instead of the built program itself.
    void run_copy(std::filesystem::path program) { program_ = std::move(program); }
    // While the next run goes on, `meanwhile` runs beside it on a thread of its own, given the
    // program's process id; the run returns once both have ended.
    void while_running(std::function<void(pid_t)> meanwhile) { meanwhile_ = std::move(meanwhile); }

    // From now on the sessions of this folder run with every file they write limited to `bytes`
    // (as RLIMIT_FSIZE, with SIGXFSZ ignored), so that a write beyond it fails with EFBIG as one on
    // a full disk would. Their trace, their standard error and the files named in `let_through`
    // (shots, dumps) come through pipes, which the limit does not touch.
    void limit_file_size(long bytes, std::vector<std::string> let_through = {}) {
        file_size_limit_ = bytes;
        let_through_ = std::move(let_through);
    }

    int status() const { return status_; }
    const std::vector<TraceLine>& trace() const { return trace_; }
    const std::string& stderr_text() const { return stderr_; }
    const std::string& stdout_text() const { return stdout_; }
    // Trace lines of one event, in order.
    std::vector<TraceLine> events(const std::string& event) const;
    // The values written to the data register, in order.
    std::vector<int> data_writes() const;
    // A screenshot or dump that the script saved under `name`.
    Image shot(const std::string& name) const;
    std::vector<std::string> dump(const std::string& name) const;  // 25 lines of 80

private:
    std::filesystem::path root_;  // holds dir_, the script, the trace and the captured output
    std::filesystem::path dir_;
    long file_size_limit_ = -1;  // none
    std::vector<std::string> let_through_;
    int status_ = -1;
    std::vector<TraceLine> trace_;
    std::string stderr_;
    std::string stdout_;
    std::chrono::seconds limit_;
    std::function<void(pid_t)> meanwhile_;
    std::vector<std::string> through_;
    std::filesystem::path program_;  // empty: the built program
};

// The path of the built program.
std::string velkor_binary();

}  // namespace testing_support
