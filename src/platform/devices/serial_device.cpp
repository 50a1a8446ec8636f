// A microcontroller bridge on a serial line (docs/serial-bridge.md): 115200 baud, 8 data bits, no
// parity, one stop bit, no flow control, raw. Every write to the data register goes out as one
// byte; the bridge sends a byte back whenever its arrival input changes, and the last byte received
// is the status register (0 until the first). Reads never wait: each status read takes what has
// arrived so far.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/devices/devices.h"

namespace pc {

namespace {

// How long a write may wait for room in the line's output buffer before the bridge counts as gone.
constexpr int WRITE_PATIENCE_MS = 500;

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

class SerialDevice final : public PortDevice {
public:
    SerialDevice(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~SerialDevice() override { ::close(fd_); }

    void write_data(std::uint64_t, std::uint8_t value) override {
        data_ = value;
        int waited_ms = 0;
        for (;;) {
            const ssize_t sent = ::write(fd_, &value, 1);
            if (sent == 1) return;
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN) fail("sending a command");
            if (waited_ms >= WRITE_PATIENCE_MS) {
                throw DeviceError("the bridge takes no more data");
            }
            pollfd room{fd_, POLLOUT, 0};
            ::poll(&room, 1, 50);
            waited_ms += 50;
        }
    }

    std::uint8_t read_data(std::uint64_t) override { return data_; }

    std::uint8_t read_status(std::uint64_t) override {
        for (;;) {
            pollfd line{fd_, POLLIN, 0};
            const int ready = ::poll(&line, 1, 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) fail("waiting for the bridge");
            if (ready == 0) break;
            if (line.revents & POLLIN) {
                unsigned char bytes[64];
                const ssize_t got = ::read(fd_, bytes, sizeof bytes);
                if (got > 0) {
                    status_ = bytes[got - 1];
                    seen_ = true;
                    continue;
                }
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
                if (got < 0) fail("reading from the bridge");
                throw DeviceError("the line was hung up");
            }
            if (line.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                throw DeviceError("the line was hung up");
            }
            break;
        }
        return status_;
    }

    bool changes_by_itself() const override { return true; }
    std::string describe(std::uint64_t) const override {
        if (!seen_) return {};
        return (status_ & 0x08) ? "sensor 1" : "sensor 0";
    }
    std::string name() const override { return name_; }

private:
    [[noreturn]] void fail(const char* what) {
        throw DeviceError(std::string(what) + " failed: " + std::strerror(errno));
    }

    int fd_;
    std::string name_;
    std::uint8_t data_ = 0;
    std::uint8_t status_ = 0;
    bool seen_ = false;
};

}  // namespace

std::unique_ptr<PortDevice> open_serial_device(const std::string& name, const std::string& path,
                                               std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = "velkor: cannot open " + name + ": " + std::strerror(e) + ": " + remedy(e);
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
        error = "velkor: cannot set up " + name + ": " + std::strerror(e) + ": " + remedy(e);
        return nullptr;
    }
    return std::make_unique<SerialDevice>(fd, name);
}

}  // namespace pc
