// A DCC-EX command station of the tests' own, written from the protocol's public command
// reference, on the far end of a pseudo-terminal (as a station on USB) or of a loopback TCP
// connection (as one on WiFi). It keeps a table of locomotives and answers as the station does:
//   <s>              the banner, the power state, the defined sensors' states
//   <S>              the defined sensors <Q ID PIN 1> (<X> when there are none)
//   <#>              <# 50>
//   <1> <0>          track power, answered <p1 A> <p1 B> <p1> (or p0)
//   <t CAB SPEED DIR> the locomotive's state, broadcast as <l CAB 0 SPEEDBYTE 0> when it changed
//   <!>              every known locomotive to an emergency stop, each broadcast
//   anything else    <X>
// and plays the layout: each time the locomotive starts moving, the sensor of the next station in
// its list reports occupied (<Q ID>) a while later, and the one it left free (<q ID>). One of the
// faults below may be put on a chosen start.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class DccexStation {
public:
    enum class Link { pty, tcp };
    // What it is: a DCC-EX station, something else on the line, or nothing that answers.
    enum class Speech { dccex, modem, mute };
    enum class Fault {
        none,
        corrupt_echo,  // the broadcast for the command has one bit flipped
        no_echo,       // the command is acted on, no broadcast comes
        refuse,        // <X>, not acted on
        restart,    // acted on; then the station restarts: its start lines, power off, locomotives forgotten
        power_off,  // acted on; then its track power goes off (a short circuit)
        silence,    // acted on; then it answers nothing more
        hang_up,    // acted on; then the line goes away
        bounce,     // the arrival's sensor reports occupied, free, occupied, free in quick succession
        says,       // acted on; then it says the line given to says() (a power report), and goes on
    };

    // What it does with the first stop of the locomotive after it has run (the program's last
    // stop, when the program ends then): acts on it as the station does, hears it and says
    // nothing (and acts on nothing more), or hangs up the line instead.
    enum class StopAnswer { confirm, mute, hang_up };

    using Clock = std::chrono::steady_clock;

    explicit DccexStation(Link link = Link::pty) : link_(link) {
        if (link == Link::pty) {
            master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
            where_ = ptsname(master_);
            slave_ = ::open(where_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios raw{};
            if (slave_ >= 0 && tcgetattr(slave_, &raw) == 0) {
                cfmakeraw(&raw);
                tcsetattr(slave_, TCSANOW, &raw);
            }
        } else {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof a;
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::listen(listener_, 1) != 0 ||
                ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
                return;
            where_ = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        }
    }
    ~DccexStation() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {slave_, master_, client_, listener_})
            if (fd >= 0) ::close(fd);
    }
    DccexStation(const DccexStation&) = delete;
    DccexStation& operator=(const DccexStation&) = delete;

    bool ready() const { return !where_.empty(); }
    // The --port option that reaches it, with `options` after the line (",cab=3 ...").
    std::string port(const std::string& options = "") const { return "--port=dccex:" + where_ + options; }
    const std::string& where() const { return where_; }

    // --- set before serve()
    void speech(Speech s) { speech_ = s; }
    void define_sensors(std::vector<int> ids) { defined_ = std::move(ids); }
    // Each start of the locomotive brings the next of these sensors, `after_ms` later.
    // With `after_question`, each comes `after_ms` after the first <#> that follows the start:
    // as far from the program's next question as can be.
    void arrivals(std::vector<int> ids, int after_ms = 20, bool after_question = false) {
        arrivals_ = std::move(ids);
        arrive_after_ms_ = after_ms;
        after_question_ = after_question;
    }
    // When the last arrival's <Q ID> went out.
    Clock::time_point arrival_told() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return told_at_;
    }
    // The fault, on the locomotive's `start`-th start (1 for the first), `after_ms` after it.
    void fault(Fault f, int start = 1, int after_ms = 30) {
        fault_ = f;
        fault_start_ = start;
        fault_after_ms_ = after_ms;
    }
    void power(bool on) { power_ = on; }
    // The line of the fault `says`.
    void says(std::string line) { says_ = std::move(line); }
    void answer_stop(StopAnswer a) { stop_answer_ = a; }
    // Until release_banner(), <s> is heard and left unanswered, as by a station still starting
    // (from any thread).
    void hold_banner() { banner_held_ = true; }
    void release_banner() { banner_held_ = false; }
    // A locomotive the station drives already (left running by a program that died).
    void locomotive(int cab, int byte) { locos_[cab] = byte; }

    // Told each command the moment it is read, on the station's thread (for timing).
    void on_heard(std::function<void(const std::string&, Clock::time_point)> heard) {
        heard_ = std::move(heard);
    }

    void serve() {
        thread_ = std::thread([this] { loop(); });
    }

    // Puts `text` on the line now, from any thread (a sensor's report, as the station sends it).
    void tell(const std::string& text) { say(text); }

    // --- what it heard and did
    std::vector<std::string> received() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_;
    }
    // The commands heard that start with `prefix` ("<t", "<1", "<!").
    std::vector<std::string> received(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : received())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    // The position of the first command heard at or after `from` equal to `text`, or -1.
    long find(const std::string& text, long from = 0) const {
        const std::vector<std::string> r = received();
        for (std::size_t i = static_cast<std::size_t>(from); i < r.size(); ++i)
            if (r[i] == text) return static_cast<long>(i);
        return -1;
    }
    int speed_byte(int cab) const {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto it = locos_.find(cab);
        return it == locos_.end() ? -1 : it->second;
    }
    bool powered() const { return power_; }
    // Its end of the line went away (the fault hang_up).
    bool gone() const { return gone_; }
    int starts() const { return starts_; }
    // Waits until `done` holds or the patience runs out.
    bool wait_for(const std::function<bool()>& done,
                  std::chrono::milliseconds patience = std::chrono::seconds(10)) const {
        const auto until = Clock::now() + patience;
        while (!done()) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    struct Later {
        Clock::time_point at;
        std::function<void()> act;
    };

    int line() const { return link_ == Link::pty ? master_ : client_; }

    void say(const std::string& text) {
        const int fd = line();
        if (fd < 0 || silent_) return;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = link_ == Link::tcp
                                  ? ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                                  : ::write(fd, text.data() + done, text.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && (errno == EAGAIN || errno == EINTR))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                return;
        }
    }

    void later(int ms, std::function<void()> act) {
        pending_.push_back({Clock::now() + std::chrono::milliseconds(ms), std::move(act)});
    }

    void power_report(bool on) {
        const char* p = on ? "<p1 A>\n<p1 B>\n<p1>\n" : "<p0 A>\n<p0 B>\n<p0>\n";
        say(p);
    }

    void banner() { say("<iDCC-EX V-5.6.0 / MEGA / STANDARD_MOTOR_SHIELD G-c0ffee>\n"); }

    void hang_up() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (link_ == Link::pty) {
            ::close(master_);
            master_ = -1;
            ::close(slave_);
            slave_ = -1;
        } else if (client_ >= 0) {
            ::close(client_);
            client_ = -1;
        }
        gone_ = true;
    }

    void sensor(int id, bool occupied) {
        say(std::string(occupied ? "<Q " : "<q ") + std::to_string(id) + ">\n");
    }

    // The locomotive started: the layout brings it to the next station, or the fault comes.
    void started() {
        const int n = ++starts_;
        if (previous_arrival_ >= 0) sensor(previous_arrival_, false);
        const bool faulty = fault_ != Fault::none && n == fault_start_;
        if (faulty && fault_ != Fault::bounce) {
            const Fault f = fault_;
            later(fault_after_ms_, [this, f] {
                switch (f) {
                    case Fault::restart:
                        // Its start lines, as they come after a reset.
                        power_ = false;
                        say("<* fake station starting *>\n<p0 A>\n<p0 B>\n<p0>\n"
                            "<iDCC-EX V-5.6.0 / MEGA / STANDARD_MOTOR_SHIELD G-c0ffee>\n<* free RAM 5000 "
                            "*>\n");
                        {
                            std::lock_guard<std::mutex> hold(mutex_);
                            locos_.clear();
                        }
                        break;
                    case Fault::power_off:
                        power_ = false;
                        power_report(false);
                        break;
                    case Fault::silence:
                        silent_ = true;
                        break;
                    case Fault::hang_up:
                        hang_up();
                        break;
                    case Fault::says:
                        say(says_ + "\n");
                        break;
                    default:
                        break;
                }
            });
            if (fault_ != Fault::says) return;
        }
        if (arrival_ >= arrivals_.size()) return;
        const int id = arrivals_[arrival_++];
        previous_arrival_ = id;
        if (after_question_) {
            waiting_arrival_ = id;
            return;
        }
        arrive(id, faulty && fault_ == Fault::bounce);
    }

    void arrive(int id, bool faulty) {
        later(arrive_after_ms_, [this, id, faulty] {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                told_at_ = Clock::now();
            }
            sensor(id, true);
            if (faulty) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                sensor(id, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                sensor(id, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                sensor(id, false);
            }
        });
    }

    void throttle(const std::vector<long>& n) {
        // <t CAB SPEED DIR>, or the older <t REG CAB SPEED DIR>.
        const std::size_t at = n.size() == 4 ? 1 : 0;
        const long cab = n[at], speed = n[at + 1], dir = n[at + 2];
        if (cab < 1 || cab > 10239 || speed < -1 || speed > 126 || (dir != 0 && dir != 1)) {
            say("<X>\n");
            return;
        }
        const int byte = (dir ? 0x80 : 0) | (speed < 0 ? 1 : speed == 0 ? 0 : static_cast<int>(speed) + 1);
        int before = -1;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            const auto it = locos_.find(static_cast<int>(cab));
            if (it != locos_.end()) before = it->second;
        }
        const bool starting = (byte & 0x7f) > 1 && (before < 0 || (before & 0x7f) <= 1);
        const bool faulty = starting && fault_ != Fault::none && starts_ + 1 == fault_start_;
        if (faulty && fault_ == Fault::refuse) {
            ++starts_;
            say("<X>\n");
            return;
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            locos_[static_cast<int>(cab)] = byte;
        }
        if (at == 1)
            say("<T " + std::to_string(n[0]) + " " + std::to_string(speed) + " " + std::to_string(dir) +
                ">\n");
        if (byte != before && !(faulty && fault_ == Fault::no_echo)) {
            const int told = faulty && fault_ == Fault::corrupt_echo ? byte ^ 0x02 : byte;
            say("<l " + std::to_string(cab) + " 0 " + std::to_string(told) + " 0>\n");
        }
        if (starting && cab == 3) started();
    }

    void command(const std::string& text) {
        if (heard_) heard_("<" + text + ">", Clock::now());
        {
            std::lock_guard<std::mutex> hold(mutex_);
            received_.push_back("<" + text + ">");
        }
        if (speech_ == Speech::mute || stop_muted_) return;
        if (speech_ == Speech::modem) {
            say("\r\nERROR\r\n");
            return;
        }
        std::istringstream in(text);
        std::string op;
        in >> op;
        std::vector<long> n;
        for (long v; in >> v;) n.push_back(v);
        if (op == "s") {
            if (banner_held_) return;
            banner();
            power_report(power_);
            for (int id : defined_) sensor(id, false);
        } else if (op == "S" && n.empty()) {
            if (defined_.empty()) say("<X>\n");
            for (int id : defined_) say("<Q " + std::to_string(id) + " " + std::to_string(22 + id) + " 1>\n");
        } else if (op == "#") {
            say("<# 50>\n");
            if (waiting_arrival_ >= 0) {
                arrive(waiting_arrival_, false);
                waiting_arrival_ = -1;
            }
        } else if ((op == "1" || op == "0") && n.empty()) {
            power_ = op == "1";
            power_report(power_);
        } else if (op == "t" && (n.size() == 3 || n.size() == 4)) {
            if (starts_ > 0 && n.size() == 3 && n[1] == 0 && stop_answer_ != StopAnswer::confirm) {
                if (stop_answer_ == StopAnswer::hang_up) {
                    hang_up();
                    return;
                }
                stop_muted_ = true;
                return;
            }
            throttle(n);
        } else if (op == "!") {
            std::map<int, int> now;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                for (auto& [cab, byte] : locos_) byte = (byte & 0x80) | 1;
                now = locos_;
            }
            for (const auto& [cab, byte] : now)
                say("<l " + std::to_string(cab) + " 0 " + std::to_string(byte) + " 0>\n");
        } else {
            say("<X>\n");
        }
    }

    void loop() {
        std::string text;
        bool inside = false;
        while (!stop_) {
            if (link_ == Link::tcp && client_ < 0 && !gone_) {
                pollfd l{listener_, POLLIN, 0};
                if (::poll(&l, 1, 5) == 1) client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            const auto now = Clock::now();
            for (std::size_t i = 0; i < pending_.size();) {
                if (pending_[i].at <= now) {
                    const std::function<void()> act = std::move(pending_[i].act);
                    pending_.erase(pending_.begin() + static_cast<long>(i));
                    act();
                } else {
                    ++i;
                }
            }
            const int fd = line();
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1) != 1) continue;
            char bytes[256];
            const ssize_t got = ::read(fd, bytes, sizeof bytes);
            if (got <= 0) {
                if (link_ == Link::tcp) {
                    ::close(client_);
                    client_ = -1;
                    gone_ = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            for (ssize_t k = 0; k < got; ++k) {
                const char c = bytes[k];
                if (c == '<') {
                    inside = true;
                    text.clear();
                } else if (c == '>' && inside) {
                    inside = false;
                    command(text);
                } else if (inside) {
                    text += c;
                }
            }
        }
    }

    Link link_;
    std::string where_;
    int master_ = -1, slave_ = -1, listener_ = -1, client_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> power_{false};
    std::atomic<bool> gone_{false};
    std::atomic<bool> banner_held_{false};
    std::atomic<int> starts_{0};
    Speech speech_ = Speech::dccex;
    std::vector<int> defined_ = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    std::vector<int> arrivals_;
    int arrive_after_ms_ = 20;
    bool after_question_ = false;
    int waiting_arrival_ = -1;
    Clock::time_point told_at_{};
    std::size_t arrival_ = 0;
    int previous_arrival_ = -1;
    Fault fault_ = Fault::none;
    StopAnswer stop_answer_ = StopAnswer::confirm;
    std::string says_;
    bool stop_muted_ = false;
    int fault_start_ = 1, fault_after_ms_ = 30;
    std::vector<Later> pending_;
    std::function<void(const std::string&, Clock::time_point)> heard_;
    mutable std::mutex mutex_;
    std::map<int, int> locos_;
    std::vector<std::string> received_;
};

}  // namespace testing_support
