// The DOS way: direct x86 port I/O at the port's base address (data, status and control registers
// at base, base + 1 and base + 2). The right to reach the three ports is asked for once, when the
// device opens, and given back when it closes. That right belongs to the thread that asked, so the
// device is used from the thread that opened it.
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/devices/devices.h"
#include "platform/devices/hardware_port.h"

namespace pc {

namespace {

// ioperm reaches the first 1024 ports only.
constexpr unsigned LAST_BASE = 0x3ff - 2;

class IoDevice final : public HardwarePort {
public:
    IoDevice(Syscalls& calls, std::uint16_t base, std::string name)
        : HardwarePort(std::move(name)), calls_(calls), base_(base) {}
    ~IoDevice() override { calls_.ioperm(base_, 3, 0); }

    void write_data(std::uint64_t, std::uint8_t value) override { calls_.outb(value, base_); }
    std::uint8_t read_data(std::uint64_t) override { return calls_.inb(base_); }
    std::uint8_t read_status(std::uint64_t) override {
        return seen_status(calls_.inb(static_cast<std::uint16_t>(base_ + 1)));
    }
    std::uint8_t read_control(std::uint64_t) override {
        return calls_.inb(static_cast<std::uint16_t>(base_ + 2));
    }
    void stop_from_signal() noexcept override { calls_.outb(0, base_); }

private:
    Syscalls& calls_;
    std::uint16_t base_;
};

}  // namespace

bool parse_port_address(const std::string& text, unsigned& address) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) first += 2;
    if (first == last) return false;
    unsigned value = 0;
    const auto [end, problem] = std::from_chars(first, last, value, 16);
    if (problem != std::errc() || end != last || value > 0xffff) return false;
    address = value;
    return true;
}

std::unique_ptr<PortDevice> open_io_device(const std::string& name, const std::string& address,
                                           Syscalls& calls, std::string& error) {
    unsigned base = 0;
    if (!parse_port_address(address, base)) {
        error = "velkor: bad port address in '" + name + "': give the base address in hex, e.g. io:0x378";
        return nullptr;
    }
    if (base > LAST_BASE) {
        error = "velkor: " + name +
                ": direct port I/O reaches only the ports below 0x400: use ppdev:/dev/parportN for this port";
        return nullptr;
    }
    if (calls.ioperm(base, 3, 1) < 0) {
        const int e = errno;
        if (e == EPERM || e == EACCES)
            error = "velkor: " + name + ": no right to do port I/O (" + std::strerror(e) +
                    "): needs root or CAP_SYS_RAWIO: run as root, or use ppdev:/dev/parport0";
        else
            error = "velkor: " + name + ": cannot reach the port (" + std::strerror(e) +
                    "): use ppdev:/dev/parport0";
        return nullptr;
    }
    return std::make_unique<IoDevice>(calls, static_cast<std::uint16_t>(base), name);
}

}  // namespace pc
