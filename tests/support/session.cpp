// Whole sessions of the real program in a fresh folder, and what they leave behind.
#include "session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "launch.h"

namespace testing_support {

namespace {

constexpr std::array<std::uint32_t, 16> PALETTE = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// A session that runs this long has hung; it is ended so that the test fails instead of waiting.
constexpr auto SESSION_LIMIT = std::chrono::seconds(120);

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spill(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<TraceLine> parse_trace(const std::string& text) {
    std::vector<TraceLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        TraceLine t;
        t.text = line;
        std::istringstream words(line);
        std::string time;
        words >> time;
        t.time_ms = std::strtol(time.c_str(), nullptr, 10);
        words >> t.event;
        std::string arg;
        while (words >> arg) t.args.push_back(arg);
        lines.push_back(std::move(t));
    }
    return lines;
}

}  // namespace

std::uint32_t Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        throw std::out_of_range("(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the " +
                                std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
    return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

int Image::colour(int x, int y) const {
    const std::uint32_t c = at(x, y);
    for (std::size_t i = 0; i < PALETTE.size(); i++) {
        if (PALETTE[i] == c) return static_cast<int>(i);
    }
    return -1;
}

int Image::count(int colour_index, int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = std::max(top, 0); y <= bottom && y < height; y++) {
        for (int x = std::max(left, 0); x <= right && x < width; x++) {
            if (colour(x, y) == colour_index) n++;
        }
    }
    return n;
}

Image load_png(const std::filesystem::path& path) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        throw std::runtime_error("cannot read the PNG " + path.string() + ": " + png.message);
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        throw std::runtime_error("cannot decode the PNG " + path.string() + ": " + message);
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (std::size_t i = 0; i < image.rgb.size(); i++) {
        image.rgb[i] = static_cast<std::uint32_t>(bytes[3 * i]) << 16 |
                       static_cast<std::uint32_t>(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    }
    return image;
}

std::string velkor_binary() {
    return VELKOR_BINARY;
}

Session::Session() : limit_(SESSION_LIMIT) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velkor-session-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a session folder");
    root_ = pattern;
    dir_ = root_ / "work";
    std::filesystem::create_directory(dir_);
}

Session::~Session() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void Session::file(const std::string& name, const std::string& bytes) const {
    spill(dir_ / name, bytes);
}

std::string Session::read(const std::string& name) const {
    return slurp(dir_ / name);
}

bool Session::exists(const std::string& name) const {
    return std::filesystem::exists(dir_ / name);
}

namespace {

// Starts the program as run() does, with every file it writes limited to `limit` bytes, and waits
// for it. What it writes to its trace (file descriptor 3) and to standard error comes through pipes
// into the two files; each file of `let_through` is a FIFO while it runs, and then a plain file with
// what the program wrote into it. Returns the wait status; `timed_out` tells whether it had to be
// killed.
int run_limited(std::vector<char*>& argv, const std::filesystem::path& dir, long limit,
                const std::vector<std::string>& let_through, const std::filesystem::path& trace_path,
                const std::filesystem::path& stdout_path, const std::filesystem::path& stderr_path,
                std::chrono::seconds session_limit, std::function<void(pid_t)> meanwhile, bool& timed_out) {
    struct Collected {
        int fd;
        std::filesystem::path into;
        bool fifo;
        std::string bytes;
    };
    std::vector<Collected> collected;
    int trace_pipe[2];
    int output_pipe[2];
    int error_pipe[2];
    if (pipe2(trace_pipe, O_CLOEXEC) != 0 || pipe2(output_pipe, O_CLOEXEC) != 0 ||
        pipe2(error_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the session's pipes");
    collected.push_back({trace_pipe[0], trace_path, false, {}});
    collected.push_back({output_pipe[0], stdout_path, false, {}});
    collected.push_back({error_pipe[0], stderr_path, false, {}});
    for (const std::string& name : let_through) {
        const std::filesystem::path path = dir / name;
        std::filesystem::remove(path);
        if (mkfifo(path.c_str(), 0644) != 0)
            throw std::runtime_error("cannot make the FIFO " + path.string());
        // Held open for writing too, so that it never reads as ended while the program runs.
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open the FIFO " + path.string());
        collected.push_back({fd, path, true, {}});
    }
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start " + velkor_binary());
    if (pid == 0) {
        const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        sigset_t none;
        sigemptyset(&none);
        const int null = open("/dev/null", O_RDWR);
        if (setrlimit(RLIMIT_FSIZE, &size) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR ||
            sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || chdir(dir.c_str()) != 0 || null < 0 ||
            dup2(null, 0) < 0 || dup2(output_pipe[1], 1) < 0 || dup2(error_pipe[1], 2) < 0 ||
            dup2(trace_pipe[1], 3) < 0)
            _exit(127);
        // The program opens its trace again as /dev/fd/3, which the pipe's mode allows whoever it
        // runs as (a session started as another user).
        fchmod(3, 0622);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(trace_pipe[1]);
    close(output_pipe[1]);
    close(error_pipe[1]);
    std::thread beside;
    if (meanwhile) beside = std::thread(std::move(meanwhile), pid);
    const auto give_up = std::chrono::steady_clock::now() + session_limit;
    timed_out = false;
    int wstatus = 0;
    bool ended = false;
    // Until the program has ended and its pipes are closed; then what the FIFOs still hold.
    for (;;) {
        if (!ended && waitpid(pid, &wstatus, WNOHANG) == pid) ended = true;
        bool pipes_open = false;
        for (const Collected& c : collected) pipes_open = pipes_open || (!c.fifo && c.fd >= 0);
        std::vector<pollfd> ends;
        for (const Collected& c : collected) ends.push_back({c.fd, POLLIN, 0});
        const int ready = poll(ends.data(), ends.size(), ended && !pipes_open ? 0 : 20);
        if (ready == 0 && ended && !pipes_open) break;
        if (!ended && std::chrono::steady_clock::now() > give_up && !timed_out) {
            kill(pid, SIGKILL);
            timed_out = true;
        }
        for (std::size_t k = 0; k < ends.size(); k++) {
            Collected& c = collected[k];
            if (c.fd < 0 || ends[k].revents == 0) continue;
            char bytes[4096];
            const ssize_t n = read(c.fd, bytes, sizeof bytes);
            if (n > 0) {
                c.bytes.append(bytes, static_cast<std::size_t>(n));
            } else if (!c.fifo && (n == 0 || errno != EINTR)) {
                close(c.fd);
                c.fd = -1;
            }
        }
    }
    if (beside.joinable()) beside.join();
    for (Collected& c : collected) {
        if (c.fd >= 0) close(c.fd);
        std::filesystem::remove(c.into);
        spill(c.into, c.bytes);
    }
    return wstatus;
}

// Starts the program as run() does and waits for it; returns the wait status.
int spawn_and_wait(std::vector<char*>& argv, const std::filesystem::path& dir,
                   const std::filesystem::path& stdout_path, const std::filesystem::path& stderr_path,
                   std::chrono::seconds session_limit, std::function<void(pid_t)> meanwhile,
                   bool& timed_out) {
    Launch how;
    how.program = argv[0];
    for (std::size_t i = 1; i < argv.size() && argv[i]; i++) how.args.emplace_back(argv[i]);
    how.dir = dir;
    how.stdin_path = "/dev/null";
    how.stdout_path = stdout_path;
    how.stderr_path = stderr_path;
    std::string error;
    const pid_t pid = launch(how, error);
    if (pid < 0) throw std::runtime_error(error);

    std::thread beside;
    if (meanwhile) beside = std::thread(std::move(meanwhile), pid);
    const auto give_up = std::chrono::steady_clock::now() + session_limit;
    int wstatus = 0;
    timed_out = false;
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (done < 0) throw std::runtime_error("lost the session's process");
        if (std::chrono::steady_clock::now() > give_up && !timed_out) {
            kill(pid, SIGKILL);
            timed_out = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (beside.joinable()) beside.join();
    return wstatus;
}

}  // namespace

int Session::run(const std::string& script, std::vector<std::string> args) {
    const std::filesystem::path script_path = root_ / "script.txt";
    const std::filesystem::path trace_path = root_ / "trace.txt";
    spill(script_path, script);
    std::filesystem::remove(trace_path);

    std::vector<std::string> argv_text = {
        "--video=headless", "--script=" + script_path.string(),
        "--trace=" + (file_size_limit_ >= 0 ? std::string("/dev/fd/3") : trace_path.string())};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    run_program(std::move(argv_text));
    trace_ = parse_trace(slurp(trace_path));
    return status_;
}

int Session::run_program(std::vector<std::string> args) {
    const std::filesystem::path stderr_path = root_ / "stderr.txt";
    const std::filesystem::path stdout_path = root_ / "stdout.txt";
    std::vector<std::string> argv_text = through_;
    for (std::string& word : command_for(program_.empty() ? velkor_binary() : program_.string()))
        argv_text.push_back(std::move(word));
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int wstatus = 0;
    bool timed_out = false;
    if (file_size_limit_ >= 0) {
        wstatus = run_limited(argv, dir_, file_size_limit_, let_through_, root_ / "trace.txt", stdout_path,
                              stderr_path, limit_, std::exchange(meanwhile_, nullptr), timed_out);
    } else {
        wstatus = spawn_and_wait(argv, dir_, stdout_path, stderr_path, limit_,
                                 std::exchange(meanwhile_, nullptr), timed_out);
    }
    if (WIFEXITED(wstatus)) {
        status_ = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        status_ = 128 + WTERMSIG(wstatus);
    } else {
        status_ = -1;
    }
    stderr_ = slurp(stderr_path);
    stdout_ = slurp(stdout_path);
    if (timed_out) stderr_ += "\n(the session did not end within its time limit and was killed)\n";
    // In the sanitizer build a report fails the test that ran the session, whatever it checks.
    if (stderr_.find("Sanitizer: ") != std::string::npos ||
        stderr_.find("runtime error:") != std::string::npos)
        ADD_FAILURE() << "the sanitizers reported on the session:\n" << stderr_;
    trace_.clear();
    return status_;
}

std::vector<TraceLine> Session::events(const std::string& event) const {
    std::vector<TraceLine> found;
    for (const TraceLine& t : trace_) {
        if (t.event == event) found.push_back(t);
    }
    return found;
}

std::vector<int> Session::data_writes() const {
    std::vector<int> values;
    for (const TraceLine& t : trace_) {
        if (t.event == "outport" && t.args.size() >= 2 && t.args[0] == "0x378")
            values.push_back(static_cast<int>(std::strtol(t.args[1].c_str(), nullptr, 16)));
    }
    return values;
}

Image Session::shot(const std::string& name) const {
    return load_png(dir_ / name);
}

std::vector<std::string> Session::dump(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(read(name));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace testing_support
