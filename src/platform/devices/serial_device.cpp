// A microcontroller bridge on a serial line (docs/serial-bridge.md): 115200 baud, 8 data bits, no
// parity, one stop bit, no flow control, raw. Every write to the data register goes out as one
// byte, and while the byte has the run bit set it goes out again every 250 ms: the bridge stops the
// train when it has heard nothing for a second, so a program that dies, or a cable pulled, leaves
// no train running. The bridge sends the status register back as one byte whenever its arrival
// input changes, and once in answer to every command byte, marked by bit 7; the last byte received
// is the status register (0 until the first). A status read takes what has arrived so far; it
// waits only while the answer to a command is still on its way, so that it never shows a status
// older than the command in force.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>

#include "platform/devices/devices.h"
#include "platform/devices/hardware_port.h"
#include "platform/lpt.h"

namespace pc {

namespace {

// How long a write may wait for room in the line's output buffer before the bridge counts as gone.
constexpr int WRITE_PATIENCE_MS = 500;
// Bit 7 of a byte from the bridge: this byte answers a command (else the input changed). It is no
// part of the status register.
constexpr unsigned char ANSWER = 0x80;
// A command with the run bit goes out again after this long without a byte sent; the bridge's
// watchdog gives up after a second.
constexpr std::uint64_t REPEAT_US = 250000;

const char* remedy(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "no such device: check the path (ls /dev/ttyUSB* /dev/ttyACM*)";
        case EACCES:
        case EPERM:
            return "add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again";
        case EBUSY:
            return "another program holds the port";
        case ENOTTY:
            return "that is not a serial line: give the bridge's tty, e.g. serial:/dev/ttyACM0";
        default:
            return "check the device path and the cable";
    }
}

class SerialDevice final : public HardwarePort {
public:
    SerialDevice(int fd, std::string name, int answer_patience_ms)
        : HardwarePort(std::move(name)), fd_(fd), patience_ms_(answer_patience_ms) {}
    ~SerialDevice() override { ::close(fd_); }

    void write_data(std::uint64_t now_us, std::uint8_t value) override {
        data_ = value;
        send(now_us, value);
    }

    std::uint8_t read_data(std::uint64_t) override { return data_; }

    // Every change of the arrival input comes as a byte on the line.
    int wait_descriptor() const override { return fd_; }

    void stop_from_signal() noexcept override {
        const unsigned char stop = 0;
        [[maybe_unused]] const ssize_t sent = ::write(fd_, &stop, 1);
    }

    // The status as the bridge saw it after taking the last command: a status byte that left the
    // bridge before the command reached it would still show the previous station's arrival.
    std::uint8_t read_status(std::uint64_t) override {
        take_in();
        while (!owed_.empty()) await_answer();
        return last_status();
    }

    // The device's own duties, whatever the program does meanwhile: a command must be answered
    // within the patience (a board that has gone quiet is found out in every mode, not only in the
    // arrival wait), and a running command is repeated.
    std::optional<std::uint64_t> next_service_us(std::uint64_t) const override {
        std::optional<std::uint64_t> due;
        if (!owed_.empty()) due = answer_due_us();
        if (data_ & lpt::RUN) {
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
        if ((data_ & lpt::RUN) && last_sent_us_ + REPEAT_US <= now_us) send(now_us, data_);
    }

private:
    using Clock = std::chrono::steady_clock;

    // A command sent whose answer has not come yet.
    struct Owed {
        std::uint64_t sent_us;  // on the machine's clock
        Clock::time_point give_up;
    };

    [[noreturn]] void fail(const char* what) { throw access_failure(what); }

    [[noreturn]] void hung_up() {
        throw DeviceError("the line was hung up", "bridge line hung up (" + line_name() + ")");
    }

    // The serial line's path, without the device kind before it.
    std::string line_name() const { return name().substr(name().find(':') + 1); }

    void send(std::uint64_t now_us, std::uint8_t value) {
        int waited_ms = 0;
        for (;;) {
            const ssize_t sent = ::write(fd_, &value, 1);
            if (sent == 1) break;
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN) fail("sending a command");
            if (waited_ms >= WRITE_PATIENCE_MS)
                throw DeviceError("the bridge takes no more data",
                                  "bridge not taking commands (" + line_name() + ")");
            pollfd room{fd_, POLLOUT, 0};
            ::poll(&room, 1, 50);
            waited_ms += 50;
        }
        owed_.push_back({now_us, Clock::now() + std::chrono::milliseconds(patience_ms_)});
        last_sent_us_ = now_us;
    }

    std::uint64_t answer_due_us() const {
        return owed_.front().sent_us + static_cast<std::uint64_t>(patience_ms_) * 1000;
    }

    // Waits for the answer to the oldest command until its patience has run out.
    void await_answer() {
        const std::size_t before = owed_.size();
        while (owed_.size() == before) {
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
        throw DeviceError(
            "the bridge did not answer a command within " + std::to_string(patience_ms_) +
                " ms (is the VELKOR sketch of docs/serial-bridge.md running on it?); the all-stop "
                "was sent to it",
            "bridge not answering (" + line_name() + "): train stopped");
    }

    // An answer to no command: the board is not the bridge, or the line garbles what it sends.
    [[noreturn]] void stray_answer(unsigned char byte) {
        stop_from_signal();
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", byte);
        throw DeviceError(std::string("the bridge sent ") + text +
                              ", an answer to no command (is the VELKOR sketch of docs/serial-bridge.md "
                              "running on it, at 115200 baud?); the all-stop was sent to it",
                          "bridge answering no command (" + line_name() + "): train stopped");
    }

    // Takes whatever the bridge has sent so far, without waiting.
    void take_in() {
        for (;;) {
            pollfd line{fd_, POLLIN, 0};
            const int ready = ::poll(&line, 1, 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) fail("waiting for the bridge");
            if (ready == 0) return;
            if (!(line.revents & POLLIN)) {
                if (line.revents & (POLLHUP | POLLERR | POLLNVAL)) hung_up();
                return;
            }
            unsigned char bytes[64];
            const ssize_t got = ::read(fd_, bytes, sizeof bytes);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
            if (got < 0) fail("reading from the bridge");
            if (got == 0) hung_up();
            for (ssize_t k = 0; k < got; ++k) {
                if (bytes[k] & ANSWER) {
                    if (owed_.empty()) stray_answer(bytes[k]);
                    owed_.pop_front();
                }
                seen_status(static_cast<std::uint8_t>(bytes[k] & ~ANSWER));
            }
        }
    }

    int fd_;
    int patience_ms_;
    std::uint8_t data_ = 0;
    std::uint64_t last_sent_us_ = 0;  // when a byte last went out
    std::deque<Owed> owed_;           // oldest first: the bridge answers in order
};

}  // namespace

std::unique_ptr<PortDevice> open_serial_device(const std::string& name, const std::string& path,
                                               std::string& error, int answer_patience_ms) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = setup_failure("open", name, e, remedy(e));
        return nullptr;
    }
    termios line{};
    bool ok = ::tcgetattr(fd, &line) == 0;
    if (ok) {
        ::cfmakeraw(&line);
        line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        line.c_cflag |= CS8 | CLOCAL | CREAD;
        line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        line.c_cc[VMIN] = 0;
        line.c_cc[VTIME] = 0;
        ok = ::cfsetispeed(&line, B115200) == 0 && ::cfsetospeed(&line, B115200) == 0 &&
             ::tcsetattr(fd, TCSANOW, &line) == 0;
    }
    if (!ok) {
        const int e = errno;
        ::close(fd);
        error = setup_failure("set up", name, e, remedy(e));
        return nullptr;
    }
    return std::make_unique<SerialDevice>(fd, name, answer_patience_ms);
}

}  // namespace pc
