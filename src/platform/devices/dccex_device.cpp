// A DCC locomotive through a DCC-EX command station (docs/dcc-ex.md), on a USB serial line at
// 115200 baud, 8N1, no flow control, held exclusively, or on a TCP connection to its WiFi or
// Ethernet port. The device plays the layout electronics' part: a command with the run bit sets
// the locomotive going (<t CAB SPEED DIR>, right forward, left reverse) toward the station in the
// station bits; when that station's sensor reports occupied (<Q ID>) the device stops the
// locomotive at once and the arrival bit shows, until a command names another station.
//
// The station's protocol has no checksum, no sequence numbers and no heartbeat, so the device
// checks what it can:
// - every speed command is confirmed by the station's broadcast of the locomotive's state
//   (<l CAB 0 SPEEDBYTE FUNCTIONS>), which it sends only when the speed or the direction changed:
//   the device sends a command only when it changes what the station holds, and each must be
//   answered, in order, with exactly the speed byte it asks for, within CONFIRM_MS (a serial line)
//   or CONFIRM_TCP_MS;
// - a refusal (<X>), a broadcast that contradicts what was sent, the station's restart (its
//   banner unasked), its main track's power going off (<p0>, <p0 MAIN>), the line closing, and
//   silence (the station leaves a cheap question, <#>, asked every QUERY_EVERY_MS, unanswered for
//   the same bound) are faults: the emergency stop <!> goes out where the line still takes it,
//   and the port latches, said once.
// Track power is switched on (<1>) only at the person's act (arm), never at start; until then,
// and after a fault until the next act, the locomotive is held stopped whatever the program sends.
// A line that closed is let go at once. The person's next act opens it again and meets the station
// as at the start, on a thread of its own while the program goes on; the act after that drives.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/devices/hardware_port.h"
#include "platform/devices/serial_line.h"
#include "platform/lpt.h"

namespace pc {

namespace {

using Clock = std::chrono::steady_clock;

// How long the station has to confirm a command or answer a question. On a serial line an answer
// comes within one pass of the station's loop and the 14 characters of the broadcast (about 2 ms);
// 250 ms leaves room for a pass held up by its display or an EEPROM write and still finds a
// command lost or driven to another locomotive before that locomotive has gone far (a quarter
// of a second: 8 cm at a brisk HO scale speed). Over WiFi a TCP segment that is lost waits for its
// retransmission, 200 ms at the least: a second.
constexpr int CONFIRM_MS = 250;
constexpr int CONFIRM_TCP_MS = 1000;
// The question that tells a station alive from a silent one goes out this often: a station gone
// quiet is found within half a second and the bound above. Three bytes each time, and a six-byte
// answer: nothing beside the line's 11,520 characters a second.
constexpr std::uint64_t QUERY_EVERY_US = 500000;
// After opening: how long the station has to say who it is (a Mega restarts when its port opens
// and speaks after its bootloader, about a second), asked again this often.
constexpr int OPEN_PATIENCE_MS = 5000;
constexpr int ASK_AGAIN_MS = 500;
// How long a write may wait for room on the line before the station counts as gone.
constexpr int WRITE_PATIENCE_MS = 500;
// How long the program's end waits for an open of the line given up: the open's every wait ends
// at once when told, so only a name being looked up (DNS) or a line that will not drain holds it.
constexpr int GIVE_UP_PATIENCE_MS = 2000;
// The longest message the station sends that the device reads; anything longer is cut off and
// dropped (the station's own commands are at most 63 characters).
constexpr std::size_t LONGEST_MESSAGE = 200;

constexpr int FORWARD = 0x80;  // the speed byte's direction bit

// The messages between '<' and '>', one byte at a time; bytes outside them are ignored.
class Messages {
public:
    // True when `byte` ended a message, now in `out`.
    bool take(char byte, std::string& out) {
        if (byte == '<') {
            inside_ = true;
            text_.clear();
            return false;
        }
        if (!inside_) return false;
        if (byte == '>') {
            inside_ = false;
            if (text_.size() > LONGEST_MESSAGE) return false;
            out = text_;
            return true;
        }
        if (text_.size() <= LONGEST_MESSAGE) text_ += byte;
        return false;
    }

private:
    bool inside_ = false;
    std::string text_;
};

// The whitespace-separated words of a message, each a number where it can be one.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool number(const std::string& text, long& value) {
    if (text.empty() || text.size() > 9) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

// What a power report (<p0 ...>, <p1 ...>) says of the main track, where the locomotive runs:
//   <p1> <p0>            every track on, off
//   <p1 MAIN> <p0 MAIN>  the main track
//   <p1 JOIN>            the main track, its signal on the programming track too
//   <p1 PROG> <p0 PROG>  the programming track alone: nothing of the main track
//   <p1 A> ... <p0 H>    one output of the motor shield: the report does not say which track it
//                        feeds, so one switched off may be the main track's, and one switched on
//                        says nothing until the report of every track comes
// Any other word after p0 is taken as the main track's, whatever it names: a track switched off
// that may be the train's stops it.
enum class MainPower { on, off, unsaid };

MainPower main_power(const std::vector<std::string>& w) {
    if (w.empty() || (w[0] != "p0" && w[0] != "p1")) return MainPower::unsaid;
    const bool on = w[0] == "p1";
    if (w.size() == 1) return on ? MainPower::on : MainPower::off;
    std::string track = w[1];
    for (char& c : track) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (track == "PROG") return MainPower::unsaid;
    if (track == "MAIN" || track == "JOIN") return on ? MainPower::on : MainPower::off;
    return on ? MainPower::unsaid : MainPower::off;
}

// The speed byte of the station's broadcast: bit 7 forward, the low bits the speed step + 1 (0: at
// rest, 1: an emergency stop).
int speed_byte(int step, bool forward) {
    return (forward ? FORWARD : 0) | (step > 0 ? step + 1 : 0);
}

// "60 forward", "stopped, reverse", "emergency stop, forward".
std::string byte_words(int byte) {
    const int low = byte & 0x7f;
    const char* way = (byte & FORWARD) ? "forward" : "reverse";
    if (low == 0) return std::string("stopped, ") + way;
    if (low == 1) return std::string("emergency stop, ") + way;
    return "step " + std::to_string(low - 1) + " " + way;
}

// The same, short, for the monitor: "60 fwd", "stop rev", "e-stop fwd".
std::string short_words(int byte) {
    const int low = byte & 0x7f;
    const char* way = (byte & FORWARD) ? " fwd" : " rev";
    if (low == 0) return std::string("stop") + way;
    if (low == 1) return std::string("e-stop") + way;
    return "step " + std::to_string(low - 1) + way;
}

std::string throttle(int cab, int byte) {
    const int low = byte & 0x7f;
    return "<t " + std::to_string(cab) + " " + std::to_string(low > 1 ? low - 1 : 0) + " " +
           ((byte & FORWARD) ? "1" : "0") + ">";
}

std::string line_remedy(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "no such device: check the path (ls /dev/ttyACM* /dev/ttyUSB*) and that the station is "
                   "plugged in";
        case EACCES:
        case EPERM:
            return "the line belongs to the group 'dialout': add yourself to it with sudo usermod -aG "
                   "dialout $USER, then log out and in again";
        case EBUSY:
            return "another program holds the line (a serial monitor, JMRI, ModemManager?): close it";
        case ENOTTY:
            return "that is not a serial line: give the station's tty, e.g. dccex:/dev/ttyACM0";
        default:
            return "check the device path and the cable";
    }
}

// What is said of a station that did not answer as DCC-EX, with what came instead.
std::string heard_words(const std::string& heard) {
    if (heard.empty()) return "nothing came back";
    std::string shown;
    for (const char c : heard.substr(0, 40))
        shown += (c >= 32 && c < 127) ? std::string(1, c) : std::string("?");
    return "it answered '" + shown + "', which is not DCC-EX";
}

// The station's line as the person gave it: the tty, or HOST:PORT.
std::string station_line(const DccexOptions& options) {
    return options.tcp ? options.host + ":" + std::to_string(options.port) : options.path;
}

int confirm_ms(const DccexOptions& options) {
    return options.tcp ? CONFIRM_TCP_MS : CONFIRM_MS;
}

// What the open learnt of the station: who it is, its main track's power, its sensors' states (by
// station). The locomotive is known stopped, forward.
struct Met {
    std::string version;
    bool power = false;
    std::vector<bool> occupied;
};

// What an open on a thread of its own shares with the program: a descriptor that, once readable,
// tells the open to give up at once (the program ends); the line while the open holds it, for the
// crash handler's emergency stop; whether an open given up sends the emergency stop on the line it
// held (the locomotive may still run behind it), and whether that went out.
struct OpenWatch {
    int give_up_fd = -1;
    std::atomic<int> line{-1};
    bool stop_if_given_up = false;
    bool stop_sent = false;
};

// True when the open is told to give up.
bool told_to_give_up(int give_up_fd) {
    if (give_up_fd < 0) return false;
    pollfd told{give_up_fd, POLLIN, 0};
    return ::poll(&told, 1, 0) == 1;
}

// Opens the station's line (or connects to it) and meets the station: the descriptor, or -1 with
// `error` set to the one line that says why (a refused serial line is given back as found).
// `watch`, for an open on a thread of its own, may tell it to give up.
int open_station(const std::string& name, const DccexOptions& options, Met& met, std::string& error,
                 OpenWatch* watch = nullptr);

// The line opened again and the station met on a thread of its own: the thread has its own copy of
// what the open needs and touches nothing but this; it sets `fd`, `met` and `error`, then `done`,
// and makes `done_fd` readable. Whoever lets go of it last closes what it holds.
struct Reopen {
    std::string name;
    DccexOptions options;
    OpenWatch watch;
    int done_fd = -1;
    std::atomic<bool> done{false};
    int fd = -1;
    Met met;
    std::string error;

    Reopen() = default;
    Reopen(const Reopen&) = delete;
    Reopen& operator=(const Reopen&) = delete;
    ~Reopen() {
        for (const int d : {done_fd, watch.give_up_fd, fd})
            if (d >= 0) ::close(d);
    }

    void run() noexcept {
        try {
            fd = open_station(name, options, met, error, &watch);
        } catch (const std::exception& e) {
            error = std::string("velkor: ") + name + ": " + e.what();
        }
        done = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t told = ::write(done_fd, &one, sizeof one);
    }
};

class DccexDevice final : public HardwarePort {
public:
    DccexDevice(int fd, std::string name, const DccexOptions& options)
        : HardwarePort(std::move(name)),
          line_(station_line(options)),
          fd_(fd),
          socket_(options.tcp),
          options_(options),
          confirm_ms_(confirm_ms(options)),
          occupied_(options.sensors.size(), false) {}

    ~DccexDevice() override {
        // An open of the line still going on gives up first, so that nothing is left writing to
        // the station once the program has gone.
        give_up_reopen();
        if (closed_ && unsettled_at_close_ && stopped_on_the_way_out_)
            std::fprintf(stderr,
                         "velkor: %s: the program ended while the line was being opened again; the "
                         "emergency stop <!> was sent on it\n",
                         name().c_str());
        // The last stop may still be on its way: it is waited for, and an emergency stop follows
        // when it does not come as sent, so that the program never leaves a locomotive running.
        // What became of it is said as it is: a line that closed meanwhile took no emergency stop,
        // and then only the track power stops the locomotive. (A line closed before the end was
        // said when it closed.)
        if (!closed_) {
            try {
                const auto give_up = Clock::now() + std::chrono::milliseconds(confirm_ms_);
                while (confirmation_owed() && !closed_ && Clock::now() < give_up) await_line(give_up);
                const bool unsettled = closed_ ? unsettled_at_close_ : confirmation_owed() || moving();
                const bool sent = unsettled && !closed_ && write_text("<!>");
                if (unsettled && sent) {
                    std::fprintf(stderr,
                                 "velkor: %s: the last stop was not confirmed; the emergency stop "
                                 "<!> was sent\n",
                                 name().c_str());
                } else if (unsettled) {
                    std::fprintf(stderr,
                                 "velkor: %s: the last stop was not confirmed; %s: the emergency "
                                 "stop <!> could not be sent; cut the track power\n",
                                 name().c_str(),
                                 closed_ ? "the line was closed" : "the station takes no more commands");
                }
            } catch (const DeviceError&) {
            }
            if (!socket_ && !closed_) ::tcdrain(fd_);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // What the open learnt: who the station is, its power, its sensors' states, the locomotive
    // known stopped, forward.
    void opened(Met met) {
        version_ = std::move(met.version);
        power_ = met.power;
        occupied_ = std::move(met.occupied);
        station_ = speed_byte(0, true);
        forward_stop_ = true;
    }

    void write_data(std::uint64_t now_us, std::uint8_t value) override {
        now_us_ = now_us;
        data_ = value;
        // Another station commanded: the arrival at the last one counts no more, whatever the
        // commands between (the all-stop names station 0).
        if ((value & lpt::RUN) && (value & lpt::STATION) != arrived_at_) arrived_at_ = -1;
        if (value & lpt::RUN) forward_ = !(value & lpt::LEFT);
        const int station = value & lpt::STATION;
        const auto index = static_cast<std::size_t>(station);
        const bool lacked = index < options_.present.size() && !options_.present[index];
        if ((value & lpt::RUN) && armed_ && station != lpt::NO_STATION &&
            (index >= options_.sensors.size() || lacked)) {
            // The locomotive would never be stopped: it is held, and the person told.
            armed_ = false;
            if (!latch_)
                latch_ = lacked ? "station " + std::to_string(station) +
                                      " is not on the layout: no sensor there stops the locomotive "
                                      "(docs/dcc-ex.md)"
                                : "station " + std::to_string(station) + " has no sensor: sensors= names " +
                                      std::to_string(options_.sensors.size()) + " (docs/dcc-ex.md)";
        }
        take_in();
        drive();
    }

    std::uint8_t read_data(std::uint64_t) override { return data_; }

    std::uint8_t read_status(std::uint64_t now_us) override {
        now_us_ = now_us;
        take_in();
        return seen_status(at_station() ? lpt::ARRIVED : 0);
    }

    // While the line is opened again, the open's end wakes the wait.
    int wait_descriptor() const override {
        if (reopen_) return reopen_->done_fd;
        return closed_ ? -1 : fd_.load();
    }

    // Whatever the program waits for (a timed step's countdown too), the station's lines are taken
    // in as they come: a sensor's report stops the locomotive at once, a fault is acted on at once;
    // and so is the end of an open of the line.
    int service_descriptor() const override { return wait_descriptor(); }

    std::optional<std::string> take_latch() override {
        std::optional<std::string> reason = std::move(latch_);
        latch_.reset();
        return reason;
    }

    // The person's act: track power on, the locomotive's state made known where a fault left it
    // unknown; the link must be alive. On a closed line the act only opens it again (reopen); the
    // act that finds the open finished only says how it went: the person acts again to drive.
    void arm(std::uint64_t now_us) override {
        now_us_ = now_us;
        if (armed_) return;
        if (reopen_) {
            if (!take_reopened())
                latch_ = "the line to the DCC-EX station (" + line_name() +
                         ") is still being opened again: wait for the station to answer";
            return;
        }
        take_in();
        if (closed_) {
            reopen();
            return;
        }
        if (silent_) {
            latch_ = "the DCC-EX station does not answer (" + line_name() + "): check it and its line";
            return;
        }
        armed_ = true;
        estopped_ = false;
        // Track power on; a station whose power is off must say that it switched it on.
        send("<1>");
        note("sent <1>");
        if (!power_)
            power_owed_ =
                Owed{0, false, now_us + due_in(), Clock::now() + std::chrono::milliseconds(confirm_ms_)};
        drive();
    }

    // The person's act on a closed line (the cable pulled and put back, the connection lost): the
    // line is opened again and the station met as at the start (who it is, its sensors, the
    // locomotive stopped and confirmed) on a thread of its own, while the program goes on: a Mega
    // restarts as its port opens, and a station that does not answer is waited for five seconds,
    // more over TCP. The train stays latched, the latch saying so.
    void reopen() {
        auto job = std::make_shared<Reopen>();
        job->name = name();
        job->options = options_;
        job->watch.stop_if_given_up = unsettled_at_close_;
        job->done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        job->watch.give_up_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::string failed;
        if (job->done_fd < 0 || job->watch.give_up_fd < 0)
            failed = std::string("eventfd: ") + std::strerror(errno);
        if (failed.empty()) {
            // The thread takes no signal: they go to the program's thread, whose waits they end.
            sigset_t all, before;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &before);
            try {
                reopener_ = std::thread([job] { job->run(); });
                pthread_setname_np(reopener_.native_handle(), "velkor-reopen");
            } catch (const std::system_error& e) {
                failed = std::string("a thread for the open: ") + e.what();
            }
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        if (!failed.empty()) {
            note("line not opened again: " + failed);
            latch_ = "the line to the DCC-EX station is closed (" + line_name() +
                     ") and could not be opened again: " + failed;
            return;
        }
        reopen_ = std::move(job);
        reopen_line_ = &reopen_->watch;
        reopen_look_us_ = now_us_ + QUERY_EVERY_US;
        note("opening the line again");
        latch_ = "the line to the DCC-EX station (" + line_name() +
                 ") is being opened again: wait for the station to answer";
    }

    // Takes the end of an open of the line, when it has come: true then. The station met, the
    // device is as after the start (the locomotive stopped and confirmed, the track power as the
    // station has it, nothing armed) and the latch says that the next act drives; the open
    // refused, the latch says why.
    bool take_reopened() {
        if (!reopen_ || !reopen_->done) return false;
        reopener_.join();
        const std::shared_ptr<Reopen> job = std::move(reopen_);
        stopped_on_the_way_out_ = job->watch.stop_sent;
        if (job->fd < 0) {
            reopen_line_ = nullptr;
            // "velkor: NAME: why" or "velkor: cannot open NAME: why", without the program's name.
            const std::string& error = job->error;
            std::string why = error.rfind("velkor: ", 0) == 0 ? error.substr(8) : error;
            if (why.rfind(name() + ": ", 0) == 0) why = why.substr(name().size() + 2);
            note("line not opened again: " + why);
            latch_ = "the line to the DCC-EX station is closed (" + line_name() +
                     ") and could not be opened again: " + why;
            return true;
        }
        fd_ = job->fd;
        reopen_line_ = nullptr;
        job->fd = -1;
        closed_ = false;
        silent_ = false;
        messages_ = Messages{};
        owed_.clear();
        power_owed_.reset();
        query_owed_.reset();
        last_query_us_ = now_us_;
        opened(std::move(job->met));
        note("line opened again: the station " + version_ + ", the locomotive stopped");
        latch_ = "the DCC-EX station is back (" + line_name() + ", " + version_ +
                 "): the locomotive stopped; act again to drive";
        return true;
    }

    // At the end: an open still going on is told to give up and waited for, a little; one that
    // does not end by then (a name being looked up) is left to end by itself, holding nothing of
    // the device's and writing nothing more.
    void give_up_reopen() {
        if (!reopen_) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t told = ::write(reopen_->watch.give_up_fd, &one, sizeof one);
        const auto give_up = Clock::now() + std::chrono::milliseconds(GIVE_UP_PATIENCE_MS);
        while (!reopen_->done) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
            if (left <= 0) break;
            pollfd done{reopen_->done_fd, POLLIN, 0};
            ::poll(&done, 1, static_cast<int>(left));
        }
        if (take_reopened()) return;
        reopen_line_ = nullptr;
        reopener_.detach();
        reopen_.reset();
    }

    void stop_from_signal() noexcept override {
        static const char stop[] = "<!>";
        const auto write_stop = [this](int fd) {
            if (fd < 0) return;
            if (socket_) [[maybe_unused]]
                const ssize_t sent = ::send(fd, stop, 3, MSG_NOSIGNAL | MSG_DONTWAIT);
            else [[maybe_unused]]
                const ssize_t sent = ::write(fd, stop, 3);
        };
        write_stop(fd_);
        // The line an open going on holds.
        if (const OpenWatch* watch = reopen_line_.load()) write_stop(watch->line.load());
    }

    std::optional<std::uint64_t> next_service_us(std::uint64_t) const override {
        // While the line is opened again the program is serviced as often as it asks a live
        // station its question, so that it goes on as it does then; the open's end wakes it sooner.
        if (reopen_) return reopen_look_us_;
        if (closed_) return std::nullopt;
        std::optional<std::uint64_t> due;
        const auto sooner = [&due](std::uint64_t t) {
            if (!due || t < *due) due = t;
        };
        if (!owed_.empty()) sooner(owed_.front().due_us);
        if (power_owed_) sooner(power_owed_->due_us);
        if (query_owed_)
            sooner(query_owed_->due_us);
        else
            sooner(last_query_us_ + QUERY_EVERY_US);
        return due;
    }

    void service(std::uint64_t now_us) override {
        now_us_ = now_us;
        if (reopen_) reopen_look_us_ = now_us + QUERY_EVERY_US;
        take_in();
        // On a virtual clock the due moment may come before the bound has passed in the world: the
        // answer is waited for until it has.
        while (!closed_ && !owed_.empty() && owed_.front().due_us <= now_us) {
            await_line(owed_.front().give_up);
            if (!owed_.empty() && Clock::now() >= owed_.front().give_up) {
                const Owed o = owed_.front();
                if (o.optional) {
                    owed_.pop_front();
                    continue;
                }
                fault(Fault::command, "the DCC-EX station did not confirm " + throttle(options_.cab, o.byte) +
                                          " within " + std::to_string(confirm_ms_) + " ms");
            }
        }
        if (!closed_ && power_owed_ && power_owed_->due_us <= now_us) {
            await_line(power_owed_->give_up);
            if (power_owed_ && Clock::now() >= power_owed_->give_up) {
                power_owed_.reset();
                fault(Fault::link, "the DCC-EX station did not switch its track power on within " +
                                       std::to_string(confirm_ms_) + " ms");
            }
        }
        if (!closed_ && query_owed_ && query_owed_->due_us <= now_us) {
            await_line(query_owed_->give_up);
            if (query_owed_ && Clock::now() >= query_owed_->give_up) {
                query_owed_.reset();
                last_query_us_ = now_us;
                if (!silent_) {
                    silent_ = true;
                    note("station silent");
                    fault(Fault::link, "the DCC-EX station stopped answering (" + line_name() +
                                           "): no answer within " + std::to_string(confirm_ms_) + " ms");
                }
            }
        }
        if (!closed_ && !query_owed_ && last_query_us_ + QUERY_EVERY_US <= now_us) {
            send("<#>");
            last_query_us_ = now_us;
            query_owed_ =
                Owed{0, false, now_us + due_in(), Clock::now() + std::chrono::milliseconds(confirm_ms_)};
        }
        drive();
    }

    std::string describe(std::uint64_t now_us) const override {
        std::string text = "cab " + std::to_string(options_.cab) + ": ";
        text += station_ ? byte_words(*station_) : "unknown";
        const std::string sensor = HardwarePort::describe(now_us);
        return sensor.empty() ? text : text + ", " + sensor;
    }

    std::vector<LayoutEvent> take_events(std::uint64_t) override {
        std::vector<LayoutEvent> out;
        out.swap(events_);
        return out;
    }

    std::optional<DevicePanel> panel(std::uint64_t) const override {
        DevicePanel p;
        p.heading = "DCC-EX " + (version_.empty() ? std::string("STATION") : version_);
        const char* link = reopen_ ? "opening" : closed_ ? "closed" : silent_ ? "SILENT" : "answering";
        p.lines.push_back(std::string("link ") + link + ", power " + (power_ ? "on" : "off"));
        p.alarm = closed_ || silent_;
        // Behind a closed line the station keeps whatever it held: nothing holds the locomotive.
        p.lines.push_back("cab " + std::to_string(options_.cab) +
                          (closed_  ? ", out of reach"
                           : armed_ ? ", may run"
                                    : ", held stopped"));
        const std::optional<int> sent = heading();
        p.lines.push_back("sent      " + (sent ? short_words(*sent) : std::string("-")));
        p.lines.push_back("confirmed " + (station_ ? short_words(*station_) : std::string("-")) +
                          (owed_.empty() ? "" : ", awaited"));
        std::string line = "sensors";
        for (std::size_t s = 0; s < options_.sensors.size(); ++s) {
            const std::string item = " " + std::to_string(s) + (occupied_[s] ? "*" : "");
            if (line.size() + item.size() > 33) {
                p.lines.push_back(line);
                line = "       ";
            }
            line += item;
        }
        p.lines.push_back(line);
        p.lines.push_back("        (*: occupied)");
        return p;
    }

private:
    enum class Fault { command, link, restart };

    struct Owed {
        int byte;       // the speed byte the broadcast must show (commands only)
        bool optional;  // a command that may change nothing: no broadcast need come for it
        std::uint64_t due_us;
        Clock::time_point give_up;
        bool estop = false;  // the emergency stop: any speed byte of an emergency stop answers it
        bool answered_by(int b) const { return estop ? (b & 0x7f) == 1 : b == byte; }
    };

    const std::string& line_name() const { return line_; }

    std::uint64_t due_in() const { return static_cast<std::uint64_t>(confirm_ms_) * 1000; }

    void note(std::string text) { events_.push_back({now_us_, "dccex " + std::move(text)}); }

    // The station the current command names has its sensor occupied, or the locomotive was
    // stopped there.
    bool at_station() const {
        const int station = data_ & lpt::STATION;
        if (station == lpt::NO_STATION || static_cast<std::size_t>(station) >= occupied_.size()) return false;
        return arrived_at_ == station || occupied_[static_cast<std::size_t>(station)];
    }

    // The speed byte the station holds, or will once what is on its way is taken; unknown after an
    // emergency stop until the station says.
    std::optional<int> heading() const {
        for (auto o = owed_.rbegin(); o != owed_.rend(); ++o)
            if (!o->estop) return o->byte;
        return station_;
    }

    // A command sent (the last stop too) that the station has not confirmed yet.
    bool confirmation_owed() const {
        return std::any_of(owed_.begin(), owed_.end(), [](const Owed& o) { return !o.optional; });
    }

    // The station last said the locomotive runs.
    bool moving() const { return station_ && (*station_ & 0x7f) > 1; }

    // The speed byte the locomotive should have now.
    int wanted() const {
        const bool run =
            armed_ && !estopped_ && (data_ & lpt::RUN) &&
            ((data_ & lpt::STATION) == lpt::NO_STATION ||
             (static_cast<std::size_t>(data_ & lpt::STATION) < occupied_.size() && !at_station()));
        // A stop keeps the direction the locomotive has, so that its lights do not change.
        if (!run) return speed_byte(0, forward_stop_);
        return speed_byte((data_ & lpt::SLOW) ? options_.slow : options_.fast, forward_);
    }

    // Sends what the locomotive should have, when the station holds something else.
    void drive() {
        if (closed_ || silent_) return;
        const int want = wanted();
        std::optional<int> h = heading();
        if (h && *h == want) return;
        if (!h) {
            // What the station holds is not known (after an emergency stop or its restart): a stop
            // in the other direction first, which may change nothing and so go unanswered, makes
            // the stop that follows a change the station must confirm.
            const int other = speed_byte(0, (want & FORWARD) == 0);
            command(other, true);
            command(speed_byte(0, (want & FORWARD) != 0), false);
            if ((want & 0x7f) == 0) return;
        }
        command(want, false);
    }

    void command(int byte, bool optional) {
        if (!optional) forward_stop_ = (byte & FORWARD) != 0;
        const std::string text = throttle(options_.cab, byte);
        send(text);
        owed_.push_back(
            Owed{byte, optional, now_us_ + due_in(), Clock::now() + std::chrono::milliseconds(confirm_ms_)});
        note("sent " + text);
    }

    // True when the whole of `text` went out.
    bool write_text(const std::string& text) {
        std::size_t done = 0;
        int waited_ms = 0;
        while (done < text.size()) {
            const ssize_t sent = socket_ ? ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                                         : ::write(fd_, text.data() + done, text.size() - done);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN) {
                closed();
                return false;
            }
            if (waited_ms >= WRITE_PATIENCE_MS) {
                silent_ = true;
                fault(Fault::link, "the DCC-EX station takes no more commands (" + line_name() + ")");
                return false;
            }
            pollfd room{fd_, POLLOUT, 0};
            ::poll(&room, 1, 50);
            waited_ms += 50;
        }
        return true;
    }

    void send(const std::string& text) {
        if (closed_) return;
        write_text(text);
    }

    void closed() {
        if (closed_) return;
        unsettled_at_close_ = confirmation_owed() || moving();
        closed_ = true;
        owed_.clear();
        power_owed_.reset();
        query_owed_.reset();
        note("line closed");
        fault(Fault::link, "the line to the DCC-EX station was closed (" + line_name() + ")");
        // Let go at once: a USB line held open keeps its name taken, and the station plugged in
        // again would come back under another (/dev/ttyACM1 for /dev/ttyACM0).
        ::close(fd_);
        fd_ = -1;
    }

    // A fault: the emergency stop where the line still takes it; the port latches when the train
    // was bidden to run by the person's act, or when a command of the device's own went wrong.
    void fault(Fault kind, const std::string& reason) {
        owed_.clear();
        bool stop_sent = false;
        if (!closed_) {
            // Written whole or not at all: the line's own failure is not a fault of its own here.
            const char stop[] = "<!>";
            const ssize_t sent =
                socket_ ? ::send(fd_, stop, 3, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd_, stop, 3);
            stop_sent = sent == 3;
        }
        note((stop_sent ? "emergency stop <!>: " : "fault: ") + reason);
        const bool was_armed = armed_;
        armed_ = false;
        estopped_ = true;
        power_owed_.reset();
        // The station answers the emergency stop with the state of each locomotive it knows, ours
        // too, unless it has forgotten it: what it holds is unknown until it says.
        station_.reset();
        if (stop_sent) {
            Owed stop{forward_stop_ ? FORWARD | 1 : 1, true, now_us_ + due_in(),
                      Clock::now() + std::chrono::milliseconds(confirm_ms_)};
            stop.estop = true;
            owed_.push_back(stop);
        }
        // Said as it is: a station the stop cannot reach keeps the locomotive's last speed, and
        // only its track power stops it.
        const std::string said =
            reason + (stop_sent ? "; the emergency stop was sent"
                                : "; nothing reaches the station now: it keeps the locomotive's last speed "
                                  "until its track power is switched off");
        if (!latch_ && (was_armed || kind == Fault::command)) latch_ = said;
        // A restart found among the lines that told of a fault says best what happened.
        if (latch_ && kind == Fault::restart) latch_ = said;
    }

    // Waits for the station's lines until `give_up` or until nothing is owed that `give_up` is for.
    void await_line(Clock::time_point give_up) {
        const std::size_t owed = owed_.size();
        const bool power = power_owed_.has_value(), query = query_owed_.has_value();
        while (!closed_ && owed_.size() == owed && power_owed_.has_value() == power &&
               query_owed_.has_value() == query) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
            if (left <= 0) return;
            pollfd line{fd_, POLLIN, 0};
            if (::poll(&line, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
                closed();
                return;
            }
            take_in();
        }
    }

    // Takes what the station has sent so far, without waiting: a few kilobytes a call at most, so
    // that a babbling line cannot hold the program here.
    void take_in() {
        take_reopened();
        if (closed_) return;
        for (int reads = 0; reads < 16; ++reads) {
            pollfd line{fd_, POLLIN, 0};
            const int ready = ::poll(&line, 1, 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return;
            if (!(line.revents & POLLIN)) {
                if (line.revents & (POLLHUP | POLLERR | POLLNVAL)) closed();
                return;
            }
            char bytes[256];
            const ssize_t got = ::read(fd_, bytes, sizeof bytes);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
            if (got <= 0) {
                closed();
                return;
            }
            for (ssize_t k = 0; k < got; ++k) {
                std::string message;
                if (messages_.take(bytes[k], message)) take_message(message);
            }
        }
    }

    void take_message(const std::string& text) {
        if (silent_) {
            silent_ = false;
            note("station answering again");
        }
        if (text.empty()) return;
        const std::vector<std::string> w = words(text);
        switch (text[0]) {
            case 'i':
                if (text.rfind("iDCC-EX", 0) == 0) {
                    version_ = w.size() > 1 ? w[1] : "";
                    power_ = false;
                    note("station restarted: " + text);
                    // The station has forgotten its locomotives and anything on its way.
                    query_owed_.reset();
                    fault(Fault::restart, "the DCC-EX station restarted (" + line_name() + ")");
                }
                return;
            case 'p':
                power_message(text);
                return;
            case 'l':
                loco_message(text, w);
                return;
            case 'Q':
            case 'q':
                sensor_message(text[0] == 'Q', w);
                return;
            case 'X':
                note("refused <X>");
                fault(Fault::command, "the DCC-EX station refused a command (<X>)");
                return;
            case '#':
                query_owed_.reset();
                return;
            default:
                return;
        }
    }

    void power_message(const std::string& text) {
        const MainPower said = main_power(words(text));
        if (said == MainPower::unsaid) return;
        if (said == MainPower::on) {
            if (!power_) note("power on <" + text + ">");
            power_ = true;
            power_owed_.reset();
            return;
        }
        if (power_) note("power off <" + text + ">");
        power_ = false;
        if (armed_ || power_owed_) {
            power_owed_.reset();
            fault(Fault::link, "the DCC-EX station switched its track power off (<" + text +
                                   ">: a short circuit, its stop button or a restart)");
        }
    }

    void loco_message(const std::string& text, const std::vector<std::string>& w) {
        long cab = 0, byte = 0;
        if (w.size() < 4 || !number(w[1], cab) || !number(w[3], byte) || cab != options_.cab) return;
        if (byte < 0 || byte > 255) return;
        const int b = static_cast<int>(byte);
        while (!owed_.empty() && owed_.front().optional && !owed_.front().answered_by(b)) owed_.pop_front();
        if (!owed_.empty()) {
            if (owed_.front().answered_by(b)) {
                owed_.pop_front();
                station_ = b;
                note("confirmed <" + text + "> " + byte_words(b));
                return;
            }
            const int expected = owed_.front().byte;
            station_ = b;
            fault(Fault::command, "the DCC-EX station reports locomotive " + std::to_string(cab) + " at " +
                                      byte_words(b) + ", not the " + byte_words(expected) + " that was sent");
            return;
        }
        if (station_ && *station_ == b) return;
        station_ = b;
        note("locomotive " + std::to_string(cab) + " now " + byte_words(b));
        // Nothing was on its way: someone else drives the locomotive that VELKOR was told to.
        if (armed_)
            fault(Fault::command, "the DCC-EX station reports locomotive " + std::to_string(cab) + " at " +
                                      byte_words(b) + ", which VELKOR did not send (another throttle?)");
    }

    void sensor_message(bool occupied, const std::vector<std::string>& w) {
        long id = 0;
        // <Q ID PIN PULLUP> is a sensor's definition, not its state.
        if (w.size() != 2 || !number(w[1], id)) return;
        for (std::size_t s = 0; s < options_.sensors.size(); ++s) {
            if (options_.sensors[s] != id || occupied_[s] == occupied) continue;
            occupied_[s] = occupied;
            const bool target = static_cast<int>(s) == (data_ & lpt::STATION);
            if (occupied && target && (data_ & lpt::RUN)) {
                // The layout's electronics: the train stops at the station it was sent to.
                const bool moving = heading() && (*heading() & 0x7f) > 1;
                arrived_at_ = static_cast<int>(s);
                drive();
                note("sensor " + std::to_string(id) +
                     " occupied: " + (moving ? "stopped at station " : "at station ") + std::to_string(s));
            } else {
                note("sensor " + std::to_string(id) + (occupied ? " occupied" : " free"));
            }
        }
    }

    std::string line_;
    std::atomic<int> fd_;  // -1 once the line closed; read by the signal handler's stop
    bool socket_;
    DccexOptions options_;
    int confirm_ms_;
    std::vector<bool> occupied_;  // by station

    std::uint64_t now_us_ = 0;
    std::uint8_t data_ = 0;
    bool forward_ = true;       // the direction of the last running command
    bool forward_stop_ = true;  // the direction of the last speed sent: a stop keeps it
    int arrived_at_ = -1;       // the station its sensor stopped the locomotive at, or -1
    bool armed_ = false;        // the person acted and no fault came since: the locomotive may run
    bool estopped_ = false;
    bool closed_ = false;
    bool unsettled_at_close_ = false;  // when the line closed, a stop was unconfirmed or the locomotive ran
    bool silent_ = false;
    bool power_ = false;
    std::string version_;
    std::optional<int> station_;  // the speed byte the station holds, as it last said
    std::deque<Owed> owed_;       // commands sent, oldest first
    std::optional<Owed> power_owed_, query_owed_;
    std::uint64_t last_query_us_ = 0;
    std::optional<std::string> latch_;
    std::vector<LayoutEvent> events_;
    Messages messages_;
    std::shared_ptr<Reopen> reopen_;  // an open of the closed line going on
    std::thread reopener_;
    std::atomic<const OpenWatch*> reopen_line_{nullptr};  // ... for the signal handler's stop
    std::uint64_t reopen_look_us_ = 0;
    bool stopped_on_the_way_out_ = false;  // an open given up at the end sent the emergency stop
};

// ---------------------------------------------------------------------------------------------
// Opening

// Writes `text` whole; false when the line fails, or when the open is told to give up: nothing more
// is written then.
bool write_all(int fd, bool socket, const std::string& text, int give_up_fd = -1) {
    std::size_t done = 0;
    for (int tries = 0; done < text.size() && tries < 50; ++tries) {
        if (told_to_give_up(give_up_fd)) return false;
        const ssize_t n = socket ? ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                                 : ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, 10);
    }
    return done == text.size();
}

// Reads the station's messages until `done` says so or the moment passes; false when the line
// closed, or when the open is told to give up. `raw` keeps the first bytes heard, for a refusal's
// words.
template <class Done>
bool read_until(int fd, Messages& messages, Clock::time_point give_up, std::string& raw, Done done,
                int give_up_fd) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
        if (left <= 0) return true;
        pollfd ready_fds[2] = {{fd, POLLIN, 0}, {give_up_fd, POLLIN, 0}};
        const int ready = ::poll(ready_fds, give_up_fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        if (give_up_fd >= 0 && (ready_fds[1].revents & POLLIN)) return false;
        const pollfd& line = ready_fds[0];
        if (!line.revents) continue;
        if (!(line.revents & POLLIN)) return false;
        char bytes[256];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) return false;
        if (raw.size() < 64) raw.append(bytes, static_cast<std::size_t>(std::min<ssize_t>(got, 64)));
        for (ssize_t k = 0; k < got; ++k) {
            std::string message;
            if (messages.take(bytes[k], message) && done(message)) return true;
        }
    }
}

std::string join_ids(const std::vector<long>& ids, const char* between) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? between : "") + std::to_string(ids[i]);
    return out;
}

// Talks to the station until it is known to be DCC-EX, with every sensor defined and the
// locomotive stopped; false with `error` set otherwise.
bool meet_station(int fd, bool socket, const std::string& name, const std::string& where,
                  const DccexOptions& options, int confirm_ms, Met& met, std::string& error, int give_up_fd) {
    const std::string check =
        socket
            ? "check the station's address and that its WiFi or Ethernet is on (it listens on port 2560)"
            : "check that the station is powered, that it runs EX-CommandStation and that this is its line "
              "(ls /dev/ttyACM* /dev/ttyUSB*)";
    Messages messages;
    std::string raw, version;
    bool line_open = true;
    const auto give_up = Clock::now() + std::chrono::milliseconds(OPEN_PATIENCE_MS);
    while (version.empty() && Clock::now() < give_up && line_open) {
        if (!write_all(fd, socket, "<s>", give_up_fd)) break;
        line_open = read_until(
            fd, messages, std::min(give_up, Clock::now() + std::chrono::milliseconds(ASK_AGAIN_MS)), raw,
            [&](const std::string& m) {
                if (m.rfind("iDCC-EX", 0) != 0) return false;
                const std::vector<std::string> w = words(m);
                version = w.size() > 1 ? w[1] : "?";
                return true;
            },
            give_up_fd);
    }
    if (version.empty()) {
        error = "velkor: " + name + ": no DCC-EX command station answered on " + where + " within " +
                std::to_string(OPEN_PATIENCE_MS / 1000) + " s (asked <s>; " +
                (line_open ? heard_words(raw) : std::string("the line closed")) + "): " + check;
        return false;
    }

    // The state, the sensors defined, and <#> after them: the station takes one command at a time,
    // so its answer marks the end of the others'.
    bool power = false, answered = false;
    std::set<long> defined;
    std::vector<bool> occupied(options.sensors.size(), false);
    const auto state_by = Clock::now() + std::chrono::milliseconds(confirm_ms * 4);
    if (write_all(fd, socket, "<s><S><#>", give_up_fd)) {
        line_open = read_until(
            fd, messages, state_by, raw,
            [&](const std::string& m) {
                const std::vector<std::string> w = words(m);
                if (m[0] == '#') return answered = true;
                if (const MainPower said = main_power(w); said != MainPower::unsaid)
                    power = said == MainPower::on;
                long id = 0;
                if ((m[0] == 'Q' || m[0] == 'q') && w.size() >= 2 && number(w[1], id)) {
                    if (w.size() >= 4) defined.insert(id);
                    for (std::size_t s = 0; s < options.sensors.size(); ++s)
                        if (options.sensors[s] == id && w.size() == 2) occupied[s] = m[0] == 'Q';
                }
                return false;
            },
            give_up_fd);
    }
    if (!answered) {
        error = "velkor: " + name + ": the DCC-EX station on " + where + " (" + version +
                ") did not answer <s> <S> <#> within " + std::to_string(confirm_ms * 4) + " ms: " + check;
        return false;
    }
    // The locomotive stopped and its state known, before a missing sensor refuses the start: one
    // left running by a program that died is stopped all the same. A stop in reverse, which may
    // change nothing, then one forward, which must.
    const int cab = options.cab;
    bool confirmed = false, contradicted = false;
    int heard_byte = -1;
    if (write_all(fd, socket, throttle(cab, speed_byte(0, false)) + throttle(cab, speed_byte(0, true)),
                  give_up_fd)) {
        line_open = read_until(
            fd, messages, Clock::now() + std::chrono::milliseconds(confirm_ms), raw,
            [&](const std::string& m) {
                const std::vector<std::string> w = words(m);
                long c = 0, b = 0;
                if (m[0] != 'l' || w.size() < 4 || !number(w[1], c) || c != cab || !number(w[3], b))
                    return false;
                if (b == speed_byte(0, true)) return confirmed = true;
                if (b == speed_byte(0, false)) return false;
                heard_byte = static_cast<int>(b);
                return contradicted = true;
            },
            give_up_fd);
    }
    if (!confirmed) {
        error = "velkor: " + name + ": the DCC-EX station did not confirm the stop of locomotive " +
                std::to_string(cab) +
                (contradicted ? " (it reported " + byte_words(heard_byte) + ")" : std::string()) +
                "; the emergency stop <!> was sent: " + check;
        write_all(fd, socket, "<!>", give_up_fd);
        return false;
    }
    std::vector<long> missing;
    std::vector<std::size_t> stations;
    for (std::size_t s = 0; s < options.sensors.size(); ++s) {
        if (defined.count(options.sensors[s])) continue;
        if (s < options.present.size() && !options.present[s]) continue;
        missing.push_back(options.sensors[s]);
        stations.push_back(s);
    }
    if (!missing.empty()) {
        std::string define;
        for (const long id : missing) define += "<S " + std::to_string(id) + " PIN 1> ";
        std::vector<long> numbers(stations.begin(), stations.end());
        error = "velkor: " + name + ": the DCC-EX station has no sensor " + join_ids(missing, ", ") +
                " (for station" + (missing.size() > 1 ? "s " : " ") + join_ids(numbers, ", ") +
                "): define each on the pin its detector is wired to and store them, in a serial monitor: " +
                define + "<E> (docs/dcc-ex.md)";
        return false;
    }

    met.version = version;
    met.power = power;
    met.occupied = occupied;
    return true;
}

int open_line(const std::string& name, const std::string& path, std::string& error, LineAsFound& found) {
    const int fd = take_serial_line(name, path, B115200, line_remedy, error, found);
    if (fd < 0) return -1;
    // What came before VELKOR opened the line is not for it.
    ::tcflush(fd, TCIFLUSH);
    return fd;
}

int connect_tcp(const std::string& name, const std::string& host, int port, std::string& error,
                int give_up_fd) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0) {
        error = "velkor: cannot find " + name + ": " + ::gai_strerror(e) +
                ": check the station's name or give its address, e.g. dccex:tcp:192.168.4.1";
        return -1;
    }
    int last_error = ETIMEDOUT;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            last_error = errno;
            ::close(fd);
            continue;
        }
        pollfd ready[2] = {{fd, POLLOUT, 0}, {give_up_fd, POLLIN, 0}};
        int so_error = ETIMEDOUT;
        socklen_t length = sizeof so_error;
        if (::poll(ready, give_up_fd >= 0 ? 2 : 1, OPEN_PATIENCE_MS) >= 1 && ready[0].revents)
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
        if (told_to_give_up(give_up_fd)) {
            ::close(fd);
            last_error = ECANCELED;
            break;
        }
        if (so_error != 0) {
            last_error = so_error;
            ::close(fd);
            continue;
        }
        // A stop goes out the moment it is written, not with the next segment.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::freeaddrinfo(found);
        return fd;
    }
    ::freeaddrinfo(found);
    error = "velkor: cannot connect to " + name + " (" + where + "): " + std::strerror(last_error) +
            ": check the station's address (its display or your router shows it), that it is on the same "
            "network and that it listens on port " +
            std::to_string(port);
    return -1;
}

int open_station(const std::string& name, const DccexOptions& options, Met& met, std::string& error,
                 OpenWatch* watch) {
    const int give_up_fd = watch ? watch->give_up_fd : -1;
    LineAsFound found;
    const int fd = options.tcp ? connect_tcp(name, options.host, options.port, error, give_up_fd)
                               : open_line(name, options.path, error, found);
    if (fd < 0) return -1;
    if (watch) watch->line = fd;
    if (meet_station(fd, options.tcp, name, station_line(options), options, confirm_ms(options), met, error,
                     give_up_fd))
        return fd;
    // Given up with the locomotive perhaps still running behind the line: the stop that reaches
    // every locomotive, before the line is let go.
    if (watch && watch->stop_if_given_up && told_to_give_up(give_up_fd))
        watch->stop_sent = write_all(fd, options.tcp, "<!>");
    if (watch) watch->line = -1;
    if (options.tcp)
        ::close(fd);
    else
        give_back_serial_line(name, fd, found);
    return -1;
}

bool whole_number(const std::string& text, long low, long high, long& value) {
    return number(text, value) && text[0] != '-' && value >= low && value <= high;
}

}  // namespace

bool parse_dccex_options(const std::string& where, std::size_t stations, DccexOptions& o, std::string& why) {
    o = DccexOptions{};
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = where.find(',', at);
        parts.push_back(where.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    const std::string& line = parts[0];
    if (line.empty()) {
        why =
            "it names no line: give the station's tty or its address, e.g. dccex:/dev/ttyACM0 or "
            "dccex:tcp:192.168.4.1";
        return false;
    }
    if (line.rfind("tcp:", 0) == 0) {
        std::string rest = line.substr(4);
        o.tcp = true;
        std::string port_text;
        if (!rest.empty() && rest[0] == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string::npos) {
                why = "'" + line + "' opens a '[' that no ']' closes";
                return false;
            }
            o.host = rest.substr(1, close - 1);
            if (close + 1 < rest.size()) {
                if (rest[close + 1] != ':') {
                    why = "'" + line + "': after ']' only ':PORT' may follow";
                    return false;
                }
                port_text = rest.substr(close + 2);
                if (port_text.empty()) port_text = "-";
            }
        } else {
            const std::size_t colon = rest.find(':');
            o.host = rest.substr(0, colon);
            if (colon != std::string::npos) port_text = rest.substr(colon + 1);
            if (colon != std::string::npos && port_text.empty()) port_text = "-";
        }
        if (o.host.empty()) {
            why = "'" + line + "' names no host: give the station's address, e.g. tcp:192.168.4.1";
            return false;
        }
        long port = 2560;
        if (!port_text.empty() && !whole_number(port_text, 1, 65535, port)) {
            why = "'" + port_text + "' is no TCP port: give 1 to 65535 (the station listens on 2560)";
            return false;
        }
        o.port = static_cast<int>(port);
    } else {
        o.path = line;
    }
    bool cab = false, fast = false, slow = false, sensors = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        const std::size_t eq = p.find('=');
        const std::string key = p.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : p.substr(eq + 1);
        bool* given = key == "cab"       ? &cab
                      : key == "fast"    ? &fast
                      : key == "slow"    ? &slow
                      : key == "sensors" ? &sensors
                                         : nullptr;
        if (!given || eq == std::string::npos) {
            why = "unknown option '" + p + "': use cab=N, fast=S, slow=S or sensors=A-B or sensors=ID:ID:...";
            return false;
        }
        if (*given) {
            why = key + "= is given twice";
            return false;
        }
        *given = true;
        long v = 0;
        if (key == "cab") {
            if (!whole_number(value, 1, 10239, v)) {
                why = "cab=" + value + ": the locomotive's DCC address is 1 to 10239";
                return false;
            }
            o.cab = static_cast<int>(v);
        } else if (key == "fast" || key == "slow") {
            if (!whole_number(value, 1, 126, v)) {
                why = key + "=" + value + ": a speed step is 1 to 126";
                return false;
            }
            (key == "fast" ? o.fast : o.slow) = static_cast<int>(v);
        } else {
            o.sensors.clear();
            std::size_t named = 0;  // the ids the value names, more than are kept when too many
            const std::size_t dash = value.find('-');
            long first = 0, last = 0;
            if (dash != std::string::npos && value.find(':') == std::string::npos) {
                if (!whole_number(value.substr(0, dash), 0, 32767, first) ||
                    !whole_number(value.substr(dash + 1), 0, 32767, last) || last < first) {
                    why = "sensors=" + value + ": give a range of sensor ids A-B, 0 to 32767, A not above B";
                    return false;
                }
                named = static_cast<std::size_t>(last - first + 1);
                for (long id = first; id <= last && o.sensors.size() <= stations; ++id)
                    o.sensors.push_back(id);
            } else {
                std::size_t from = 0;
                for (;;) {
                    const std::size_t colon = value.find(':', from);
                    const std::string id_text =
                        value.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
                    long id = 0;
                    if (!whole_number(id_text, 0, 32767, id)) {
                        why = "sensors=" + value + ": '" + id_text + "' is no sensor id (0 to 32767)";
                        return false;
                    }
                    if (std::find(o.sensors.begin(), o.sensors.end(), id) != o.sensors.end()) {
                        why = "sensors=" + value + ": sensor " + id_text + " is named twice";
                        return false;
                    }
                    o.sensors.push_back(id);
                    if (colon == std::string::npos) break;
                    from = colon + 1;
                }
                named = o.sensors.size();
            }
            if (named > stations) {
                why = "sensors=" + value + " names " + std::to_string(named) + " sensors; the layout has " +
                      std::to_string(stations) + " stations";
                return false;
            }
        }
    }
    if (o.slow > o.fast) {
        why = "slow=" + std::to_string(o.slow) + " is faster than fast=" + std::to_string(o.fast);
        return false;
    }
    if (!sensors)
        for (std::size_t s = 0; s < stations; ++s) o.sensors.push_back(static_cast<long>(s));
    return true;
}

std::unique_ptr<PortDevice> open_dccex_device(const std::string& name, const std::string& where,
                                              const std::vector<bool>& present, std::string& error) {
    std::size_t stations = 0;
    for (std::size_t s = 0; s < present.size(); ++s)
        if (present[s]) stations = s + 1;
    DccexOptions options;
    std::string why;
    if (!parse_dccex_options(where, stations, options, why)) {
        error = "velkor: " + name + ": " + why + " (see velkor --help)";
        return nullptr;
    }
    options.present.assign(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(stations));
    Met met;
    const int fd = open_station(name, options, met, error);
    if (fd < 0) return nullptr;
    auto device = std::make_unique<DccexDevice>(fd, name, options);
    device->opened(met);
    return device;
}

}  // namespace pc
