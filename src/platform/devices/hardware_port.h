// What the devices on real hardware (ppdev, direct port I/O, the serial bridge) have in common: a
// status that changes by itself, the last status read as the window title's word on the train, and
// the wording of their failures.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/parts/port_device.h"

namespace pc {

class HardwarePort : public PortDevice {
public:
    explicit HardwarePort(std::string name) : name_(std::move(name)) {}

    bool changes_by_itself() const override { return true; }
    // The arrival bit of the last status read; nothing before the first.
    std::string describe(std::uint64_t) const override {
        if (!seen_) return {};
        return (status_ & lpt::ARRIVED) ? "sensor 1" : "sensor 0";
    }
    std::string name() const override { return name_; }

protected:
    // Keeps a status just read from the hardware, and returns it.
    std::uint8_t seen_status(std::uint8_t status) {
        status_ = status;
        seen_ = true;
        return status_;
    }
    std::uint8_t last_status() const { return status_; }

private:
    std::string name_;
    std::uint8_t status_ = 0;
    bool seen_ = false;
};

// The one line of a device that could not be set up, e.g. "velkor: cannot open ppdev:/dev/parport0:
// No such file or directory: load the driver: sudo modprobe ppdev". `step` is "open", "claim" ...
inline std::string setup_failure(const char* step, const std::string& name, int error_number,
                                 const char* remedy) {
    return std::string("velkor: cannot ") + step + " " + name + ": " + std::strerror(error_number) + ": " +
           remedy;
}

// The error of an access that failed with errno set: "<what> failed: <reason>". The machine puts
// the device's name before it.
inline DeviceError access_failure(const char* what) {
    return DeviceError(std::string(what) + " failed: " + std::strerror(errno));
}

}  // namespace pc
