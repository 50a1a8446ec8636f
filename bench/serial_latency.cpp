// How late the run's next command follows the serial bridge's "arrived", measured with as little of
// the measurement in the way as can be: one thread that blocks on the master side of a
// pseudo-terminal, answers every command byte at once as the bridge does (docs/serial-bridge.md),
// and reads CLOCK_MONOTONIC the moment a byte comes.
//
//     serial_latency [--velkor=PATH] [--steps=N] [--window] [--plain]
//
// It starts VELKOR on the line with a key script that begins an automatic run of a timetable whose
// every step waits for the sensor, alternately to station 5 to the right and to station 3 to the
// left. At a varying moment of each sensor wait it sends "arrived" and notes when the next command
// (a byte other than the repeat of the command in force) reaches it; less the run's own 300 ms
// between steps, that is what the program adds. Headless on the real clock by default; --window
// runs the window on the display that DISPLAY names. --plain puts a plain program in VELKOR's
// place, one that blocks on the line and answers 300 ms after each "arrived": what it shows is the
// pseudo-terminal's and the sleep's own part. Prints the median, the 99th percentile and the largest.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge_protocol.h"

namespace {

namespace fs = std::filesystem;

constexpr double RUN_PAUSE_US = 300000;  // the run's own pause before each step

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "serial_latency: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void put(int fd, unsigned char byte) {
    while (::write(fd, &byte, 1) != 1)
        if (errno != EINTR && errno != EAGAIN) die("writing to the line");
}

// A frame of the bridge's (bridge_protocol.h), with the arrival input and the latch in its state.
void say(int fd, std::uint8_t kind, std::uint8_t value, bool arrived, bool latched) {
    std::uint8_t f[bridge::UP_SIZE];
    bridge::make_up(kind, value, bridge::state_byte(arrived, latched), f);
    for (const std::uint8_t b : f) put(fd, b);
}
void send_down(int fd, std::uint8_t kind, std::uint8_t value) {
    std::uint8_t f[bridge::DOWN_SIZE];
    bridge::make_down(kind, value, f);
    for (const std::uint8_t b : f) put(fd, b);
}

void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) die("tcgetattr");
    cfmakeraw(&t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) die("tcsetattr");
}

struct Options {
    std::string velkor = VELKOR_BINARY;
    int steps = 60;
    bool window = false;
    bool plain = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--velkor=", 0) == 0)
            o.velkor = a.substr(9);
        else if (a.rfind("--steps=", 0) == 0)
            o.steps = std::max(1, std::atoi(a.c_str() + 8));
        else if (a == "--window")
            o.window = true;
        else if (a == "--plain")
            o.plain = true;
        else {
            std::fprintf(stderr, "usage: serial_latency [--velkor=PATH] [--steps=N] [--window] [--plain]\n");
            std::exit(2);
        }
    }
    o.velkor = fs::absolute(o.velkor).string();  // the program runs in its session folder
    return o;
}

// A session folder with the examples, the key script and the timetable of sensor waits.
fs::path session(int steps) {
    char name[] = "/tmp/velkor-latency.XXXXXX";
    if (!mkdtemp(name)) die("mkdtemp");
    fs::path dir = name;
    for (const auto& e : fs::directory_iterator(VELKOR_EXAMPLES))
        fs::copy(e.path(), dir / e.path().filename());
    std::ofstream(dir / "s.txt") << "wait 1500\nkey Space\nwait 3000\nkey g\nwait 3000\ntype tam\nkey "
                                    "Enter\nwait 600000\n";
    std::ofstream table(dir / "tam.dat");
    for (int i = 0; i < steps + 2; ++i) table << (i % 2 == 0 ? "p,r,0,5\n" : "p,l,0,3\n");
    table << "k,\n";
    return dir;
}

// The plain program: blocks on the line, and 300 ms after each "arrived" sends the next command.
[[noreturn]] void plain_program(const char* line_path) {
    const int line = ::open(line_path, O_RDWR | O_NOCTTY);
    if (line < 0) die("opening the line");
    make_raw(line);
    unsigned char command = 0x45;
    send_down(line, bridge::ARM, bridge::VERSION);
    send_down(line, bridge::COMMAND, command);
    for (;;) {
        unsigned char bytes[64];
        const ssize_t got = ::read(line, bytes, sizeof bytes);
        if (got <= 0) _exit(0);
        // A REPORT whose state says "arrived" (its kind, then its state two bytes on).
        bool arrived = false;
        for (ssize_t k = 0; k + 2 < got; ++k)
            arrived |= bytes[k] == bridge::REPORT && (bytes[k + 2] & bridge::ARRIVED);
        if (arrived) {
            const timespec pause{0, 300000000};
            nanosleep(&pause, nullptr);
            command = command == 0x45 ? 0x63 : 0x45;
            send_down(line, bridge::COMMAND, command);
        }
    }
}

pid_t start(const Options& o, const char* line_path, const fs::path& dir) {
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid > 0) return pid;
    if (o.plain) plain_program(line_path);
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string port = std::string("--port=serial:") + line_path;
    if (o.window) {
        execl(o.velkor.c_str(), o.velkor.c_str(), "--script=s.txt", port.c_str(),
              static_cast<char*>(nullptr));
    } else {
        unsetenv("DISPLAY");
        execl(o.velkor.c_str(), o.velkor.c_str(), "--video=headless", "--realtime", "--script=s.txt",
              port.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
}

// The bridge's side of the line. Every frame is answered at once; `until_ns` bounds the wait.
class Bridge {
public:
    explicit Bridge(int master) : master_(master) {}

    // The train has arrived: the bridge reports it.
    void arrive() {
        arrived_ = true;
        say(master_, bridge::REPORT, pins_, true, false);
    }

    // Waits until `until_ns` for a command other than `current`; answers all that come. Returns
    // the moment the first such byte was read (0 if none came), and the byte.
    std::int64_t wait_command(std::int64_t until_ns, unsigned char current, unsigned char* command) {
        for (;;) {
            const std::int64_t left = until_ns - now_ns();
            if (left <= 0) return 0;
            pollfd p{master_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>((left + 999999) / 1000000));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) die("poll");
            if (ready == 0) continue;
            unsigned char bytes[64];
            const ssize_t got = ::read(master_, bytes, sizeof bytes);
            const std::int64_t t = now_ns();
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return 0;  // the program has closed the line
            std::int64_t first = 0;
            for (ssize_t k = 0; k < got; ++k) {
                frame_[count_++] = bytes[k];
                if (count_ == 1 && bytes[k] != bridge::DOWN_MARK) count_ = 0;
                if (count_ < bridge::DOWN_SIZE) continue;
                count_ = 0;
                if (frame_[1] == bridge::ARM) {
                    latched_ = false;
                    say(master_, bridge::ARMED, pins_, arrived_, latched_);
                    continue;
                }
                const unsigned char value = frame_[2];
                if (value != pins_) arrived_ = false;  // a new station's sensor
                pins_ = latched_ ? 0 : value;
                say(master_, bridge::ANSWER, pins_, arrived_, latched_);
                if (!first && value != current) {
                    first = t;
                    *command = value;
                }
            }
            if (first) return first;
        }
    }

    // Answers whatever comes for `ms`; a new command then is a fault of the run.
    bool idle(int ms, unsigned char current) {
        unsigned char other = 0;
        return wait_command(now_ns() + std::int64_t{ms} * 1000000, current, &other) == 0;
    }

private:
    int master_;
    std::uint8_t frame_[bridge::DOWN_SIZE] = {};
    std::size_t count_ = 0;
    bool latched_ = true;
    bool arrived_ = false;
    std::uint8_t pins_ = 0;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(v.size() - 1)));
    return v[std::min(v.size() - 1, i)];
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("posix_openpt");
    const char* name = ptsname(master);
    if (!name) die("ptsname");
    const std::string line_path = name;
    const int slave = ::open(line_path.c_str(), O_RDWR | O_NOCTTY);  // kept open: no hang-up between users
    if (slave < 0) die("opening the pseudo-terminal");
    make_raw(slave);
    say(master, bridge::HELLO, bridge::VERSION, false, true);  // the bridge's start: latched
    say(master, bridge::LATCHED, bridge::CAUSE_POWER_ON, false, true);

    const fs::path dir = session(o.steps);
    const pid_t pid = start(o, line_path.c_str(), dir);
    Bridge bridge(master);

    unsigned char command = 0;
    int status = 0;
    if (bridge.wait_command(now_ns() + 30 * std::int64_t{1000000000}, 0, &command) == 0) {
        std::fprintf(stderr, "serial_latency: the run sent no command\n");
        status = 1;
    }
    std::vector<double> late_us;
    for (int i = 0; status == 0 && i < o.steps; ++i) {
        // Somewhere in the sensor wait, as a train would arrive: 50 to 150 ms after the command.
        if (!bridge.idle(50 + 100 * ((i * 7919) % 13) / 13, command)) {
            std::fprintf(stderr, "serial_latency: a command came before the arrival\n");
            status = 1;
            break;
        }
        const std::int64_t arrived = now_ns();
        bridge.arrive();
        unsigned char next = 0;
        const std::int64_t got = bridge.wait_command(arrived + 5 * std::int64_t{1000000000}, command, &next);
        if (got == 0) {
            std::fprintf(stderr, "serial_latency: no command after the arrival of step %d\n", i + 1);
            status = 1;
            break;
        }
        late_us.push_back(static_cast<double>(got - arrived) / 1000.0 - RUN_PAUSE_US);
        command = next;
    }

    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(slave);
    close(master);
    fs::remove_all(dir);
    if (late_us.empty()) return 1;
    std::vector<double> sorted = late_us;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "%s%s: arrived -> next command, less the run's 300 ms: median %.0f us, p99 %.0f us, max %.0f us "
        "(%zu steps)\n",
        o.plain ? "plain program" : "velkor", o.plain ? "" : (o.window ? " (window)" : " (headless)"),
        percentile(late_us, 50), percentile(late_us, 99), sorted.back(), late_us.size());
    return status;
}
