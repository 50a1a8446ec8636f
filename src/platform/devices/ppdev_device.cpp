// A real parallel port through Linux's ppdev driver: the port is claimed exclusively for as long as
// the device lives, and each register access is one ioctl.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/devices/devices.h"
#include "platform/devices/hardware_port.h"

namespace pc {

namespace {

// What to do about a port that could not be opened or claimed.
const char* remedy(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "load the driver: sudo modprobe ppdev";
        case EACCES:
        case EPERM:
            return "add yourself to the lp group: sudo usermod -aG lp $USER, then log in again";
        case EBUSY:
            return "another program holds the port";
        case ENXIO:
        case ENODEV:
            return "no port answers there: check the path (ls /dev/parport*)";
        case ENOTTY:
            return "that is not a ppdev port: give /dev/parportN";
        default:
            return "check the device path";
    }
}

class PpdevDevice final : public HardwarePort {
public:
    PpdevDevice(Syscalls& calls, int fd, std::string name)
        : HardwarePort(std::move(name)), calls_(calls), fd_(fd) {}
    ~PpdevDevice() override {
        calls_.ioctl(fd_, PPRELEASE, nullptr);
        calls_.close(fd_);
    }

    void write_data(std::uint64_t, std::uint8_t value) override {
        unsigned char byte = value;
        call(PPWDATA, &byte, "writing the data register");
    }
    std::uint8_t read_data(std::uint64_t) override { return read(PPRDATA, "reading the data register"); }
    std::uint8_t read_status(std::uint64_t) override {
        return seen_status(read(PPRSTATUS, "reading the status register"));
    }
    std::uint8_t read_control(std::uint64_t) override {
        return read(PPRCONTROL, "reading the control register");
    }
    void stop_from_signal() noexcept override {
        unsigned char zero = 0;
        calls_.ioctl(fd_, PPWDATA, &zero);
    }

private:
    void call(unsigned long request, unsigned char* byte, const char* what) {
        int result;
        do result = calls_.ioctl(fd_, request, byte);
        while (result < 0 && errno == EINTR);
        if (result < 0) throw access_failure(what);
    }
    std::uint8_t read(unsigned long request, const char* what) {
        unsigned char byte = 0;
        call(request, &byte, what);
        return byte;
    }

    Syscalls& calls_;
    int fd_;
};

}  // namespace

std::unique_ptr<PortDevice> open_ppdev_device(const std::string& name, const std::string& path,
                                              Syscalls& calls, std::string& error) {
    const int fd = calls.open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = setup_failure("open", name, e, remedy(e));
        return nullptr;
    }
    const unsigned long steps[] = {PPEXCL, PPCLAIM};
    for (unsigned long request : steps) {
        if (calls.ioctl(fd, request, nullptr) < 0) {
            const int e = errno;
            calls.close(fd);
            error = setup_failure("claim", name, e, remedy(e));
            return nullptr;
        }
    }
    return std::make_unique<PpdevDevice>(calls, fd, name);
}

}  // namespace pc
