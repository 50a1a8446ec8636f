// An Arduino Uno running the bridge's firmware in simavr, wired to a simulated layout: the tests'
// stand-in for the board on the far side of --port=serial.
//
// The ELF runs on a simulated ATmega328P at 16 MHz, its UART on a pseudo-terminal (simavr's
// uart_pty), whose other end is pty(): give it to velkor as --port=serial:<pty()>. The simulation is
// paced to the real clock, so that the firmware's millis() keeps time with the computer's. D2..D9
// drive a layout with the same track and travel times as --port=sim; the layout drives D10.
//
// Every write to the two ports behind D2..D9 is looked at: with the run bit (D8) set, the pins may
// show only the command they showed before or the one the board is taking on; anything else is
// noted in unsafe_states().
//
// Times are the simulation's, in microseconds since the board started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bridge_test {

// A byte, or a state of the pins, at a moment of the simulation.
struct Byte {
    std::uint64_t at_us;
    std::uint8_t value;
};

// The watch on the pins D2..D9: told every byte the board receives and every state the pins take,
// in the order they come, it notes each command that comes to be complete on the pins, and every
// state that sets the run bit with other bits than the command complete before or the one being
// taken on. That one is the next byte received that differs from the pins' command (a byte equal to
// it changes nothing); with no byte waiting, only the all-stop may come (the board's own).
class PinWatch {
public:
    void received(std::uint8_t byte);
    void pins(std::uint64_t at_us, std::uint8_t state);

    const std::vector<Byte>& shown() const { return shown_; }
    const std::vector<std::string>& unsafe() const { return unsafe_; }

private:
    std::deque<std::uint8_t> pending_;  // received, not yet shown
    std::uint8_t settled_ = 0;          // the last command complete on the pins (they start at 0)
    std::uint8_t state_ = 0;
    std::vector<Byte> shown_;
    std::vector<std::string> unsafe_;
};

class SimulatedBoard {
public:
    // Loads the firmware and makes the pseudo-terminal; the firmware starts with start().
    explicit SimulatedBoard(const std::string& elf_path);
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    // Empty when the board is ready; else what went wrong.
    const std::string& error() const { return error_; }
    // The serial line's path, for --port=serial:.
    const std::string& pty() const { return pty_path_; }

    // Powers the board up: the firmware runs from reset, as after the Uno's restart when its port is
    // opened.
    void start();

    // The bytes that reached the board's UART, and those the firmware sent.
    std::vector<Byte> received() const;
    std::vector<Byte> sent() const;
    // Each command the pins came to show, with when it was complete on them (the pins start at 0).
    std::vector<Byte> shown() const;
    // What D10 was set to, from the start: each change with its moment.
    std::vector<Byte> arrival_changes() const;
    // Every in-between state of the pins that set the run bit with other bits than the old or the
    // new command's, described (see PinWatch), and a firmware that stopped running.
    std::vector<std::string> unsafe_states() const;

    std::uint8_t pins() const { return pins_.load(); }
    std::uint64_t now_us() const { return now_us_.load(); }

    // D10 held at a level whatever the layout says, or (nothing) given back to the layout; and the
    // moment of the host's clock at which the board's pin took the level last set.
    void hold_arrival(std::optional<bool> level);
    std::chrono::steady_clock::time_point arrival_set_at() const;

    // Waits on the real clock until `done` holds, at most `patience`; true when it did.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience) const;

    struct Simulation;  // simavr's side

private:
    void run();
    void on_port_write();
    void on_tick();
    void update_arrival();

    std::unique_ptr<Simulation> sim_;
    std::string error_;
    std::string pty_path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint8_t> pins_{0};
    std::atomic<std::uint64_t> now_us_{0};
    std::chrono::steady_clock::time_point started_at_;

    mutable std::mutex lock_;
    std::vector<Byte> received_, sent_, arrival_changes_;
    PinWatch watch_;
    std::string stopped_;  // why the firmware stopped running, if it did
    std::uint8_t portb_ = 0, portd_ = 0;
    std::optional<bool> held_;
    bool arrival_ = false;
    std::chrono::steady_clock::time_point arrival_set_at_{};
};

}  // namespace bridge_test
