// The printer port: the program's 16-bit words on the three byte registers of a port device, and
// what happens when the device fails.
//
// A word written at the data register puts its low byte there (the high byte would go to the
// read-only status register and is dropped); a word read at the data register is the data register
// with the status register above it; at the status register, the status with the control register
// above it; at the control register, that register alone. Outside the printer port nothing
// answers: 0xffff. A device that fails is reported once on standard error, with its name; from then
// on its writes are discarded, the data register reads back the program's last byte (the command
// in force, which a pause gives back), the others read as they last did, and the machine says so
// (the window's title, a banner over the screen).
//
// THE LATCH: one way for every "the train stops and stays stopped until the person acts".
// - latch(now, reason) puts the all-stop on the device at once and from then on holds back every
//   byte the program writes with the run bit set: the train stays standing. A byte that bids it
//   stand (a timetable's stop record, manual control's stop) goes to the device as it was
//   composed. The program's read-back of the data register still gives what it wrote (its pause
//   and its quit question work as before).
//   A device latches the port itself by handing a reason out of take_latch() (a bridge whose
//   watchdog tripped, that restarted, or whose answer says it is latched); the machine latches it
//   for the program's own stalls. A reason the device hands out while the port is latched
//   already becomes the latch's reason, and is told as a latch is (a station's line being opened
//   again, then open).
// - Only the person's deliberate act lifts it: lift(now), which the machine calls for
//   pc::person_acts() (a new automatic run, a key that drives the train in manual control). lift()
//   also tells the device (PortDevice::arm: a bridge that latched by itself is armed again), latched
//   or not, since a device may start latched.
// - The listener set with on_latch() is told once per latch, with the reason, and once per lift;
//   the machine says it there: one line on standard error, a trace line "latch <reason>" (and
//   "unlatch"), a banner on the presented screen, the watches (the monitor).
//
// THE HOLD: the person's stop key, met at the moment it is typed (keyboard.h, the stop keys), while
// the program may take it only seconds later (behind a panel that redraws, behind keys typed before
// it). hold(now) puts the all-stop on the device at once and holds back every byte that bids the
// train run, and says nothing: the program has yet to act on the key, as it always did (a byte
// without the run bit stops the train too, and goes through). Once the
// program has taken its stop key (hold_until_next_write), its next byte at the data register is its
// own answer to it (manual control's stop, the pause's all-stop) and goes through; the hold ends
// there. release() ends it at once (the program's stop keys changed: no stop is waiting any more).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/lpt.h"
#include "platform/parts/port_device.h"

namespace pc {

class PrinterPort {
public:
    explicit PrinterPort(std::unique_ptr<PortDevice> device) : device_(std::move(device)) {}

    PortDevice& device() { return *device_; }
    const PortDevice& device() const { return *device_; }
    bool broken() const { return broken_; }

    // A byte written to the data register. False when the latch held it back from the device.
    bool write_data(std::uint64_t now_us, std::uint8_t value);
    // What a latched port holds back from the device: a byte that bids the train run.
    static bool held_when_latched(int value) { return (value & lpt::RUN) != 0; }
    // Whether the latch or the hold (below) keeps `value` back from the device now.
    bool holds_back(std::uint8_t value) const {
        return held_when_latched(value) && (latched_ || (held_ && !hold_ends_));
    }
    // The byte the device holds at its data register after `value` is written now: `value`, or,
    // held back or the device failed, what it was given last (the latch's and the hold's
    // all-stop among them); -1 while it was given nothing.
    int wire_after(std::uint8_t value) const { return holds_back(value) || broken_ ? wire_ : value; }
    // The byte the device was given last at its data register, -1 for none.
    int wire() const { return wire_; }
    // The word read at `port`.
    int read(std::uint64_t now_us, int port);
    // The status register as it was last read.
    int last_status() const { return last_read_[1]; }
    // The data register holds the all-stop: it was the last byte written.
    bool holds_all_stop() const { return last_data_ && *last_data_ == 0; }
    // The program's last byte at the data register bids the train run (held back or not).
    bool bids_run() const { return last_data_ && (*last_data_ & lpt::RUN) != 0; }
    // The all-stop on the way out: whatever the device does, it does not stop the rest.
    void all_stop(std::uint64_t now_us);

    // Told once, with the failure in a few words, when the device fails.
    void on_failure(std::function<void(const std::string&)> tell) { tell_failure_ = std::move(tell); }

    // What the scheduler asks of the device; a failed device changes nothing and needs nothing.
    std::optional<std::uint64_t> next_change(std::uint64_t now_us, bool& by_itself) const;
    std::optional<std::uint64_t> next_service(std::uint64_t now_us) const;
    void service(std::uint64_t now_us);
    // The latch (see the top of this file). latch() and lift() return whether they changed it.
    bool latch(std::uint64_t now_us, const std::string& reason);
    bool lift(std::uint64_t now_us);
    bool latched() const { return latched_; }
    // The hold (see the top of this file). hold() returns whether it put the all-stop on the
    // device now (not when it was on already, nor on a latched port, which holds the all-stop).
    bool hold(std::uint64_t now_us);
    void hold_until_next_write() { hold_ends_ = held_; }
    void release() { held_ = hold_ends_ = false; }
    bool held() const { return held_; }
    const std::string& latch_reason() const { return latch_reason_; }
    // Told `reason` when the port latches, and an empty reason when it is lifted.
    void on_latch(std::function<void(const std::string& reason)> listener) {
        listener_ = std::move(listener);
    }

    // The descriptor whose readiness means a change, or -1.
    int wait_descriptor() const;
    // The descriptor whose readiness means the device is to be serviced, or -1.
    int service_descriptor() const;
    // Where the train is, for the window's title; once the device failed, that it failed.
    std::string describe(std::uint64_t now_us) const;
    // What the layout did by now that the trace tells (nothing once the device failed).
    std::vector<PortDevice::LayoutEvent> take_events(std::uint64_t now_us);

private:
    void failed(const DeviceError& error);
    // After every call into the device: the latch it asks for, if any.
    void take_device_latch(std::uint64_t now_us);
    // The byte handed to the device's data register.
    void give(std::uint64_t now_us, std::uint8_t value);

    std::unique_ptr<PortDevice> device_;
    bool broken_ = false;
    std::string broken_status_;
    std::function<void(const std::string&)> tell_failure_;
    std::optional<int> last_data_;
    int wire_ = -1;  // what the device was given last at its data register
    int last_read_[3] = {0, 0, 0};
    bool latched_ = false;
    std::string latch_reason_;
    bool held_ = false;       // the hold: a stop key waits, or was taken and its answer has not come
    bool hold_ends_ = false;  // ... it was taken: the next byte at the data register ends the hold
    std::function<void(const std::string&)> listener_;
};

}  // namespace pc
