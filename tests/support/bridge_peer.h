// The serial bridge's end of a pseudo-terminal, for tests of the program's side: it speaks the
// bridge's frames (firmware/velkor-bridge/bridge_protocol.h). A test either plays the bridge frame
// by frame (say(), heard()) or lets it serve() as the firmware would: latched until an ARM, every
// COMMAND answered with what its pins then show, a run to a station 0..14 arriving at once (as a
// train that is always there already) and staying arrived until another station is commanded.
//
// Like a board on its USB line it holds its end open from the start, in raw mode, so what it says
// before the program opens the line waits there for it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_protocol.h"

namespace testing_support {

class BridgePeer {
public:
    struct Down {
        std::uint8_t kind, value;
        bool operator==(const Down&) const = default;
    };

    BridgePeer() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        if (slave_ >= 0 && tcgetattr(slave_, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(slave_, TCSANOW, &raw);
        }
    }
    ~BridgePeer() {
        flood(false);
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    BridgePeer(const BridgePeer&) = delete;
    BridgePeer& operator=(const BridgePeer&) = delete;

    const std::string& path() const { return path_; }

    // --- frame by frame
    void say(std::uint8_t kind, std::uint8_t value, bool arrived = false, bool latched = false) {
        std::uint8_t f[bridge::UP_SIZE];
        bridge::make_up(kind, value, bridge::state_byte(arrived, latched), f);
        raw(std::vector<std::uint8_t>(f, f + bridge::UP_SIZE));
    }
    // What a board says when it starts: who it is, and that it is latched since it was powered up.
    void hello(std::uint8_t version = bridge::VERSION, bool arrived = false) {
        say(bridge::HELLO, version, arrived, true);
        say(bridge::LATCHED, bridge::CAUSE_POWER_ON, arrived, true);
    }
    // Bytes on the line, whole: no other write of the peer's (an answer, the flood) cuts into them.
    void raw(const std::vector<std::uint8_t>& bytes) {
        ++waiting_;
        std::lock_guard<std::mutex> hold(line_);
        --waiting_;
        write_whole(bytes.data(), bytes.size());
    }
    // Puts `bytes` on the line whole while the program reads nothing, as far as the line holds them
    // (a pseudo-terminal holds about 12 KB, some only once the kernel has moved the first bytes on
    // to the reading side): how many it took.
    std::size_t offer(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard<std::mutex> hold(line_);
        const int flags = fcntl(master_, F_GETFL);
        fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        std::size_t done = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (done < bytes.size() && std::chrono::steady_clock::now() < give_up) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        fcntl(master_, F_SETFL, flags);
        return done;
    }
    // `count` reports of what the pins show, as the board sends them unasked.
    static std::vector<std::uint8_t> reports(std::size_t count, std::uint8_t pins, bool arrived = false,
                                             bool latched = false) {
        std::uint8_t f[bridge::UP_SIZE];
        bridge::make_up(bridge::REPORT, pins, bridge::state_byte(arrived, latched), f);
        std::vector<std::uint8_t> many;
        for (std::size_t i = 0; i < count; ++i) many.insert(many.end(), f, f + bridge::UP_SIZE);
        return many;
    }
    // The frames the program sent, once `count` have come (or the patience ran out, and no later);
    // bytes that make no frame are counted in garbage().
    std::vector<Down> heard(std::size_t count,
                            std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (auto now = std::chrono::steady_clock::now(); frames_.size() < count && now < until;
             now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            take(static_cast<int>(std::clamp<long long>(left, 1, 100)));
        }
        std::vector<Down> out(frames_.begin(),
                              frames_.begin() + static_cast<long>(std::min(count, frames_.size())));
        frames_.erase(frames_.begin(), frames_.begin() + static_cast<long>(out.size()));
        return out;
    }
    // Whatever else the program sends within a short while (nothing, if all is well).
    std::vector<Down> more() {
        take(200);
        std::vector<Down> out = frames_;
        frames_.clear();
        return out;
    }
    int garbage() const { return garbage_; }
    // The line as the program set it up, and whether it holds it exclusively.
    termios settings() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    // Nothing when the system cannot tell (qemu-user implements no TIOCGEXCL).
    std::optional<bool> exclusive() const {
        int on = 0;
        if (ioctl(slave_, TIOCGEXCL, &on) != 0) return std::nullopt;
        return on != 0;
    }
    // The line no longer held exclusively, as for root, whom the exclusive mode does not bind.
    void end_exclusive() { ioctl(slave_, TIOCNXCL); }
    // The board's end goes away (the cable pulled).
    void hang_up() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(master_);
        master_ = -1;
        ::close(slave_);
        slave_ = -1;
    }

    // --- as the firmware: on a thread of its own, from now until the end
    void serve() {
        hello();
        thread_ = std::thread([this] {
            while (!stop_) take(20, true);
        });
    }
    // The serving ends, once the program has ended: what it left on the line is taken in first (and
    // answered, as ever), so that commands() holds all it sent, however late the serving's thread
    // would have come to it.
    void stop_serving() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        while (take(0, true)) {
        }
    }
    // From now on, until told otherwise, it also sends reports as fast as the line takes them (a
    // babbling board), on a thread of its own that refills the line the moment the program takes
    // from it, never waiting to be woken: the program never finds the line empty unless it reads
    // faster than the line carries. The answers still come, between the reports (a write to the
    // line is never cut into by another). Told otherwise, what the program's end left unread on
    // the line is drained, so that the flood's last write ends.
    void flood(bool on) {
        if (on && !flooding_) {
            flooding_ = true;
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
            std::vector<std::uint8_t> many;
            {
                std::lock_guard<std::mutex> hold(lock_);
                many = reports(256, pins_, arrived_, latched_);  // what the pins show now
            }
            flood_thread_ = std::thread([this, many] {
                while (flooding_) {
                    while (waiting_ > 0) std::this_thread::yield();  // an answer goes first
                    std::lock_guard<std::mutex> hold(line_);
                    write_whole(many.data(), many.size());
                    flooded_ += many.size();
                }
            });
        } else if (!on && flooding_) {
            flooding_ = false;
            const int flags = fcntl(slave_, F_GETFL);
            fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
            std::atomic<bool> ended{false};
            std::thread drain([&] {
                std::uint8_t bytes[4096];
                while (!ended) {
                    if (::read(slave_, bytes, sizeof bytes) <= 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            flood_thread_.join();
            ended = true;
            drain.join();
            fcntl(slave_, F_SETFL, flags);
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) & ~O_NONBLOCK);
        }
    }
    // How many bytes of reports the flood has put on the line so far.
    std::size_t flooded_bytes() const { return flooded_; }
    // Stops answering (a board that has gone quiet), still taking in what comes.
    void go_quiet_after(long answers) { answers_left_ = answers; }
    // Every command frame served so far.
    std::vector<std::uint8_t> commands() {
        std::lock_guard<std::mutex> hold(lock_);
        return commands_;
    }

private:
    // Takes in what has come within `wait_ms`; false when nothing had.
    bool take(int wait_ms, bool serving = false) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1 || !(p.revents & POLLIN)) return false;
        std::uint8_t bytes[256];
        const ssize_t n = ::read(master_, bytes, sizeof bytes);
        for (ssize_t k = 0; k < n; ++k) {
            if (partial_.empty() && bytes[k] != bridge::DOWN_MARK) {
                ++garbage_;
                continue;
            }
            partial_.push_back(bytes[k]);
            if (partial_.size() < bridge::DOWN_SIZE) continue;
            if (!bridge::down_valid(partial_.data())) {
                ++garbage_;
            } else {
                const Down d{partial_[1], partial_[2]};
                if (serving)
                    answer(d);
                else
                    frames_.push_back(d);
            }
            partial_.clear();
        }
        return n > 0;
    }

    // Writes all of `bytes`, the line held (line_). While the flood runs the line does not block: a
    // full line is tried again at once, as a board that sends without pause refills it.
    void write_whole(const std::uint8_t* bytes, std::size_t size) {
        while (size > 0 && master_ >= 0) {
            const ssize_t n = ::write(master_, bytes, size);
            if (n > 0) {
                bytes += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            if (!flooding_) {
                pollfd room{master_, POLLOUT, 0};
                ::poll(&room, 1, 10);
            }
        }
    }

    void answer(const Down& d) {
        std::uint8_t pins = 0;
        bool arrived = false, latched = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (d.kind == bridge::ARM) latched_ = false;
            if (d.kind == bridge::COMMAND) {
                commands_.push_back(d.value);
                pins = latched_ ? 0 : d.value;
                pins_ = pins;
                if ((pins & 0x40) && (pins & 0x0F) != target_) {
                    target_ = pins & 0x0F;
                    arrived_ = target_ != 15;
                }
            }
            arrived = arrived_;
            latched = latched_;
        }
        if (answers_left_ == 0) return;
        if (answers_left_ > 0) --answers_left_;
        say(d.kind == bridge::ARM ? bridge::ARMED : bridge::ANSWER, pins, arrived, latched);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::vector<std::uint8_t> partial_;
    std::vector<Down> frames_;
    int garbage_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> answers_left_{-1};
    std::atomic<bool> flooding_{false};
    std::atomic<std::size_t> flooded_{0};
    std::thread flood_thread_;
    std::mutex line_;              // held by whoever writes to the line
    std::atomic<int> waiting_{0};  // answers waiting for the line
    std::mutex lock_;              // over the board's state below, read by the test and the flood
    bool latched_ = true;
    int target_ = -1;
    std::uint8_t pins_ = 0;  // what the pins show since the last command
    bool arrived_ = false;
    std::vector<std::uint8_t> commands_;
};

}  // namespace testing_support
