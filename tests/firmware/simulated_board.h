// An Arduino Uno running the bridge's firmware in simavr, wired to a simulated layout: the tests'
// stand-in for the board on the far side of --port=serial.
//
// The firmware runs on a simulated ATmega328P at 16 MHz. Its UART is either
// - on a pseudo-terminal (Line::pty), whose other end is pty(): give it to velkor as
//   --port=serial:<pty()>. The simulation then runs on a thread of its own, paced to the real
//   clock, so that the firmware's millis() keeps time with the computer's; or
// - driven by the test itself (Line::direct): the test puts bytes on the line (with framing errors
//   if it likes), moves the simulation's time on with run_until() and looks at what came out. No
//   thread, no real clock: a second of the board's time takes a moment.
// D2..D9 drive a layout with the same track and travel times as --port=sim; the layout drives D10,
// unless the test holds D10 or changes it at set moments.
//
// The pins are seen as the world sees them: a command pin that is an output shows its PORT bit; one
// that is an input (after a reset, while the bootloader runs) reads 0, as the pull-down resistors
// of docs/serial-bridge.md hold it. Every state they take is looked at: a state with the run bit
// set that is not a command the computer asked for (or that comes out of order) is noted in
// unsafe_states(), and so is a command pin left floating with its pull-up on, a byte the firmware
// sends outside a valid frame, and a firmware that stopped running.
//
// Times are the simulation's, in microseconds since the board was powered up (they go on counting
// across resets).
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

// A frame the firmware sent, decoded.
struct UpFrame {
    std::uint64_t at_us;  // when its last byte went out
    std::uint8_t kind, value, state;
};

// The watch on the pins D2..D9: told every command the computer asked for (in a valid frame) and
// every state the pins take, in the order they come. The all-stop may come at any time (the
// bridge's own); any other state with the run bit set must be the command shown before or one
// asked for and not yet shown, taken in order (the bridge may drop asked commands while latched,
// never reorder them).
class PinWatch {
public:
    void asked(std::uint8_t command);
    void pins(std::uint64_t at_us, std::uint8_t state);

    // Each command that came to be complete on the pins (the all-stop included).
    const std::vector<Byte>& shown() const { return shown_; }
    const std::vector<std::string>& unsafe() const { return unsafe_; }

private:
    std::deque<std::uint8_t> pending_;  // asked, not yet shown
    std::uint8_t settled_ = 0;          // the last command complete on the pins (they start at 0)
    std::uint8_t state_ = 0;
    std::vector<Byte> shown_;
    std::vector<std::string> unsafe_;
};

class SimulatedBoard {
public:
    enum class Line { pty, direct };
    struct Setup {
        std::string elf;             // the firmware to run from reset; or
        std::string bootloader_hex;  // a bootloader the chip starts in, as its BOOTRST fuse says
        std::string sketch_hex;      // with the bootloader: a sketch already in the flash (or none)
        Line line = Line::pty;
    };

    explicit SimulatedBoard(const Setup& setup);
    explicit SimulatedBoard(const std::string& elf, Line line = Line::pty)
        : SimulatedBoard(Setup{elf, "", "", line}) {}
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    // Empty when the board is ready; else what went wrong.
    const std::string& error() const { return error_; }
    // The serial line's path, for --port=serial: (Line::pty).
    const std::string& pty() const { return pty_path_; }

    // Line::pty: powers the board up on its own thread, paced to the real clock.
    void start();
    // Line::direct: runs the simulation until its clock reads `at_us`.
    void run_until(std::uint64_t at_us);
    void run_for(std::uint64_t us) { run_until(now_us() + us); }

    // Line::direct: bytes on the line into the board, back to back at the line's rate, from now or
    // once the line has sent what it holds. A byte with `framing_error` arrives as the UART takes a
    // byte whose stop bit is missing.
    void send(const std::vector<std::uint8_t>& bytes, bool framing_error = false);
    // A whole frame from the computer; a COMMAND is a command asked for.
    void send_frame(std::uint8_t kind, std::uint8_t value);
    // A command the computer sent, as the watch on the pins is to count it.
    void ask(std::uint8_t command);
    // The line is quiet for `us` before what is sent next.
    void pause_line(std::uint64_t us);
    // When the line will have sent all it holds.
    std::uint64_t line_free_at() const;

    // The RESET pin pulled low and let go (the port opened, the button): the chip starts again.
    void reset();
    // D10 held at a level whatever the layout says, or (nothing) given back to the layout; and the
    // moment of the host's clock at which the board's pin took the level last set.
    void hold_arrival(std::optional<bool> level);
    std::chrono::steady_clock::time_point arrival_set_at() const;
    // Line::direct: D10 held at `level` from the moment `at_us` on (a spike, a bounce).
    void arrival_at(std::uint64_t at_us, bool level);

    // The bytes that reached the board's UART, and those the firmware sent.
    std::vector<Byte> received() const;
    std::vector<Byte> sent() const;
    // The frames the firmware sent.
    std::vector<UpFrame> frames() const;
    // Every state the pins took, from 0 at power-up.
    std::vector<Byte> pin_states() const;
    // Each command the pins came to show (see PinWatch).
    std::vector<Byte> shown() const;
    // What D10 was set to, from the start: each change with its moment.
    std::vector<Byte> arrival_changes() const;
    // What went wrong on the board's side (see the top of this file).
    std::vector<std::string> unsafe_states() const;
    // How many times the chip was reset after power-up (by reset() or by its watchdog).
    int resets() const;

    std::uint8_t pins() const { return pins_.load(); }
    std::uint64_t now_us() const { return now_us_.load(); }

    // Waits on the real clock until `done` holds, at most `patience`; true when it did.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience) const;

    struct Simulation;  // simavr's side

private:
    void run();
    void step();
    void after_reset();
    void arm_timers();
    void on_port_write();
    void on_tick();
    void feed_line();
    void feed_later();
    void update_arrival();
    void take_sent(std::uint8_t byte);
    void take_received(std::uint8_t byte);
    std::uint64_t clock_us() const;

    std::unique_ptr<Simulation> sim_;
    Line line_;
    std::string error_;
    std::string pty_path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reset_asked_{false};
    std::atomic<std::uint8_t> pins_{0};
    std::atomic<std::uint64_t> now_us_{0};
    std::chrono::steady_clock::time_point started_at_;

    mutable std::mutex lock_;
    std::vector<Byte> received_, sent_, arrival_changes_, pin_states_;
    std::vector<UpFrame> frames_;
    std::vector<std::uint8_t> up_bytes_;    // the frame the firmware is sending
    std::vector<std::uint8_t> down_bytes_;  // the frame the computer is sending (Line::pty)
    PinWatch watch_;
    std::vector<std::string> problems_;
    std::string stopped_;  // why the firmware stopped running, if it did
    int resets_ = 0;
    std::uint8_t portb_ = 0, portd_ = 0, ddrb_ = 0, ddrd_ = 0;
    std::optional<bool> held_;
    bool arrival_ = false;
    std::chrono::steady_clock::time_point arrival_set_at_{};

    // Line::direct: what the line is still to send, and D10's changes still to come.
    struct LineByte {
        std::uint16_t value;     // with simavr's framing-error flag; or a quiet stretch:
        std::uint64_t pause_us;  // its length
        std::uint64_t until_us;  // its end, once it has begun
    };
    std::deque<LineByte> line_bytes_;
    std::uint64_t line_free_us_ = 0;
    std::deque<std::pair<std::uint64_t, bool>> arrival_plan_;
};

}  // namespace bridge_test
