// How soon a key pressed in the window reaches the port: the key faked at the X server (XTest), the
// port write seen as its trace line, which the program writes the moment it writes the port, read
// from a FIFO by one thread that blocks on it.
//
//     key_latency [--velkor=PATH] [--keys=N] [--plain] [--times=FILE]
//
// Runs VELKOR's window on the display that DISPLAY names (Xvfb), twice: in manual control, where
// the program waits for a key ('x' runs the train, SPACE stops it: every key writes the port, then
// the panel redraws for two seconds); and
// in an automatic run's sensor wait (a train that never arrives), where the program tests for a key
// between its reads of the arrival bit ('p' pauses the train, the next key gives it back its
// command). A key that does nothing there ('q') first says that the screen is drawn. The key's moment is
// taken just before XTest sends it; the port's when its line is read. Prints the median, the 99th percentile
// and the largest of each. --plain puts a plain X client in VELKOR's place, one that writes a line for every
// key it is sent: what it shows is the X server's and the measurement's own part. --times writes each key's
// two moments to FILE (CLOCK_MONOTONIC, ns: the key sent, its port line read), a line a key, each way's keys
// under a line naming it, for bench/key_path.py. Needs xdotool (to focus the window) and the X libraries of
// any desktop.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace {

namespace fs = std::filesystem;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "key_latency: %s\n", what.c_str());
    std::exit(1);
}

// The little of Xlib and XTest this needs, reached by the dynamic linker.
struct X {
    void* display = nullptr;
    void* (*open_display)(const char*) = nullptr;
    unsigned long (*string_to_keysym)(const char*) = nullptr;
    unsigned char (*keysym_to_keycode)(void*, unsigned long) = nullptr;
    int (*flush)(void*) = nullptr;
    int (*fake_key)(void*, unsigned int, int, unsigned long) = nullptr;

    X() {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW);
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11 || !xtst) die("libX11 and libXtst are needed");
        open_display = reinterpret_cast<decltype(open_display)>(dlsym(x11, "XOpenDisplay"));
        string_to_keysym = reinterpret_cast<decltype(string_to_keysym)>(dlsym(x11, "XStringToKeysym"));
        keysym_to_keycode = reinterpret_cast<decltype(keysym_to_keycode)>(dlsym(x11, "XKeysymToKeycode"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(x11, "XFlush"));
        fake_key = reinterpret_cast<decltype(fake_key)>(dlsym(xtst, "XTestFakeKeyEvent"));
        if (!open_display || !string_to_keysym || !keysym_to_keycode || !flush || !fake_key)
            die("a function of libX11 or libXtst is missing");
        display = open_display(nullptr);
        if (!display) die("cannot open the display that DISPLAY names");
    }
    unsigned int code(const char* name) { return keysym_to_keycode(display, string_to_keysym(name)); }
    void key(unsigned int code, bool press) {
        fake_key(display, code, press ? 1 : 0, 0);
        flush(display);
    }
};

// The trace's FIFO, read line by line.
class Trace {
public:
    explicit Trace(const fs::path& fifo) {
        if (mkfifo(fifo.c_str(), 0600) != 0) die("mkfifo: " + std::string(std::strerror(errno)));
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ < 0) die("opening the FIFO");
    }
    // The next line whose text holds `what`, and the moment it was read; 0 when none comes by
    // `until_ns`.
    std::int64_t wait_for(const std::string& what, std::int64_t until_ns) {
        for (;;) {
            for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.find(what) != std::string::npos) return read_at_;
            }
            const std::int64_t left = until_ns - now_ns();
            if (left <= 0) return 0;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>((left + 999999) / 1000000)) <= 0) continue;
            char bytes[4096];
            const ssize_t got = ::read(fd_, bytes, sizeof bytes);
            read_at_ = now_ns();
            if (got > 0) buffer_.append(bytes, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_ = -1;
    std::string buffer_;
    std::int64_t read_at_ = 0;
};

// The plain X client: a window that takes key presses, and a trace line for each.
[[noreturn]] void plain_client(const fs::path& fifo) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11) _exit(127);
    auto sym = [x11](const char* name) {
        void* f = dlsym(x11, name);
        if (!f) _exit(127);
        return f;
    };
    auto open_display = reinterpret_cast<void* (*)(const char*)>(sym("XOpenDisplay"));
    auto root = reinterpret_cast<unsigned long (*)(void*)>(sym("XDefaultRootWindow"));
    auto create =
        reinterpret_cast<unsigned long (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned,
                                           unsigned long, unsigned long)>(sym("XCreateSimpleWindow"));
    auto store_name = reinterpret_cast<int (*)(void*, unsigned long, const char*)>(sym("XStoreName"));
    auto select_input = reinterpret_cast<int (*)(void*, unsigned long, long)>(sym("XSelectInput"));
    auto map = reinterpret_cast<int (*)(void*, unsigned long)>(sym("XMapWindow"));
    auto flush = reinterpret_cast<int (*)(void*)>(sym("XFlush"));
    auto next_event = reinterpret_cast<int (*)(void*, void*)>(sym("XNextEvent"));
    void* d = open_display(nullptr);
    if (!d) _exit(127);
    const unsigned long w = create(d, root(d), 0, 0, 640, 480, 0, 0, 0);
    store_name(d, w, "VELKOR plain");
    constexpr long KEY_PRESS_MASK = 1L << 0;
    constexpr int KEY_PRESS = 2;
    select_input(d, w, KEY_PRESS_MASK);
    map(d, w);
    flush(d);
    const int out = ::open(fifo.c_str(), O_WRONLY);
    if (out < 0) _exit(127);
    const char ready[] = "0 screen graphics\n";
    if (::write(out, ready, sizeof ready - 1) < 0) _exit(1);
    long event[24];
    for (;;) {
        next_event(d, event);
        int type = 0;
        std::memcpy(&type, event, sizeof type);
        if (type != KEY_PRESS) continue;
        const char line[] = "0 outport 0x378 0x0000\n";
        if (::write(out, line, sizeof line - 1) < 0) _exit(0);
    }
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(v.size() - 1)));
    return v[std::min(v.size() - 1, i)];
}

struct Way {
    const char* what;
    const char* port;
    const char* script;
    const char* ready;  // the trace's line once the keys can come
    const char* keys[2];
    bool redraws;  // after each key the screen redraws for a while: 'q' read says it is done
};

// One session: `keys` presses, alternately the way's two keys, each timed to its port write.
std::vector<double> measure(const std::string& velkor, const Way& way, int keys, bool plain,
                            std::FILE* times) {
    char name[] = "/tmp/velkor-keys.XXXXXX";
    if (!mkdtemp(name)) die("mkdtemp");
    const fs::path dir = name;
    for (const auto& e : fs::directory_iterator(VELKOR_EXAMPLES))
        fs::copy(e.path(), dir / e.path().filename());
    std::ofstream(dir / "s.txt") << way.script;
    // The FIFO in memory where there is a tmpfs for it: on a disk's file system every write to it
    // also journals its new modification time, a cost of the measurement, not of the port.
    fs::path pipes = dir;
    char shm[] = "/dev/shm/velkor-keys.XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(shm)) pipes = shm;
    const fs::path fifo = pipes / "trace.fifo";
    Trace trace(fifo);
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        if (plain) plain_client(fifo);
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        const std::string port = std::string("--port=") + way.port;
        const std::string traced = "--trace=" + fifo.string();
        execl(velkor.c_str(), velkor.c_str(), "--script=s.txt", traced.c_str(), port.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (std::system(
            "xdotool windowfocus --sync $(xdotool search --sync --onlyvisible --name '^VELKOR' | head -1)") !=
        0)
        die("cannot focus the window");
    if (trace.wait_for(plain ? " screen graphics" : way.ready, now_ns() + 30 * std::int64_t{1000000000}) == 0)
        die("the session did not begin");
    // The screen draws itself piece by piece; a key that does nothing there ('q'), read, says that
    // the program waits in its loop. (Manual control refuses it with a beep.)
    X x;
    if (!plain) {
        x.key(x.code("q"), true);
        x.key(x.code("q"), false);
        if (trace.wait_for(" key 113", now_ns() + 30 * std::int64_t{1000000000}) == 0)
            die("the screen did not come");
        if (way.redraws && trace.wait_for(" nosound", now_ns() + 30 * std::int64_t{1000000000}) == 0)
            die("the screen did not come");
    }
    timespec settle{0, 300000000};
    nanosleep(&settle, nullptr);
    std::vector<double> late_us;
    for (int i = 0; i < keys; ++i) {
        const unsigned int code = x.code(way.keys[i % 2]);
        const std::int64_t pressed = now_ns();
        x.key(code, true);
        const std::int64_t written =
            trace.wait_for(" outport 0x378 ", pressed + 2 * std::int64_t{1000000000});
        x.key(code, false);
        if (written == 0) die(std::string(way.what) + ": a key reached no port write");
        late_us.push_back(static_cast<double>(written - pressed) / 1000.0);
        if (times)
            std::fprintf(times, "%lld %lld\n", static_cast<long long>(pressed),
                         static_cast<long long>(written));
        if (way.redraws && !plain) {
            x.key(x.code("q"), true);
            x.key(x.code("q"), false);
            if (trace.wait_for(" key 113", now_ns() + 30 * std::int64_t{1000000000}) == 0 ||
                trace.wait_for(" nosound", now_ns() + 30 * std::int64_t{1000000000}) == 0)
                die("the screen did not come back");
        }
        // Keys at uneven moments, as a person's.
        timespec pause{0, (60 + 90 * ((i * 7919) % 13) / 13) * 1000000L};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
    if (pipes != dir) fs::remove_all(pipes);
    return late_us;
}

}  // namespace

int main(int argc, char** argv) {
    std::string velkor = VELKOR_BINARY;
    int keys = 60;
    bool plain = false;
    std::string times_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--velkor=", 0) == 0)
            velkor = a.substr(9);
        else if (a.rfind("--keys=", 0) == 0)
            keys = std::max(2, std::atoi(a.c_str() + 7));
        else if (a == "--plain")
            plain = true;
        else if (a.rfind("--times=", 0) == 0)
            times_file = a.substr(8);
        else
            die("usage: key_latency [--velkor=PATH] [--keys=N] [--plain] [--times=FILE]");
    }
    velkor = fs::absolute(velkor).string();
    const Way ways[] = {
        {"manual control (a wait for a key)",
         "sim",
         "wait 1500\nkey Space\nwait 3000\nkey r\n",
         " key 114",
         {"x", "space"},
         true},
        {"a run's sensor wait (a key test between reads of the port)",
         "sim:never",
         "wait 1500\nkey Space\nwait 3000\nkey g\nwait 3000\ntype priklad\nkey Enter\n",
         " outport 0x378 0x0045",
         {"p", "space"},
         false},
    };
    std::FILE* times = nullptr;
    if (!times_file.empty() && !(times = std::fopen(times_file.c_str(), "w")))
        die("cannot write " + times_file);
    for (const Way& way : ways) {
        if (times) std::fprintf(times, "# %s\n", plain ? "a plain X client" : way.what);
        const std::vector<double> late = measure(velkor, way, keys, plain, times);
        std::printf("key pressed -> port written, %s: median %.0f us, p99 %.0f us, max %.0f us (%zu keys)\n",
                    plain ? "a plain X client" : way.what, percentile(late, 50), percentile(late, 99),
                    *std::max_element(late.begin(), late.end()), late.size());
        if (plain) break;
    }
    if (times) std::fclose(times);
    return 0;
}
