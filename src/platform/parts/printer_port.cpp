// The printer port's registers on a port device.
#include "platform/parts/printer_port.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/lpt.h"

namespace pc {

void PrinterPort::failed(const DeviceError& error) {
    if (!broken_) {
        std::fprintf(stderr,
                     "velkor: the port device '%s' failed: %s; the program goes on with the port's "
                     "writes discarded\n",
                     device_->name().c_str(), error.what());
        broken_status_ =
            error.title().empty() ? "port device failed (" + device_->name() + ")" : error.title();
        broken_ = true;
        if (tell_failure_) tell_failure_(broken_status_);
    }
    broken_ = true;
}

void PrinterPort::take_device_latch(std::uint64_t now) {
    if (broken_) return;
    const std::optional<std::string> reason = device_->take_latch();
    if (!reason || latch(now, *reason) || *reason == latch_reason_) return;
    // Latched already: what the device says now is why the train stays stopped (a line that was
    // being opened again is open, or could not be), and it is said as a latch is.
    latch_reason_ = *reason;
    if (listener_) listener_(*reason);
}

void PrinterPort::give(std::uint64_t now, std::uint8_t value) {
    wire_ = value;
    device_->write_data(now, value);
}

bool PrinterPort::write_data(std::uint64_t now, std::uint8_t value) {
    last_data_ = value;
    // Latched or held, the train stays standing: a running command is held back (the program's
    // byte stays readable); one that stands goes through. The program's answer to a stop key it
    // took ends the hold.
    const bool held_back = holds_back(value);
    if (hold_ends_) release();
    if (held_back) return false;
    if (broken_) return true;
    try {
        give(now, value);
    } catch (const DeviceError& e) {
        failed(e);
    }
    take_device_latch(now);
    return true;
}

bool PrinterPort::latch(std::uint64_t now, const std::string& reason) {
    if (latched_) return false;
    latched_ = true;
    latch_reason_ = reason;
    if (!broken_) {
        try {
            give(now, lpt::ALL_STOP);
            // The device that asked for this latch may ask again while taking the all-stop.
            device_->take_latch();
        } catch (const DeviceError& e) {
            failed(e);
        }
    }
    if (listener_) listener_(reason);
    return true;
}

bool PrinterPort::hold(std::uint64_t now) {
    const bool was = held_;  // the device holds the all-stop since it began
    held_ = true;
    hold_ends_ = false;
    if (was || latched_ || broken_) return false;
    try {
        give(now, lpt::ALL_STOP);
    } catch (const DeviceError& e) {
        failed(e);
    }
    take_device_latch(now);
    return true;
}

bool PrinterPort::lift(std::uint64_t now) {
    const bool was = latched_;
    latched_ = false;
    latch_reason_.clear();
    if (was && listener_) listener_("");
    if (!broken_) {
        try {
            device_->arm(now);
        } catch (const DeviceError& e) {
            failed(e);
        }
        take_device_latch(now);
    }
    return was;
}

int PrinterPort::read(std::uint64_t now, int port) {
    if (port < lpt::DATA || port > lpt::CONTROL) return 0xffff;
    int reg[3] = {last_read_[0], last_read_[1], last_read_[2]};
    if (!broken_) {
        try {
            if (port == lpt::DATA) {
                reg[0] = device_->read_data(now);
                reg[1] = device_->read_status(now);
            } else if (port == lpt::STATUS) {
                reg[1] = device_->read_status(now);
                reg[2] = device_->read_control(now);
            } else {
                reg[2] = device_->read_control(now);
            }
        } catch (const DeviceError& e) {
            failed(e);
        }
        take_device_latch(now);
    }
    // Latched or held, the device holds the all-stop; failed, it holds nothing the program may
    // trust: the program reads back what it wrote.
    if ((latched_ || held_ || broken_) && last_data_) reg[0] = *last_data_;
    std::copy(reg, reg + 3, last_read_);
    const int low = port - lpt::DATA;
    return reg[low] | (low < 2 ? reg[low + 1] << 8 : 0);
}

void PrinterPort::all_stop(std::uint64_t now) {
    last_data_ = lpt::ALL_STOP;
    if (broken_) return;
    try {
        give(now, lpt::ALL_STOP);
    } catch (const DeviceError& e) {
        failed(e);
    } catch (const std::exception& e) {
        failed(DeviceError(e.what()));
    }
}

std::optional<std::uint64_t> PrinterPort::next_change(std::uint64_t now, bool& by_itself) const {
    by_itself = false;
    if (broken_) return std::nullopt;
    by_itself = device_->changes_by_itself();
    return device_->next_change_us(now);
}

std::optional<std::uint64_t> PrinterPort::next_service(std::uint64_t now) const {
    if (broken_) return std::nullopt;
    return device_->next_service_us(now);
}

void PrinterPort::service(std::uint64_t now) {
    if (broken_) return;
    try {
        device_->service(now);
    } catch (const DeviceError& e) {
        failed(e);
    }
    take_device_latch(now);
}

int PrinterPort::wait_descriptor() const {
    return broken_ ? -1 : device_->wait_descriptor();
}

int PrinterPort::service_descriptor() const {
    return broken_ ? -1 : device_->service_descriptor();
}

std::vector<PortDevice::LayoutEvent> PrinterPort::take_events(std::uint64_t now) {
    if (broken_) return {};
    try {
        return device_->take_events(now);
    } catch (const DeviceError& e) {
        failed(e);
    }
    return {};
}

std::string PrinterPort::describe(std::uint64_t now) const {
    if (broken_) return broken_status_;
    if (latched_) return "train stopped: " + latch_reason_;
    return device_->describe(now);
}

}  // namespace pc
