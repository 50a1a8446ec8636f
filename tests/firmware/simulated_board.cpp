// The simulated Uno: simavr's ATmega328P with the firmware, its UART on a pty, its pins watched and
// wired to the simulated layout, paced to the real clock.
#include "simulated_board.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "design_layout.h"
#include "platform/devices/sim_device.h"

// simavr's headers; uart_pty.h is C without the C++ guard of the others.
#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
extern "C" {
#include <uart_pty.h>
}

namespace bridge_test {

namespace {

constexpr std::uint32_t FREQUENCY = 16'000'000;  // the Uno's crystal
constexpr std::uint64_t CYCLES_PER_US = FREQUENCY / 1'000'000;
// The simulation looks at the layout and at the real clock this often.
constexpr avr_cycle_count_t TICK_CYCLES = 100 * CYCLES_PER_US;
constexpr std::uint8_t RUN = 0x40;
constexpr std::uint8_t ARRIVED = 0x08;

std::uint64_t to_us(avr_cycle_count_t cycles) {
    return cycles / CYCLES_PER_US;
}

std::set<int> open_descriptors() {
    std::set<int> fds;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", e))
        fds.insert(std::atoi(entry.path().filename().c_str()));
    return fds;
}

std::string hex(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void PinWatch::received(std::uint8_t byte) {
    pending_.push_back(byte);
}

void PinWatch::pins(std::uint64_t at_us, std::uint8_t state) {
    if (state == state_) return;
    state_ = state;
    while (!pending_.empty() && pending_.front() == settled_) pending_.pop_front();
    const std::optional<std::uint8_t> next =
        pending_.empty() ? std::nullopt : std::optional<std::uint8_t>(pending_.front());
    const bool taken_on = next ? state == *next : state == 0;
    if ((state & RUN) && state != settled_ && !taken_on) {
        unsafe_.push_back(hex(state) + " at " + std::to_string(at_us) + " us, between " + hex(settled_) +
                          " and " + (next ? hex(*next) : std::string("no command")));
    }
    if (taken_on) {
        settled_ = state;
        if (next) pending_.pop_front();
        shown_.push_back({at_us, state});
    }
}

// ---------------------------------------------------------------------------------------------

struct SimulatedBoard::Simulation {
    elf_firmware_t firmware{};
    avr_t* avr = nullptr;
    uart_pty_t pty{};
    bool pty_running = false;
    int pty_slave = -1;  // uart_pty keeps the slave open; it is closed once the pty is done with
    avr_irq_t* arrival_pin = nullptr;
    pc::SimDevice layout{devices_test::design_layout(), pc::SimDevice::Sensor::normal, "layout"};
};

SimulatedBoard::SimulatedBoard(const std::string& elf_path) : sim_(std::make_unique<Simulation>()) {
    Simulation& s = *sim_;
    if (elf_read_firmware(elf_path.c_str(), &s.firmware) != 0) {
        error_ = "cannot read the firmware " + elf_path;
        return;
    }
    s.avr = avr_make_mcu_by_name("atmega328p");
    if (!s.avr) {
        error_ = "simavr has no ATmega328P";
        return;
    }
    avr_init(s.avr);
    avr_load_firmware(s.avr, &s.firmware);
    s.avr->frequency = FREQUENCY;
    // simavr sleeps on the host while the firmware sleeps; the pacing below keeps time instead.
    s.avr->sleep = [](avr_t*, avr_cycle_count_t) {};
    // D2 and D3 are also INT0 and INT1, whose low-level mode simavr would poll at every cycle while
    // those pins are low, though the firmware never enables them.
    avr_extint_set_strict_lvl_trig(s.avr, 0, 0);
    avr_extint_set_strict_lvl_trig(s.avr, 1, 0);

    const std::set<int> before = open_descriptors();
    uart_pty_init(s.avr, &s.pty);
    if (s.pty.port[0].s <= 0) {
        error_ = "cannot make the pseudo-terminal";
        return;
    }
    s.pty_running = true;
    pty_path_ = s.pty.port[0].slavename;
    struct stat slave {};
    if (::stat(pty_path_.c_str(), &slave) == 0) {
        for (const int fd : open_descriptors()) {
            struct stat open {};
            if (!before.count(fd) && ::fstat(fd, &open) == 0 && S_ISCHR(open.st_mode) &&
                open.st_rdev == slave.st_rdev)
                s.pty_slave = fd;
        }
    }
    uart_pty_connect(&s.pty, '0');

    // The bytes into and out of the UART.
    avr_irq_register_notify(
        avr_io_getirq(s.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT),
        [](avr_irq_t*, std::uint32_t value, void* param) {
            auto* board = static_cast<SimulatedBoard*>(param);
            const Byte b{to_us(board->sim_->avr->cycle), static_cast<std::uint8_t>(value)};
            std::lock_guard<std::mutex> hold(board->lock_);
            board->received_.push_back(b);
            board->watch_.received(b.value);
        },
        this);
    avr_irq_register_notify(
        avr_io_getirq(s.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
        [](avr_irq_t*, std::uint32_t value, void* param) {
            auto* board = static_cast<SimulatedBoard*>(param);
            std::lock_guard<std::mutex> hold(board->lock_);
            board->sent_.push_back({to_us(board->sim_->avr->cycle), static_cast<std::uint8_t>(value)});
        },
        this);
    // Every write of the two ports behind D2..D9.
    avr_irq_register_notify(
        avr_io_getirq(s.avr, AVR_IOCTL_IOPORT_GETIRQ('D'), IOPORT_IRQ_REG_PORT),
        [](avr_irq_t*, std::uint32_t value, void* param) {
            auto* board = static_cast<SimulatedBoard*>(param);
            board->portd_ = static_cast<std::uint8_t>(value);
            board->on_port_write();
        },
        this);
    avr_irq_register_notify(
        avr_io_getirq(s.avr, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_REG_PORT),
        [](avr_irq_t*, std::uint32_t value, void* param) {
            auto* board = static_cast<SimulatedBoard*>(param);
            board->portb_ = static_cast<std::uint8_t>(value);
            board->on_port_write();
        },
        this);
    s.arrival_pin = avr_io_getirq(s.avr, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_PIN2);
    avr_cycle_timer_register(
        s.avr, TICK_CYCLES,
        [](avr_t*, avr_cycle_count_t when, void* param) -> avr_cycle_count_t {
            static_cast<SimulatedBoard*>(param)->on_tick();
            return when + TICK_CYCLES;
        },
        this);
}

SimulatedBoard::~SimulatedBoard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    Simulation& s = *sim_;
    if (s.pty_running) {
        // uart_pty_stop() would end its thread with SIGINT, which ends the whole process here.
        pthread_cancel(s.pty.thread);
        pthread_join(s.pty.thread, nullptr);
        close(s.pty.port[0].s);
        if (s.pty_slave >= 0) close(s.pty_slave);
        // The link uart_pty leaves in /tmp, when it is still this board's.
        std::error_code e;
        if (std::filesystem::read_symlink("/tmp/simavr-uart0", e) == pty_path_)
            std::filesystem::remove("/tmp/simavr-uart0", e);
    }
    if (s.avr) {
        avr_terminate(s.avr);
        std::free(s.avr);
    }
    std::free(s.firmware.flash);
    std::free(s.firmware.eeprom);
    for (std::uint32_t k = 0; k < s.firmware.symbolcount; ++k) std::free(s.firmware.symbol[k]);
    std::free(s.firmware.symbol);
}

void SimulatedBoard::start() {
    if (!error_.empty() || thread_.joinable()) return;
    started_at_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] { run(); });
}

void SimulatedBoard::run() {
    while (!stop_) {
        const int state = avr_run(sim_->avr);
        if (state == cpu_Done || state == cpu_Crashed) {
            std::lock_guard<std::mutex> hold(lock_);
            stopped_ = "the firmware stopped at " + std::to_string(to_us(sim_->avr->cycle)) + " us (" +
                       (state == cpu_Crashed ? "crashed" : "done") + ")";
            return;
        }
    }
}

void SimulatedBoard::on_tick() {
    const std::uint64_t now = to_us(sim_->avr->cycle);
    now_us_ = now;
    update_arrival();
    // Keep to the real clock: wait while the simulation is ahead of it.
    std::this_thread::sleep_until(started_at_ + std::chrono::microseconds(now));
}

void SimulatedBoard::update_arrival() {
    const std::uint64_t now = to_us(sim_->avr->cycle);
    const bool from_layout = (sim_->layout.read_status(now) & ARRIVED) != 0;
    bool level;
    {
        std::lock_guard<std::mutex> hold(lock_);
        level = held_.value_or(from_layout);
        if (level == arrival_) return;
        arrival_ = level;
    }
    avr_raise_irq(sim_->arrival_pin, level ? 1 : 0);
    std::lock_guard<std::mutex> hold(lock_);
    arrival_changes_.push_back({now, static_cast<std::uint8_t>(level ? 1 : 0)});
    arrival_set_at_ = std::chrono::steady_clock::now();
}

void SimulatedBoard::on_port_write() {
    const auto state = static_cast<std::uint8_t>(((portd_ >> 2) & 0x3F) | ((portb_ & 0x03) << 6));
    if (state == pins_.load()) return;
    pins_ = state;
    const std::uint64_t now = to_us(sim_->avr->cycle);
    {
        std::lock_guard<std::mutex> hold(lock_);
        watch_.pins(now, state);
    }
    sim_->layout.write_data(now, state);
    // D10 follows at once, but not from inside the port's own write.
    avr_cycle_timer_register(
        sim_->avr, 1,
        [](avr_t*, avr_cycle_count_t, void* param) -> avr_cycle_count_t {
            static_cast<SimulatedBoard*>(param)->update_arrival();
            return 0;
        },
        this);
}

void SimulatedBoard::hold_arrival(std::optional<bool> level) {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = level;
}

std::chrono::steady_clock::time_point SimulatedBoard::arrival_set_at() const {
    std::lock_guard<std::mutex> hold(lock_);
    return arrival_set_at_;
}

std::vector<Byte> SimulatedBoard::received() const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}
std::vector<Byte> SimulatedBoard::sent() const {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_;
}
std::vector<Byte> SimulatedBoard::shown() const {
    std::lock_guard<std::mutex> hold(lock_);
    return watch_.shown();
}
std::vector<Byte> SimulatedBoard::arrival_changes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return arrival_changes_;
}
std::vector<std::string> SimulatedBoard::unsafe_states() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> found = watch_.unsafe();
    if (!stopped_.empty()) found.push_back(stopped_);
    return found;
}

bool SimulatedBoard::wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience) const {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace bridge_test
