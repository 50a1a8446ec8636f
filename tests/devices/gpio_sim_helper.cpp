// The tools gpio_sim_test.sh works a simulated GPIO chip with (gpio-sim's sysfs files), each a
// subcommand:
//
//   gpio_sim_helper watch DIR PINS        each new byte the command lines show, one a line (0x45),
//                                         until SIGTERM
//   gpio_sim_helper hold CHIP LINE NAME   holds LINE of /dev/CHIP as an input for the consumer NAME
//                                         (may be empty), says "held", and keeps it until SIGTERM
//   gpio_sim_helper keep PID              a copy of the GPIO line request that process PID holds,
//                                         said "kept" and kept until SIGTERM: the lines stay as
//                                         the process left them when it ends, until then
//   gpio_sim_helper pulses DIR PINS INPUT REACT_MS WIDTH_US...
//                                         a pulse of each width on the input line's pull, each
//                                         followed by a wait of up to REACT_MS for the program's
//                                         next command on the lines; one line a pulse:
//                                         "pulse WIDTH_US LOW_US HIGH_US taken|missed"; each
//                                         marked "velkor pulse N" in the kernel's trace
//                                         (trace_marker), when it has one
//   gpio_sim_helper exec [--nobody] PROGRAM ARGS...
//                                         PROGRAM with SIGINT and SIGQUIT at their default
//                                         actions (a shell's background job has them ignored),
//                                         in a process group of its own, as a shell with job
//                                         control starts a job (the kernel does not stop a
//                                         process of an orphaned group for SIGTSTP); as the user
//                                         and group nobody (65534), with no other groups, when
//                                         asked
//
// DIR is the chip's folder of sim_gpioN files, PINS the eight command lines, bit 0 first
// ("9,8,7,6,5,4,3,2"). The lines' byte is read line by line, so a read may straddle a change of
// the command: a byte counts only once two reads in a row agree.
//
// A pulse's width is known only within bounds: LOW_US from just after the pull went up to just
// before it went down, HIGH_US from just before the one write to just after the other. The
// kernel times the input's edges inside those writes, so the width it sees lies between the two.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/gpio.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_stop(int) {
    g_stop = 1;
}

void stop_on_term() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gpio_sim_helper: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

std::uint64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// The eight command lines of a simulated chip, read through their value files.
class Lines {
public:
    Lines(const std::string& dir, const std::string& pins) {
        std::size_t at = 0;
        while (at <= pins.size()) {
            const std::size_t comma = std::min(pins.find(',', at), pins.size());
            const std::string path = dir + "/sim_gpio" + pins.substr(at, comma - at) + "/value";
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) fail("cannot open " + path);
            fds_.push_back(fd);
            at = comma + 1;
        }
        if (fds_.size() != 8) {
            errno = EINVAL;
            fail("give eight command lines, not " + std::to_string(fds_.size()));
        }
    }

    // The byte the lines show, once two reads agree.
    int byte() const {
        int last = once();
        for (;;) {
            const int again = once();
            if (again == last) return again;
            last = again;
        }
    }

private:
    int once() const {
        int byte = 0;
        for (std::size_t bit = 0; bit < fds_.size(); bit++) {
            char c = 0;
            if (pread(fds_[bit], &c, 1, 0) != 1) fail("cannot read a command line");
            if (c == '1') byte |= 1 << bit;
        }
        return byte;
    }

    std::vector<int> fds_;
};

int watch(const Lines& lines) {
    stop_on_term();
    int shown = -1;
    while (!g_stop) {
        const int byte = lines.byte();
        if (byte != shown) {
            std::printf("0x%02x\n", byte);
            std::fflush(stdout);
            shown = byte;
        }
        usleep(200);
    }
    return 0;
}

int hold(const std::string& chip, unsigned line, const std::string& consumer) {
    stop_on_term();
    const std::string path = "/dev/" + chip;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + path);
    gpio_v2_line_request request{};
    request.offsets[0] = line;
    request.num_lines = 1;
    std::strncpy(request.consumer, consumer.c_str(), sizeof request.consumer - 1);
    request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    if (ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0) fail("cannot take line " + std::to_string(line));
    std::printf("held\n");
    std::fflush(stdout);
    while (!g_stop) pause();
    ::close(request.fd);
    return 0;
}

int keep(pid_t pid) {
    stop_on_term();
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) fail("cannot reach process " + std::to_string(pid));
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (!dir) fail("cannot list " + fds);
    int kept = -1;
    while (dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string link = fds + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
        if (std::string(target) != "anon_inode:gpio-line") continue;
        kept = static_cast<int>(syscall(SYS_pidfd_getfd, process, std::atoi(entry->d_name), 0));
        if (kept < 0) fail("cannot copy " + link);
        break;
    }
    closedir(dir);
    if (kept < 0) {
        errno = ENOENT;
        fail("process " + std::to_string(pid) + " holds no GPIO lines");
    }
    std::printf("kept\n");
    std::fflush(stdout);
    while (!g_stop) pause();
    ::close(kept);
    return 0;
}

// Writes a pull ("pull-up", "pull-down") to the input's sysfs file.
void pull(int fd, const char* how) {
    if (pwrite(fd, how, std::strlen(how), 0) < 0) fail(std::string("cannot set the input's ") + how);
}

int pulses(const Lines& lines, const std::string& input, unsigned react_ms,
           const std::vector<unsigned>& widths) {
    const int fd = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + input);
    // The pulse's end must not wait for the machine's other work.
    sched_param priority{};
    priority.sched_priority = 10;
    sched_setscheduler(0, SCHED_FIFO, &priority);
    mlockall(MCL_CURRENT | MCL_FUTURE);
    // Each pulse marked in the kernel's trace, when it has one, so that what the kernel did for
    // it can be told apart afterwards.
    const int marker = ::open("/sys/kernel/tracing/trace_marker", O_WRONLY | O_CLOEXEC);
    int count = 0;
    for (const unsigned width_us : widths) {
        const int before = lines.byte();
        if (marker >= 0) {
            const std::string mark = "velkor pulse " + std::to_string(count) + "\n";
            [[maybe_unused]] const ssize_t n = ::write(marker, mark.data(), mark.size());
        }
        count++;
        const std::uint64_t t0 = now_ns();
        pull(fd, "pull-up");
        const std::uint64_t t1 = now_ns();
        // Asleep, not spinning: the kernel's work for the edge is queued on this processor (the
        // debounce's, at its timer tick), and a spin above it would keep it from running until
        // the pulse is over.
        const std::uint64_t end_ns = t1 + width_us * 1000ull;
        const timespec end{static_cast<time_t>(end_ns / 1000000000u),
                           static_cast<long>(end_ns % 1000000000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
        }
        const std::uint64_t t2 = now_ns();
        pull(fd, "pull-down");
        const std::uint64_t t3 = now_ns();
        // Taken: the program goes on to its next command (the lines show another running command);
        // waited for in steps of 1 ms, the last read after the whole time.
        bool taken = false;
        const std::uint64_t until = t3 + react_ms * 1000000ull;
        for (;;) {
            const bool last = now_ns() >= until;
            const int byte = lines.byte();
            if (byte != before) {
                taken = true;
                // The next command complete on the lines: the train runs again.
                while (!(lines.byte() & 0x40)) usleep(200);
                break;
            }
            if (last) break;
            usleep(1000);
        }
        std::printf("pulse %u %llu %llu %s\n", width_us, static_cast<unsigned long long>((t2 - t1) / 1000),
                    static_cast<unsigned long long>((t3 - t0) / 1000), taken ? "taken" : "missed");
        std::fflush(stdout);
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: gpio_sim_helper watch DIR PINS | hold CHIP LINE NAME | keep PID | "
                 "pulses DIR PINS INPUT REACT_MS WIDTH_US... | exec [--nobody] PROGRAM ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "watch" && argc == 4) return watch(Lines(argv[2], argv[3]));
    if (command == "hold" && argc == 5)
        return hold(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)), argv[4]);
    if (command == "keep" && argc == 3) return keep(static_cast<pid_t>(std::atoi(argv[2])));
    if (command == "pulses" && argc >= 7) {
        std::vector<unsigned> widths;
        for (int i = 6; i < argc; i++)
            widths.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
        return pulses(Lines(argv[2], argv[3]), argv[4],
                      static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)), widths);
    }
    if (command == "exec" && argc >= 3) {
        int first = 2;
        if (std::string(argv[2]) == "--nobody") {
            first = 3;
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                fail("cannot become nobody");
        }
        if (first >= argc) return usage();
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        setpgid(0, 0);
        execvp(argv[first], argv + first);
        fail(std::string("cannot run ") + argv[first]);
    }
    return usage();
}
