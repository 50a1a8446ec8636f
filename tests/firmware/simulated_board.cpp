// The simulated Uno: simavr's ATmega328P with the firmware (or a bootloader), its UART on a pty or
// driven by the test, its pins watched and wired to the simulated layout.
#include "simulated_board.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "bridge_protocol.h"
#include "design_layout.h"
#include "platform/devices/sim_device.h"

// simavr's headers; uart_pty.h is C without the C++ guard of the others.
#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_hex.h>
extern "C" {
#include <uart_pty.h>
}

namespace bridge_test {

namespace {

constexpr std::uint32_t FREQUENCY = 16'000'000;  // the Uno's crystal
constexpr std::uint64_t CYCLES_PER_US = FREQUENCY / 1'000'000;
// The simulation looks at the layout and at the real clock this often.
constexpr avr_cycle_count_t TICK_CYCLES = 100 * CYCLES_PER_US;
// A byte on the line: a start bit, 8 data bits and a stop bit at 500000 baud.
constexpr std::uint64_t BYTE_US = 20;
constexpr std::uint8_t RUN = 0x40;
constexpr std::uint8_t ARRIVED = 0x08;
constexpr std::uint16_t MCUSR_ADDRESS = 0x54;
constexpr std::uint8_t EXTRF_BIT = 0x02;
constexpr std::uint32_t BOOTLOADER_START = 0x7E00;  // Optiboot's 512 bytes at the flash's end
constexpr std::uint16_t PAUSE = 0xFFFF;             // on the line: a quiet stretch, no byte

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

// What simavr's models of the chip would do that the board does not, set again after every reset
// of the chip, which gives the models back their own settings. D2 and D3 are also INT0 and INT1,
// whose low-level mode simavr would poll at every cycle while those pins are low (as they are
// after a reset), though the firmware never enables them: the simulation would then run at half
// the real clock's pace. And simavr's UART would print what it is configured to and every line it
// sends.
void quiet_the_models(avr_t* avr) {
    avr_extint_set_strict_lvl_trig(avr, 0, 0);
    avr_extint_set_strict_lvl_trig(avr, 1, 0);
    std::uint32_t uart_flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &uart_flags);
}

// The boards by their simulated chip, for the chip's reset to find its board.
std::mutex g_boards_lock;
std::map<avr_t*, SimulatedBoard::Simulation*> g_boards;

}  // namespace

// ---------------------------------------------------------------------------------------------

void PinWatch::asked(std::uint8_t command) {
    pending_.push_back(command);
}

void PinWatch::pins(std::uint64_t at_us, std::uint8_t state) {
    if (state == state_) return;
    state_ = state;
    if (state == 0) {
        settled_ = 0;
        shown_.push_back({at_us, state});
        return;
    }
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        if (pending_[k] != state) continue;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(k) + 1);
        settled_ = state;
        // An all-stop on the way between two commands (the run bit off first) is no command shown.
        // It lasts a few cycles, or as long as an interrupt the chip takes between the two writes (a
        // byte in from the line, one out): a few microseconds, always less than a byte's time.
        if (!shown_.empty() && shown_.back().value == 0 && at_us - shown_.back().at_us <= BYTE_US)
            shown_.pop_back();
        shown_.push_back({at_us, state});
        return;
    }
    if ((state & RUN) && state != settled_) {
        unsafe_.push_back(hex(state) + " at " + std::to_string(at_us) + " us, between " + hex(settled_) +
                          " and " + (pending_.empty() ? std::string("no command") : hex(pending_.front())));
    }
}

// ---------------------------------------------------------------------------------------------

struct SimulatedBoard::Simulation {
    elf_firmware_t firmware{};
    avr_t* avr = nullptr;
    void (*core_reset)(avr_t*) = nullptr;  // simavr's own, which the board's wraps
    bool was_reset = false;
    uart_pty_t pty{};
    bool pty_running = false;
    int pty_slave = -1;  // uart_pty keeps the slave open; it is closed once the pty is done with
    avr_irq_t* arrival_pin = nullptr;
    avr_irq_t* uart_input = nullptr;
    avr_irq_t* uart_xon = nullptr;
    avr_uart_t* uart = nullptr;

    // Whether the UART's receive buffer has room for a byte. simavr tells the line it has room
    // only when the firmware reads the UART's status with that buffer empty, which a firmware
    // that takes each byte in its interrupt never does: a real line does not wait for that.
    bool uart_has_room() const {
        if (!uart) return true;
        return ((uart->input.write + 1) & (uart_fifo_fifo_size - 1)) != uart->input.read;
    }
    bool uart_empty() const { return !uart || uart->input.write == uart->input.read; }
    pc::SimDevice layout{devices_test::design_layout(), pc::SimDevice::Sensor::normal, "layout"};
};

namespace {

bool load_hex(avr_t* avr, const std::string& path, std::string& error) {
    ihex_chunk_p chunks = nullptr;
    const int count = read_ihex_chunks(path.c_str(), &chunks);
    if (count <= 0) {
        error = "cannot read " + path;
        return false;
    }
    for (int k = 0; k < count; ++k) {
        if (chunks[k].baseaddr + chunks[k].size > avr->flashend + 1) {
            error = path + " does not fit the flash";
            free_ihex_chunks(chunks);
            return false;
        }
        std::copy(chunks[k].data, chunks[k].data + chunks[k].size, avr->flash + chunks[k].baseaddr);
    }
    free_ihex_chunks(chunks);
    return true;
}

}  // namespace

SimulatedBoard::SimulatedBoard(const Setup& setup) : sim_(std::make_unique<Simulation>()), line_(setup.line) {
    Simulation& s = *sim_;
    if (!setup.elf.empty() && elf_read_firmware(setup.elf.c_str(), &s.firmware) != 0) {
        error_ = "cannot read the firmware " + setup.elf;
        return;
    }
    s.avr = avr_make_mcu_by_name("atmega328p");
    if (!s.avr) {
        error_ = "simavr has no ATmega328P";
        return;
    }
    avr_init(s.avr);
    if (!setup.elf.empty()) {
        avr_load_firmware(s.avr, &s.firmware);
    } else {
        if (!load_hex(s.avr, setup.bootloader_hex, error_)) return;
        if (!setup.sketch_hex.empty() && !load_hex(s.avr, setup.sketch_hex, error_)) return;
        s.avr->reset_pc = BOOTLOADER_START;
        s.avr->pc = BOOTLOADER_START;
        s.avr->codeend = s.avr->flashend;
    }
    s.avr->frequency = FREQUENCY;
    // A reset (the RESET line, the chip's watchdog) drops the board's timers with simavr's: the
    // board notes it and sets them again after the step it came in.
    s.core_reset = s.avr->reset;
    {
        std::lock_guard<std::mutex> hold(g_boards_lock);
        g_boards[s.avr] = &s;
    }
    s.avr->reset = [](avr_t* avr) {
        Simulation* sim = nullptr;
        {
            std::lock_guard<std::mutex> hold(g_boards_lock);
            sim = g_boards[avr];
        }
        if (sim->core_reset) sim->core_reset(avr);
        sim->was_reset = true;
    };
    // simavr sleeps on the host while the firmware sleeps; the pacing below keeps time instead.
    s.avr->sleep = [](avr_t*, avr_cycle_count_t) {};
    quiet_the_models(s.avr);

    s.uart_input = avr_io_getirq(s.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    s.uart_xon = avr_io_getirq(s.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON);
    for (avr_io_t* io = s.avr->io_port; io; io = io->next)
        if (std::string(io->kind) == "uart" && reinterpret_cast<avr_uart_t*>(io)->name == '0')
            s.uart = reinterpret_cast<avr_uart_t*>(io);
    if (line_ == Line::pty) {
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
    }

    // The bytes into and out of the UART.
    avr_irq_register_notify(
        s.uart_input,
        [](avr_irq_t*, std::uint32_t value, void* param) {
            static_cast<SimulatedBoard*>(param)->take_received(static_cast<std::uint8_t>(value));
        },
        this);
    avr_irq_register_notify(
        avr_io_getirq(s.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
        [](avr_irq_t*, std::uint32_t value, void* param) {
            static_cast<SimulatedBoard*>(param)->take_sent(static_cast<std::uint8_t>(value));
        },
        this);
    // Every write of the two ports behind D2..D9, and of their directions.
    const auto watch = [this](char name, int irq, avr_irq_notify_t notify) {
        avr_irq_register_notify(avr_io_getirq(sim_->avr, AVR_IOCTL_IOPORT_GETIRQ(name), irq), notify, this);
    };
    watch('D', IOPORT_IRQ_REG_PORT, [](avr_irq_t*, std::uint32_t value, void* param) {
        static_cast<SimulatedBoard*>(param)->portd_ = static_cast<std::uint8_t>(value);
        static_cast<SimulatedBoard*>(param)->on_port_write();
    });
    watch('B', IOPORT_IRQ_REG_PORT, [](avr_irq_t*, std::uint32_t value, void* param) {
        static_cast<SimulatedBoard*>(param)->portb_ = static_cast<std::uint8_t>(value);
        static_cast<SimulatedBoard*>(param)->on_port_write();
    });
    watch('D', IOPORT_IRQ_DIRECTION_ALL, [](avr_irq_t*, std::uint32_t value, void* param) {
        static_cast<SimulatedBoard*>(param)->ddrd_ = static_cast<std::uint8_t>(value);
        static_cast<SimulatedBoard*>(param)->on_port_write();
    });
    watch('B', IOPORT_IRQ_DIRECTION_ALL, [](avr_irq_t*, std::uint32_t value, void* param) {
        static_cast<SimulatedBoard*>(param)->ddrb_ = static_cast<std::uint8_t>(value);
        static_cast<SimulatedBoard*>(param)->on_port_write();
    });
    s.arrival_pin = avr_io_getirq(s.avr, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_PIN2);
    arm_timers();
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
        {
            std::lock_guard<std::mutex> hold(g_boards_lock);
            g_boards.erase(s.avr);
        }
        avr_terminate(s.avr);
        std::free(s.avr);
    }
    std::free(s.firmware.flash);
    std::free(s.firmware.eeprom);
    for (std::uint32_t k = 0; k < s.firmware.symbolcount; ++k) std::free(s.firmware.symbol[k]);
    std::free(s.firmware.symbol);
}

std::uint64_t SimulatedBoard::clock_us() const {
    return sim_->avr->cycle / CYCLES_PER_US;
}

// The board's own timers: simavr drops them all when the chip resets.
void SimulatedBoard::arm_timers() {
    avr_t* avr = sim_->avr;
    avr_cycle_timer_register(
        avr, TICK_CYCLES,
        [](avr_t*, avr_cycle_count_t when, void* param) -> avr_cycle_count_t {
            static_cast<SimulatedBoard*>(param)->on_tick();
            return when + TICK_CYCLES;
        },
        this);
    if (!line_bytes_.empty()) feed_later();
}

void SimulatedBoard::start() {
    if (!error_.empty() || thread_.joinable() || line_ != Line::pty) return;
    started_at_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] { run(); });
}

// One step of the simulation, and what a reset inside it (the chip's watchdog) leaves to do.
void SimulatedBoard::step() {
    avr_t* avr = sim_->avr;
    sim_->was_reset = false;
    if (reset_asked_.exchange(false)) {
        avr_reset(avr);
        avr->data[MCUSR_ADDRESS] |= EXTRF_BIT;
    }
    const int state = avr_run(avr);
    // avr_reset() at the start of the step, or the chip's watchdog within it.
    if (sim_->was_reset) after_reset();
    if (state == cpu_Done || state == cpu_Crashed) {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopped_.empty())
            stopped_ = "the firmware stopped at " + std::to_string(clock_us()) + " us (" +
                       (state == cpu_Crashed ? "crashed" : "done") + ")";
        stop_ = true;
    }
}

void SimulatedBoard::after_reset() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        resets_++;
        up_bytes_.clear();
    }
    // Every register is cleared: the command pins are inputs, held at 0 by their pull-downs. The
    // ports' notices go out only when a value changes: they start again from the cleared one.
    quiet_the_models(sim_->avr);
    portb_ = portd_ = ddrb_ = ddrd_ = 0;
    for (const char name : {'B', 'D'})
        for (const int irq : {IOPORT_IRQ_REG_PORT, IOPORT_IRQ_DIRECTION_ALL})
            avr_io_getirq(sim_->avr, AVR_IOCTL_IOPORT_GETIRQ(name), irq)->value = 0;
    on_port_write();
    avr_raise_irq(sim_->arrival_pin, arrival_ ? 1 : 0);
    arm_timers();
}

void SimulatedBoard::run() {
    while (!stop_) step();
}

void SimulatedBoard::run_until(std::uint64_t at_us) {
    if (!error_.empty() || line_ != Line::direct) return;
    while (!stop_ && clock_us() < at_us) step();
    now_us_ = clock_us();
}

void SimulatedBoard::reset() {
    reset_asked_ = true;
    if (line_ == Line::direct) {
        // Done at once, between two steps of the simulation.
        step();
        now_us_ = clock_us();
    }
}

void SimulatedBoard::on_tick() {
    const std::uint64_t now = clock_us();
    now_us_ = now;
    update_arrival();
    if (line_ != Line::pty) return;
    // The pty's bytes come on once the UART has taken those before (see uart_has_room): as simavr
    // says when a firmware polls the UART's status with its buffer empty.
    if (sim_->uart_empty()) avr_raise_irq(sim_->uart_xon, 1);
    // Keep to the real clock: wait while the simulation is ahead of it.
    std::this_thread::sleep_until(started_at_ + std::chrono::microseconds(now));
}

void SimulatedBoard::update_arrival() {
    const std::uint64_t now = clock_us();
    bool level;
    {
        std::lock_guard<std::mutex> hold(lock_);
        while (!arrival_plan_.empty() && arrival_plan_.front().first <= now) {
            held_ = arrival_plan_.front().second;
            arrival_plan_.pop_front();
        }
        if (!arrival_plan_.empty()) {
            const avr_cycle_count_t wait = (arrival_plan_.front().first - now) * CYCLES_PER_US;
            avr_cycle_timer_register(
                sim_->avr, wait > 0 ? wait : 1,
                [](avr_t*, avr_cycle_count_t, void* param) -> avr_cycle_count_t {
                    static_cast<SimulatedBoard*>(param)->update_arrival();
                    return 0;
                },
                this);
        }
    }
    const bool from_layout = (sim_->layout.read_status(now) & ARRIVED) != 0;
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
    const auto port = static_cast<std::uint8_t>(((portd_ >> 2) & 0x3F) | ((portb_ & 0x03) << 6));
    const auto output = static_cast<std::uint8_t>(((ddrd_ >> 2) & 0x3F) | ((ddrb_ & 0x03) << 6));
    const auto state = static_cast<std::uint8_t>(port & output);
    const std::uint64_t now = clock_us();
    if (port & ~output) {
        std::lock_guard<std::mutex> hold(lock_);
        problems_.push_back("command pins " + hex(static_cast<std::uint8_t>(port & ~output)) +
                            " are inputs with their pull-ups on at " + std::to_string(now) + " us");
    }
    if (state == pins_.load()) return;
    pins_ = state;
    {
        std::lock_guard<std::mutex> hold(lock_);
        pin_states_.push_back({now, state});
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

// ---------------------------------------------------------------------------------------------
// The line

void SimulatedBoard::take_received(std::uint8_t byte) {
    std::lock_guard<std::mutex> hold(lock_);
    received_.push_back({clock_us(), byte});
    if (line_ != Line::pty) return;
    // What the program asks for: the commands of its valid frames.
    if (down_bytes_.empty() && byte != bridge::DOWN_MARK) {
        problems_.push_back("the computer sent " + hex(byte) + " outside a frame");
        return;
    }
    down_bytes_.push_back(byte);
    if (down_bytes_.size() < bridge::DOWN_SIZE) return;
    if (!bridge::down_valid(down_bytes_.data()))
        problems_.push_back("the computer sent a frame that fails its check");
    else if (down_bytes_[1] == bridge::COMMAND)
        watch_.asked(down_bytes_[2]);
    down_bytes_.clear();
}

void SimulatedBoard::take_sent(std::uint8_t byte) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::uint64_t now = clock_us();
    sent_.push_back({now, byte});
    if (up_bytes_.empty() && byte != bridge::UP_MARK) {
        problems_.push_back("the firmware sent " + hex(byte) + " outside a frame at " + std::to_string(now) +
                            " us");
        return;
    }
    up_bytes_.push_back(byte);
    if (up_bytes_.size() < bridge::UP_SIZE) return;
    if (bridge::up_valid(up_bytes_.data()))
        frames_.push_back({now, up_bytes_[1], up_bytes_[2], up_bytes_[3]});
    else
        problems_.push_back("the firmware sent a frame that fails its check at " + std::to_string(now) +
                            " us");
    up_bytes_.clear();
}

void SimulatedBoard::send(const std::vector<std::uint8_t>& bytes, bool framing_error) {
    if (line_ != Line::direct) return;
    const bool idle = line_bytes_.empty();
    for (const std::uint8_t b : bytes)
        line_bytes_.push_back({static_cast<std::uint16_t>(b | (framing_error ? UART_INPUT_FE : 0)), 0, 0});
    if (idle) feed_later();
}

void SimulatedBoard::send_frame(std::uint8_t kind, std::uint8_t value) {
    std::uint8_t f[bridge::DOWN_SIZE];
    bridge::make_down(kind, value, f);
    if (kind == bridge::COMMAND) {
        std::lock_guard<std::mutex> hold(lock_);
        watch_.asked(value);
    }
    send(std::vector<std::uint8_t>(f, f + bridge::DOWN_SIZE));
}

void SimulatedBoard::ask(std::uint8_t command) {
    std::lock_guard<std::mutex> hold(lock_);
    watch_.asked(command);
}

void SimulatedBoard::pause_line(std::uint64_t us) {
    if (line_ != Line::direct) return;
    const bool idle = line_bytes_.empty();
    line_bytes_.push_back({PAUSE, us, 0});
    if (idle) feed_later();
}

std::uint64_t SimulatedBoard::line_free_at() const {
    std::uint64_t at = std::max(line_free_us_, clock_us());
    for (const LineByte& b : line_bytes_)
        at = b.value != PAUSE ? at + BYTE_US : b.until_us ? std::max(at, b.until_us) : at + b.pause_us;
    return at;
}

// The feeder's next turn: once the line has finished the byte it is sending.
void SimulatedBoard::feed_later() {
    const std::uint64_t now = clock_us();
    const std::uint64_t wait = line_free_us_ > now ? (line_free_us_ - now) * CYCLES_PER_US : 1;
    avr_cycle_timer_register(
        sim_->avr, wait,
        [](avr_t*, avr_cycle_count_t, void* param) -> avr_cycle_count_t {
            static_cast<SimulatedBoard*>(param)->feed_line();
            return 0;
        },
        this);
}

// The line's next byte, a byte's time after the last one, as the computer's UART sends them.
void SimulatedBoard::feed_line() {
    const std::uint64_t now = clock_us();
    while (!line_bytes_.empty() && line_bytes_.front().value == PAUSE) {
        LineByte& pause = line_bytes_.front();
        if (pause.until_us == 0) pause.until_us = std::max(now, line_free_us_) + pause.pause_us;
        if (pause.until_us > now) {
            line_free_us_ = pause.until_us;
            feed_later();
            return;
        }
        line_bytes_.pop_front();
    }
    if (line_bytes_.empty()) return;
    if (sim_->uart_has_room()) {
        avr_raise_irq(sim_->uart_input, line_bytes_.front().value);
        line_bytes_.pop_front();
        line_free_us_ = now + BYTE_US;
    } else {
        line_free_us_ = now + BYTE_US;
    }
    if (!line_bytes_.empty()) feed_later();
}

// ---------------------------------------------------------------------------------------------

void SimulatedBoard::hold_arrival(std::optional<bool> level) {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = level;
}

void SimulatedBoard::arrival_at(std::uint64_t at_us, bool level) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        arrival_plan_.emplace_back(at_us, level);
    }
    if (line_ == Line::direct) update_arrival();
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
std::vector<UpFrame> SimulatedBoard::frames() const {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
}
std::vector<Byte> SimulatedBoard::pin_states() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pin_states_;
}
std::vector<Byte> SimulatedBoard::shown() const {
    std::lock_guard<std::mutex> hold(lock_);
    return watch_.shown();
}
std::vector<Byte> SimulatedBoard::arrival_changes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return arrival_changes_;
}
int SimulatedBoard::resets() const {
    std::lock_guard<std::mutex> hold(lock_);
    return resets_;
}
std::vector<std::string> SimulatedBoard::unsafe_states() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> found = watch_.unsafe();
    found.insert(found.end(), problems_.begin(), problems_.end());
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
