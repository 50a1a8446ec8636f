// A microcontroller bridge on a serial line (docs/serial-bridge.md): 500000 baud, 8 data bits, no
// parity, one stop bit, raw, the port opened exclusively. Every write to the data register goes
// out as a checked COMMAND frame (bridge_protocol.h), and while it has the run bit set it goes out
// again every 50 ms: the bridge stops the train when it has heard nothing for a second, so a
// program that dies or stalls, or a cable pulled, leaves no train running.
//
// The bridge starts latched, and latches by itself when its watchdog trips, when it restarts and on
// every fault it finds on the line; it then keeps the all-stop on its pins until an ARM frame. The
// device arms it only for the person's own act (PortDevice::arm). Each answer names the command on
// the bridge's pins; once armed, an answer that says the bridge latched, or names another command
// than the one sent, a restart (its HELLO), a LATCHED frame or a garbled frame is a failure of the
// bridge: the device asks the port to latch too (take_latch), so that the program's running
// commands are held back and the person is told, until they act again.
//
// The status register is the arrival bit of the last frame the bridge sent. A status read takes
// what has arrived so far; it waits only while the answer to a command is still on its way, so
// that it never shows a status older than the command in force. At most WINDOW frames are on
// their way unanswered: a burst of commands waits for the bridge rather than overrun it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "bridge_protocol.h"
#include "platform/devices/devices.h"
#include "platform/devices/hardware_port.h"
#include "platform/devices/serial_line.h"
#include "platform/lpt.h"

namespace pc {

namespace {

using Clock = std::chrono::steady_clock;

// How long a write may wait for room in the line's output buffer before the bridge counts as gone.
constexpr int WRITE_PATIENCE_MS = 500;
// A command with the run bit goes out again after this long without a frame sent; the bridge's
// watchdog gives up after a second. A program held up to 0.9 s keeps its train running.
constexpr std::uint64_t REPEAT_US = 50000;
// Frames on their way without an answer, at most: 8 frames, 32 bytes, well within the bridge's
// 128-byte buffer.
constexpr std::size_t WINDOW = 8;
// After opening, how long the bridge has to say who it is (the Uno's bootloader takes about 1.4 s).
constexpr int HELLO_PATIENCE_MS = 3000;
// The pulse on DTR that restarts an Uno whose port was open already.
constexpr int RESET_PULSE_MS = 50;

const char* const LOAD_IT = "load build/firmware/velkor-bridge.hex";

// The group that owns the line, by name ("" when it cannot be told).
std::string line_group(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (const group* g = ::getgrgid(st.st_gid)) return g->gr_name;
    return {};
}

std::string remedy(int error_number, const std::string& path) {
    switch (error_number) {
        case ENOENT:
            return "no such device: check the path (ls /dev/ttyUSB* /dev/ttyACM*)";
        case EACCES:
        case EPERM: {
            const std::string group = line_group(path).empty() ? "dialout" : line_group(path);
            return "the line belongs to the group '" + group +
                   "': add yourself to it with sudo usermod -aG " + group +
                   " $USER, then log out and in again";
        }
        case EBUSY:
            return "another program holds the line (another VELKOR? ModemManager? docs/serial-bridge.md has "
                   "the udev rule that keeps it off)";
        case ENOTTY:
            return "that is not a serial line: give the bridge's tty, e.g. serial:/dev/ttyACM0";
        default:
            return "check the device path and the cable";
    }
}

// Why the bridge latched, in the words the banner and standard error use.
std::string cause_text(std::uint8_t cause) {
    switch (cause) {
        case bridge::CAUSE_STARTED:
            return "the bridge restarted";
        case bridge::CAUSE_POWER_ON:
            return "the bridge restarted: it was powered up";
        case bridge::CAUSE_RESET_PIN:
            return "the bridge restarted: its reset line was pulled";
        case bridge::CAUSE_BROWN_OUT:
            return "the bridge restarted: its supply sank too low (brown-out)";
        case bridge::CAUSE_HUNG:
            return "the bridge restarted: its sketch had stopped running and the chip's watchdog reset it";
        case bridge::CAUSE_TRIPPED:
            return "the bridge's watchdog stopped the train: no command came for a second";
        case bridge::CAUSE_STRAY:
            return "the bridge stopped the train: a stray byte came on the line";
        case bridge::CAUSE_CORRUPT:
            return "the bridge stopped the train: a corrupt frame came on the line";
        case bridge::CAUSE_CUT_SHORT:
            return "the bridge stopped the train: a frame stopped half-way";
        case bridge::CAUSE_FRAMING:
            return "the bridge stopped the train: a byte came with a framing error (a wrong line speed?)";
        case bridge::CAUSE_OVERRUN:
            return "the bridge stopped the train: bytes were lost on the line";
        case bridge::CAUSE_WRONG_ARM:
            return "the bridge refused to arm: it runs another firmware version";
        default:
            return "the bridge stopped the train";
    }
}

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The frames of the bridge, one byte at a time: a frame starts at its mark; a byte outside a frame
// or a frame that fails its check is garbled.
class UpFrames {
public:
    enum class Got { nothing, frame, garbled };
    Got take(std::uint8_t byte, std::uint8_t* frame) {
        if (count_ == 0 && byte != bridge::UP_MARK) return Got::garbled;
        bytes_[count_++] = byte;
        if (count_ < bridge::UP_SIZE) return Got::nothing;
        count_ = 0;
        if (!bridge::up_valid(bytes_)) return Got::garbled;
        std::copy(bytes_, bytes_ + bridge::UP_SIZE, frame);
        return Got::frame;
    }

private:
    std::uint8_t bytes_[bridge::UP_SIZE] = {};
    std::uint8_t count_ = 0;
};

class SerialDevice final : public HardwarePort {
public:
    SerialDevice(int fd, std::string name, int answer_patience_ms, std::uint8_t status)
        : HardwarePort(std::move(name)), fd_(fd), patience_ms_(answer_patience_ms) {
        seen_status(status);
    }
    ~SerialDevice() override { ::close(fd_); }

    void write_data(std::uint64_t now_us, std::uint8_t value) override {
        data_ = value;
        send(now_us, bridge::COMMAND, value);
    }

    std::uint8_t read_data(std::uint64_t) override { return data_; }

    // Every change of the arrival input comes as a frame on the line.
    int wait_descriptor() const override { return fd_; }

    void stop_from_signal() noexcept override {
        std::uint8_t frame[bridge::DOWN_SIZE];
        bridge::make_down(bridge::COMMAND, 0, frame);
        [[maybe_unused]] const ssize_t sent = ::write(fd_, frame, sizeof frame);
    }

    // The status as the bridge saw it after taking the last command: a status that left the
    // bridge before the command reached it would still show the previous station's arrival.
    std::uint8_t read_status(std::uint64_t) override {
        take_in();
        while (owes_command()) await_answer();
        return last_status();
    }

    std::optional<std::string> take_latch() override {
        std::optional<std::string> reason = std::move(latch_);
        latch_.reset();
        return reason;
    }

    // The person's act: a bridge that is latched, as far as the device knows, is armed.
    void arm(std::uint64_t now_us) override {
        if (armed_) return;
        armed_ = true;
        refine_ = false;
        send(now_us, bridge::ARM, bridge::VERSION);
    }

    // The device's own duties, whatever the program does meanwhile: a frame must be answered
    // within the patience (a board that has gone quiet is found out in every mode, not only in the
    // arrival wait), and a running command is repeated.
    std::optional<std::uint64_t> next_service_us(std::uint64_t) const override {
        std::optional<std::uint64_t> due;
        if (!owed_.empty()) due = answer_due_us();
        if (repeating()) {
            const std::uint64_t repeat = last_sent_us_ + REPEAT_US;
            if (!due || repeat < *due) due = repeat;
        }
        return due;
    }

    void service(std::uint64_t now_us) override {
        take_in();
        // On a virtual clock the due moment may come before the patience has passed in the world:
        // the answer is waited for until it has.
        while (!owed_.empty() && answer_due_us() <= now_us) await_answer();
        if (repeating() && last_sent_us_ + REPEAT_US <= now_us) send(now_us, bridge::COMMAND, data_);
    }

private:
    // A frame sent whose answer has not come yet.
    struct Owed {
        std::uint8_t kind, value;
        bool armed;             // sent while the bridge was armed: its answer must say so
        std::uint64_t sent_us;  // on the machine's clock
        Clock::time_point give_up;
    };

    [[noreturn]] void fail(const char* what) { throw access_failure(what); }

    [[noreturn]] void hung_up() {
        throw DeviceError("the line was hung up", "bridge line hung up (" + line_name() + ")");
    }

    // The serial line's path, without the device kind before it.
    std::string line_name() const { return name().substr(name().find(':') + 1); }

    bool repeating() const { return armed_ && (data_ & lpt::RUN); }

    bool owes_command() const {
        for (const Owed& o : owed_)
            if (o.kind == bridge::COMMAND) return true;
        return false;
    }

    void send(std::uint64_t now_us, std::uint8_t kind, std::uint8_t value) {
        while (owed_.size() >= WINDOW) await_answer();
        std::uint8_t frame[bridge::DOWN_SIZE];
        bridge::make_down(kind, value, frame);
        std::size_t done = 0;
        int waited_ms = 0;
        while (done < sizeof frame) {
            const ssize_t sent = ::write(fd_, frame + done, sizeof frame - done);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN) fail("sending a command");
            if (waited_ms >= WRITE_PATIENCE_MS)
                throw DeviceError("the bridge takes no more data",
                                  "bridge not taking commands (" + line_name() + ")");
            pollfd room{fd_, POLLOUT, 0};
            ::poll(&room, 1, 50);
            waited_ms += 50;
        }
        owed_.push_back(
            {kind, value, armed_, now_us, Clock::now() + std::chrono::milliseconds(patience_ms_)});
        if (kind == bridge::COMMAND) last_sent_us_ = now_us;
    }

    std::uint64_t answer_due_us() const {
        return owed_.front().sent_us + static_cast<std::uint64_t>(patience_ms_) * 1000;
    }

    // Waits for the answer to the oldest frame until its patience has run out.
    void await_answer() {
        const std::size_t before = owed_.size();
        while (!owed_.empty() && owed_.size() == before) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(owed_.front().give_up - Clock::now())
                    .count();
            if (left <= 0) no_answer();
            pollfd line{fd_, POLLIN, 0};
            if (::poll(&line, 1, static_cast<int>(left)) < 0 && errno != EINTR)
                fail("waiting for the bridge");
            take_in();
        }
    }

    [[noreturn]] void no_answer() {
        stop_from_signal();
        throw DeviceError("the bridge did not answer within " + std::to_string(patience_ms_) +
                              " ms (is the VELKOR sketch of docs/serial-bridge.md running on it?); the "
                              "all-stop was sent to it",
                          "bridge not answering (" + line_name() + "): train stopped");
    }

    // The bridge failed while armed: the port is to latch, the device no longer counts it armed.
    void failed(const std::string& reason) {
        if (!armed_) return;
        armed_ = false;
        if (!latch_) latch_ = reason;
    }

    void take_frame(const std::uint8_t* f) {
        const std::uint8_t kind = f[1], value = f[2], state = f[3];
        const bool latched = (state & bridge::LATCHED_BIT) != 0;
        seen_status(state & bridge::ARRIVED);
        // Only the frame right after a restart's HELLO tells why the bridge latched: a HELLO with
        // no LATCHED after it leaves a later LATCHED a fault of its own.
        const bool refine = refine_;
        refine_ = false;
        if (kind == bridge::HELLO) {
            // A restart: whatever was on its way is lost, and the LATCHED that follows says why.
            owed_.clear();
            if (armed_) {
                failed(value == bridge::VERSION
                           ? std::string("the bridge restarted")
                           : "the bridge restarted with firmware version " + std::to_string(value) +
                                 "; this program needs " + std::to_string(bridge::VERSION));
                refine_ = value == bridge::VERSION;
            }
            return;
        }
        if (kind == bridge::LATCHED) {
            owed_.clear();  // the fault may have swallowed frames: no answer comes for those
            if (refine) {
                if (latch_) latch_ = cause_text(value);
                return;
            }
            failed(cause_text(value));
            return;
        }
        if (kind == bridge::REPORT) {
            if (latched) failed("the bridge reports that it holds the train stopped");
            return;
        }
        if (owed_.empty()) return;  // an answer to a frame sent before a fault: nothing to match
        const Owed owed = owed_.front();
        owed_.pop_front();
        if (kind == bridge::ARMED) {
            if (owed.kind != bridge::ARM)
                failed("the bridge's answers are out of step with the commands");
            else if (latched)
                failed("the bridge stayed latched when armed");
            return;
        }
        if (!owed.armed) return;  // sent before the arm: the bridge was latched then
        if (owed.kind != bridge::COMMAND) {
            failed("the bridge's answers are out of step with the commands");
        } else if (latched) {
            failed("the bridge answered that it holds the train stopped");
        } else if (value != owed.value) {
            failed("the bridge put " + hex(value) + " on its pins for the command " + hex(owed.value));
        }
    }

    // Takes what the bridge has sent so far, without waiting: at most a few kilobytes a call, so
    // that a line that never stops sending (a flood of noise, a babbling board) cannot hold the
    // program here; the rest is taken at the next call, and the machine calls often.
    void take_in() {
        for (int reads = 0; reads < MOST_READS_A_CALL; ++reads) {
            pollfd line{fd_, POLLIN, 0};
            const int ready = ::poll(&line, 1, 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) fail("waiting for the bridge");
            if (ready == 0) return;
            if (!(line.revents & POLLIN)) {
                if (line.revents & (POLLHUP | POLLERR | POLLNVAL)) hung_up();
                return;
            }
            std::uint8_t bytes[256];
            const ssize_t got = ::read(fd_, bytes, sizeof bytes);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
            if (got < 0) fail("reading from the bridge");
            if (got == 0) hung_up();
            for (ssize_t k = 0; k < got; ++k) {
                std::uint8_t frame[bridge::UP_SIZE];
                switch (frames_.take(bytes[k], frame)) {
                    case UpFrames::Got::frame:
                        take_frame(frame);
                        break;
                    case UpFrames::Got::garbled:
                        // Nothing the bridge said can be trusted now; the train stops.
                        owed_.clear();
                        failed("the line garbled what the bridge sent");
                        break;
                    case UpFrames::Got::nothing:
                        break;
                }
            }
        }
    }

    static constexpr int MOST_READS_A_CALL = 16;  // of 256 bytes: 4 KB, 80 ms of the line at most

    int fd_;
    int patience_ms_;
    std::uint8_t data_ = 0;
    bool armed_ = false;   // the bridge is armed, as far as the device knows (it starts latched)
    bool refine_ = false;  // a restart is to be latched for: its LATCHED tells why
    std::optional<std::string> latch_;
    std::uint64_t last_sent_us_ = 0;  // when a command last went out
    std::deque<Owed> owed_;           // oldest first: the bridge answers in order
    UpFrames frames_;
};

// The LATCHED that follows a HELLO at once (the bridge starts latched): taken here, so that the
// device does not take it for a fault.
void take_start_latch(int fd, UpFrames& frames) {
    const auto give_up = Clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
        if (left <= 0) return;
        pollfd line{fd, POLLIN, 0};
        if (::poll(&line, 1, static_cast<int>(left)) <= 0 || !(line.revents & POLLIN)) continue;
        std::uint8_t byte = 0;
        if (::read(fd, &byte, 1) != 1) return;
        std::uint8_t frame[bridge::UP_SIZE];
        const UpFrames::Got what = frames.take(byte, frame);
        if (what == UpFrames::Got::frame || what == UpFrames::Got::garbled) return;
    }
}

// After the line is open: restarts the board by its DTR line where it has one (an Uno restarts on
// open anyway, unless its port was open already), drops what came before, and waits for the
// bridge's HELLO. False with `error` set when it does not come or names another version.
bool await_hello(int fd, const std::string& name, std::uint8_t& status, std::string& error) {
    int dtr = TIOCM_DTR;
    if (::ioctl(fd, TIOCMBIC, &dtr) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(RESET_PULSE_MS));
        ::ioctl(fd, TIOCMBIS, &dtr);
        ::tcflush(fd, TCIFLUSH);
    }
    const auto give_up = Clock::now() + std::chrono::milliseconds(HELLO_PATIENCE_MS);
    UpFrames frames;
    bool old_status_bytes = false, other_bytes = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
        if (left <= 0) break;
        pollfd line{fd, POLLIN, 0};
        if (::poll(&line, 1, static_cast<int>(left)) <= 0 || !(line.revents & POLLIN)) continue;
        // One byte at a time: what follows the HELLO stays on the line for the device.
        std::uint8_t bytes[1];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        for (ssize_t k = 0; k < got; ++k) {
            std::uint8_t frame[bridge::UP_SIZE];
            const UpFrames::Got what = frames.take(bytes[k], frame);
            if (what == UpFrames::Got::frame && frame[1] == bridge::HELLO) {
                if (frame[2] != bridge::VERSION) {
                    error = "velkor: " + name + ": the bridge runs firmware version " +
                            std::to_string(frame[2]) + "; this program needs " +
                            std::to_string(bridge::VERSION) + ": " + LOAD_IT;
                    return false;
                }
                status = frame[3] & bridge::ARRIVED;
                take_start_latch(fd, frames);
                return true;
            }
            // The first firmware sent its input as one byte, 0x00 or 0x08, when it started.
            if (bytes[k] == 0x00 || bytes[k] == 0x08)
                old_status_bytes = true;
            else if (what == UpFrames::Got::garbled)
                other_bytes = true;
        }
    }
    if (old_status_bytes && !other_bytes) {
        error = "velkor: " + name + ": the bridge runs firmware version 1; this program needs " +
                std::to_string(bridge::VERSION) + ": " + LOAD_IT;
    } else {
        error = "velkor: " + name + ": the bridge did not say who it is within " +
                std::to_string(HELLO_PATIENCE_MS / 1000) + " s (is the VELKOR sketch running on it? " +
                LOAD_IT +
                "; a board that does not restart when its port opens needs its reset button pressed)";
    }
    return false;
}

}  // namespace

std::unique_ptr<PortDevice> open_serial_device(const std::string& name, const std::string& path,
                                               std::string& error, int answer_patience_ms) {
    LineAsFound found;
    const int fd = take_serial_line(
        name, path, B500000, [&path](int e) { return remedy(e, path); }, error, found);
    if (fd < 0) return nullptr;
    std::uint8_t status = 0;
    if (!await_hello(fd, name, status, error)) {
        give_back_serial_line(name, fd, found);
        return nullptr;
    }
    return std::make_unique<SerialDevice>(fd, name, answer_patience_ms, status);
}

}  // namespace pc
