// The machine's core: the clock and its waits, the script's moments, the keyboard, the speaker,
// the port and the ways a run ends.
#include "platform/machine.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/devices/script_device.h"

namespace pc {

namespace {

// What a poll costs on the virtual clock.
constexpr std::uint64_t POLL_COST_US = 1;
// After this many polls that changed nothing, the virtual clock jumps to the next moment that can
// change something.
constexpr int IDLE_POLLS_BEFORE_JUMP = 32;
// On the real clock a waiting poll loop is paced to one pass per this many microseconds.
constexpr std::uint64_t POLL_PACE_US = 200;
// Backend events and script moments are looked at this often while polling.
constexpr std::uint64_t SERVICE_US = 1000;
// The longest single sleep of a real-clock wait, so the window stays responsive.
constexpr std::uint64_t SLICE_US = 4000;
// A program that only polls, with nothing due, sleeps this long at most (with a window: the
// shorter time, so that its events are taken promptly).
constexpr std::uint64_t IDLE_SLICE_US = 20000;
constexpr std::uint64_t BACKEND_POLL_US = 2000;
constexpr std::uint64_t PRESENT_US = 16667;  // 60 times a second
// With the script used up, a program that keeps testing for a key while nothing has reached the
// outside world for this long (no port write, sound, file, key or screen change) and, when it reads
// the port between its key tests, the device cannot change either, is waiting for a key that will
// never come. A countdown, which ticks every second, goes on.
constexpr std::uint64_t QUIET_END_US = 3000000;

// Poll kinds: the key test and the three printer-port registers.
constexpr int POLL_KBHIT = 0;
int poll_kind(int port) {
    if (port >= PORT_BASE && port <= PORT_BASE + 2) return 1 + (port - PORT_BASE);
    return 4;
}

std::uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

Machine* g_current = nullptr;

}  // namespace

Machine& current_machine() {
    if (!g_current) {
        // A program routine called without a machine (a test that built none): give it a plain
        // headless one that lives until the process ends.
        static Machine fallback{MachineConfig{}};
        g_current = &fallback;
    }
    return *g_current;
}

Machine* install_machine(Machine* machine) {
    Machine* before = g_current;
    g_current = machine;
    return before;
}

Machine::Machine(MachineConfig config) : config_(std::move(config)) {
    device_ = std::move(config_.device);
    if (!device_) device_ = std::make_unique<ScriptDevice>();
    backend_ = std::move(config_.backend);
    trace_.keep_lines(config_.keep_trace);
    start_real_ns_ = monotonic_ns();
    text_.clear();
}

Machine::~Machine() {
    if (!finished_) {
        close_files();
        trace_.close();
    }
    if (g_current == this) g_current = nullptr;
}

bool Machine::start(std::string& error) {
    if (!config_.trace_path.empty() && !trace_.open(config_.trace_path, error)) return false;
    trace_.write_through(!config_.virtual_clock);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Time

std::uint64_t Machine::real_us() const {
    return (monotonic_ns() - start_real_ns_) / 1000;
}

std::uint64_t Machine::now_us() const {
    return config_.virtual_clock ? virtual_us_ : real_us();
}

void Machine::trace_event(const std::string& text) {
    const std::uint64_t now = now_us();
    last_outside_us_ = now;
    trace_.event(now / 1000, text);
}

void Machine::fire(const ScriptEvent& event) {
    switch (event.kind) {
        case ScriptEvent::Kind::key:
            keys_.push_back(event.value);
            break;
        case ScriptEvent::Kind::sensor:
            if (auto* sensor = dynamic_cast<ScriptSensor*>(device_.get()))
                sensor->set_sensor(event.value != 0);
            break;
        case ScriptEvent::Kind::shot: {
            std::string error;
            bool ok;
            if (graphics_mode_) {
                std::vector<std::uint32_t> rgb(SCREEN_W * SCREEN_H);
                render_graphics(graphics_, rgb.data());
                ok = write_png(event.file, SCREEN_W, SCREEN_H, rgb.data(), error);
            } else {
                std::vector<std::uint32_t> rgb(TEXT_PIXEL_W * TEXT_PIXEL_H);
                render_text(text_, rgb.data());
                ok = write_png(event.file, TEXT_PIXEL_W, TEXT_PIXEL_H, rgb.data(), error);
            }
            if (!ok)
                std::fprintf(stderr, "velkor: script line %d: cannot save the shot '%s': %s\n", event.line,
                             event.file.c_str(), error.c_str());
            break;
        }
        case ScriptEvent::Kind::dump: {
            std::FILE* f = std::fopen(event.file.c_str(), "wb");
            std::string d = text_.dump();
            if (!f || std::fwrite(d.data(), 1, d.size(), f) != d.size())
                std::fprintf(stderr, "velkor: script line %d: cannot save the dump '%s': %s\n", event.line,
                             event.file.c_str(), std::strerror(errno));
            if (f) std::fclose(f);
            break;
        }
    }
}

void Machine::advance_to(std::uint64_t t) {
    const auto& events = config_.script.events;
    while (next_event_ < events.size() && events[next_event_].at_us <= t) {
        const ScriptEvent& event = events[next_event_++];
        virtual_us_ = std::max(virtual_us_, event.at_us);
        fire(event);
    }
    virtual_us_ = std::max(virtual_us_, t);
}

bool Machine::script_used_up() const {
    return next_event_ >= config_.script.events.size() && now_us() >= config_.script.end_us;
}

bool Machine::device_may_change() {
    if (device_broken_) return false;
    if (device_->changes_by_itself()) return true;
    std::optional<std::uint64_t> next = device_->next_change_us(now_us());
    return next.has_value();
}

void Machine::sleep_until_real(std::uint64_t t) {
    std::uint64_t target_ns = start_real_ns_ + t * 1000;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(target_ns / 1000000000ULL);
    ts.tv_nsec = static_cast<long>(target_ns % 1000000000ULL);
    // An interrupting signal ends the sleep early; the caller looks at it.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

void Machine::service() {
    const std::uint64_t now = now_us();
    last_service_us_ = now;
    if (!config_.virtual_clock) {
        // The script's moments on the real clock.
        const auto& events = config_.script.events;
        while (next_event_ < events.size() && events[next_event_].at_us <= now) fire(events[next_event_++]);
    }
    if (!backend_) return;
    backend_->poll_events(*this);
    if (now - last_present_us_ >= PRESENT_US || last_present_us_ == 0) {
        Display d = display();
        if (d.generation != presented_generation_) {
            backend_->present(d);
            presented_generation_ = d.generation;
            last_present_us_ = now == 0 ? 1 : now;
        }
        std::string status = device_broken_ ? std::string() : device_->describe(now);
        if (status != last_status_) {
            backend_->set_status(status);
            last_status_ = status;
        }
    }
}

void Machine::wait_slice(std::uint64_t until_us) {
    std::uint64_t now = now_us();
    std::uint64_t wake = std::min(until_us, now + SLICE_US);
    const auto& events = config_.script.events;
    if (next_event_ < events.size()) wake = std::min(wake, std::max(events[next_event_].at_us, now));
    if (backend_ && presented_generation_ != display().generation)
        wake = std::min(wake, std::max(last_present_us_ + PRESENT_US, now));
    if (wake > now) sleep_until_real(wake);
    service();
}

Display Machine::display() const {
    Display d;
    d.graphics_mode = graphics_mode_;
    d.graphics = &graphics_;
    d.text = &text_;
    d.generation = graphics_.generation() + text_.generation() + mode_generation_;
    return d;
}

void Machine::check_stop() {
    if (int sig = pending_signal()) stop_run("signal " + std::to_string(sig), 128 + sig);
    if (close_requested_) stop_run("window-close", 0);
}

// The window's keys go into a type-ahead of 15 keystrokes, as the PC's keyboard buffer holds: a key
// held down repeats, and without a limit a train driven by hand would go on obeying a long queue of
// repeats while the user's SPACE to stop waits behind them. A function or arrow key (0 and its scan
// code) is one keystroke.
void Machine::key(int code) {
    if (second_half_) {
        second_half_ = false;
        if (!dropping_pair_) keys_.push_back(code);
        return;
    }
    std::size_t keystrokes = 0;
    for (std::size_t i = 0; i < keys_.size(); i++, keystrokes++) {
        if (keys_[i] == 0 && i + 1 < keys_.size()) i++;
    }
    const bool full = keystrokes >= TYPE_AHEAD_KEYSTROKES;
    if (code == 0) {
        second_half_ = true;
        dropping_pair_ = full;
    }
    if (!full) keys_.push_back(code);
}
void Machine::close_requested() {
    close_requested_ = true;
}

// ---------------------------------------------------------------------------------------------
// Polling

std::optional<std::uint64_t> Machine::next_possible_change(std::uint64_t now, bool& by_itself) {
    by_itself = false;
    std::optional<std::uint64_t> target;
    const auto& events = config_.script.events;
    if (next_event_ < events.size())
        target = events[next_event_].at_us;
    else if (now < config_.script.end_us)
        target = config_.script.end_us;
    if (!device_broken_) {
        if (std::optional<std::uint64_t> change = device_->next_change_us(now)) {
            if (!target || *change < *target) target = *change;
        }
        by_itself = device_->changes_by_itself();
    }
    return target;
}

void Machine::pace_poll(int kind) {
    // A loop that only polls would take a whole core on the real clock. Once a kind of poll comes
    // round again, the pass is held to POLL_PACE_US, which still sees a change within a quarter
    // of a millisecond. When the program has only been polling, and nothing can change before a
    // known moment (the next scripted moment, the simulated train's arrival), it sleeps until
    // then, waking for the window's events in between.
    const unsigned bit = 1u << kind;
    if (polled_mask_ & bit) {
        const std::uint64_t now = now_us();
        std::uint64_t until = last_pace_us_ + POLL_PACE_US;
        bool by_itself = false;
        if (idle_polls_ >= IDLE_POLLS_BEFORE_JUMP) {
            std::optional<std::uint64_t> change = next_possible_change(now, by_itself);
            if (!by_itself) {
                if (!change && config_.end_at_script_end && !backend_) stop_run("script-end", 3);
                std::uint64_t far = now + (backend_ ? BACKEND_POLL_US : IDLE_SLICE_US);
                if (change) far = std::min(far, *change);
                until = std::max(until, far);
            }
        }
        if (now < until) sleep_until_real(until);
        last_pace_us_ = now_us();
        polled_mask_ = 0;
        if (last_pace_us_ - last_service_us_ >= SERVICE_US || until > now + SERVICE_US) service();
    }
    polled_mask_ |= bit;
}

void Machine::poll(int kind, int value) {
    if (quiet_ && answered_[kind] && last_answer_[kind] == value) {
        idle_polls_++;
    } else {
        idle_polls_ = 0;
    }
    answered_[kind] = true;
    last_answer_[kind] = value;
    quiet_ = true;
    if (config_.virtual_clock && idle_polls_ >= IDLE_POLLS_BEFORE_JUMP) {
        idle_polls_ = 0;
        jump_or_end();
    }
}

void Machine::jump_or_end() {
    // The program only polls and nothing it polls has changed: move on to the next moment at
    // which something can.
    bool by_itself = false;
    const std::optional<std::uint64_t> target = next_possible_change(virtual_us_, by_itself);
    if (by_itself) return;  // hardware: keep polling at the poll cost
    if (target) {
        if (*target > virtual_us_) advance_to(*target);
        return;
    }
    if (config_.end_at_script_end) stop_run("script-end", 3);
}

// ---------------------------------------------------------------------------------------------
// Keyboard

int Machine::take_key() {
    touch();
    for (;;) {
        check_stop();
        if (!keys_.empty()) {
            int code = keys_.front();
            keys_.pop_front();
            trace_event("key " + std::to_string(code));
            return code;
        }
        const auto& events = config_.script.events;
        if (config_.virtual_clock) {
            if (next_event_ < events.size()) {
                advance_to(events[next_event_].at_us);
                continue;
            }
            if (virtual_us_ < config_.script.end_us) {
                advance_to(config_.script.end_us);
                continue;
            }
            if (config_.end_at_script_end || !backend_) stop_run("script-end", 3);
            // A window on the virtual clock is not a combination main() builds; wait for it anyway.
            service();
            continue;
        }
        if (config_.end_at_script_end && script_used_up()) stop_run("script-end", 3);
        wait_slice(now_us() + SLICE_US);
    }
}

int Machine::getch() {
    return take_key();
}

int Machine::kbhit() {
    check_stop();
    if (config_.virtual_clock) {
        advance_to(virtual_us_ + POLL_COST_US);
    } else {
        pace_poll(POLL_KBHIT);
    }
    int answer = keys_.empty() ? 0 : 1;
    // The program waits for the device too only when it reads it between its key tests (the
    // arrival wait); a menu that only cycles its colours waits for a key alone, whatever the
    // device may do meanwhile.
    const bool watching_device = device_read_since_key_test_;
    device_read_since_key_test_ = false;
    if (!answer && config_.end_at_script_end && script_used_up() &&
        now_us() - last_outside_us_ >= QUIET_END_US && !(watching_device && device_may_change())) {
        stop_run("script-end", 3);
    }
    poll(POLL_KBHIT, answer);
    return answer;
}

void Machine::delay(unsigned ms) {
    touch();
    check_stop();
    const std::uint64_t target = now_us() + static_cast<std::uint64_t>(ms) * 1000;
    if (config_.virtual_clock) {
        advance_to(target);
        return;
    }
    while (now_us() < target) {
        wait_slice(target);
        check_stop();
    }
}

void Machine::sound(unsigned frequency) {
    touch();
    trace_event("sound " + std::to_string(frequency));
    if (backend_) backend_->speaker(frequency);
}

void Machine::nosound() {
    touch();
    trace_event("nosound");
    if (backend_) backend_->speaker(0);
}

// ---------------------------------------------------------------------------------------------
// The port

void Machine::device_failed(const DeviceError& error) {
    if (!device_broken_) {
        std::fprintf(stderr,
                     "velkor: the port device '%s' failed: %s; the program goes on with the port's "
                     "writes discarded\n",
                     device_->name().c_str(), error.what());
    }
    device_broken_ = true;
}

void Machine::outport(int port, int value) {
    touch();
    check_stop();
    value &= 0xffff;
    char buf[48];
    std::snprintf(buf, sizeof buf, "outport 0x%03x 0x%04x", port & 0xffff, value);
    trace_event(buf);
    if (port != PORT_BASE) return;  // the status register is read-only, the control one unused
    last_data_ = value & 0xff;
    if (device_broken_) return;
    try {
        device_->write_data(now_us(), static_cast<std::uint8_t>(value & 0xff));
    } catch (const DeviceError& e) {
        device_failed(e);
    }
}

int Machine::inport(int port) {
    check_stop();
    device_read_since_key_test_ = true;
    if (config_.virtual_clock) {
        advance_to(virtual_us_ + POLL_COST_US);
    } else {
        pace_poll(poll_kind(port));
    }
    const std::uint64_t now = now_us();
    int value = 0xffff;  // nothing answers outside the printer port
    if (port >= PORT_BASE && port <= PORT_BASE + 2) {
        int reg[3] = {last_read_[0], last_read_[1], last_read_[2]};
        if (!device_broken_) {
            try {
                if (port == PORT_BASE) {
                    reg[0] = device_->read_data(now);
                    reg[1] = device_->read_status(now);
                } else if (port == PORT_BASE + 1) {
                    reg[1] = device_->read_status(now);
                    reg[2] = device_->read_control(now);
                } else {
                    reg[2] = device_->read_control(now);
                }
            } catch (const DeviceError& e) {
                device_failed(e);
            }
        }
        std::copy(reg, reg + 3, last_read_);
        const int low = port - PORT_BASE;
        value = reg[low] | (low < 2 ? reg[low + 1] << 8 : 0);
    }
    trace_.inport(now / 1000, port & 0xffff, value);
    poll(poll_kind(port), value);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Ending a run

void Machine::make_safe() {
    // The train must not be left running: the all-stop, unless it is already what the port holds.
    if (last_data_ && *last_data_ == 0) return;
    trace_event("outport 0x378 0x0000");
    last_data_ = 0;
    if (device_broken_) return;
    try {
        device_->write_data(now_us(), 0);
    } catch (const DeviceError& e) {
        device_failed(e);
    } catch (const std::exception& e) {
        // On the way out whatever the device does must not stop the rest (files, trace).
        device_failed(DeviceError(e.what()));
    }
}

void Machine::close_files() {
    for (FILE& f : files_) {
        if (f.host) {
            std::fclose(f.host);
            f = FILE{};
        }
    }
}

void Machine::stop_run(const std::string& why, int status) {
    if (backend_) backend_->speaker(0);
    trace_event(why);
    make_safe();
    close_files();
    trace_event("exit " + std::to_string(status));
    trace_.flush();
    finished_ = true;
    throw Shutdown{status};
}

void Machine::finish(int status) {
    if (backend_) backend_->speaker(0);
    close_files();
    trace_event("exit " + std::to_string(status));
    trace_.flush();
    finished_ = true;
}

void Machine::emergency(const char* what) {
    if (backend_) backend_->speaker(0);
    trace_event(std::string("error ") + what);
    make_safe();
    close_files();
    trace_event("exit 1");
    trace_.flush();
    finished_ = true;
}

// ---------------------------------------------------------------------------------------------
// Graphics modes

void Machine::set_shown(bool graphics) {
    gcol_ = 0;
    grow_ = 0;
    mode_generation_++;
    if (graphics != graphics_mode_) {
        graphics_mode_ = graphics;
        trace_event(graphics ? "screen graphics" : "screen text");
    }
}

void Machine::initgraph(int* graphdriver, int* graphmode) {
    touch();
    if (graphdriver && *graphdriver == 0) {
        *graphdriver = 9;               // VGA
        if (graphmode) *graphmode = 2;  // VGAHI
    }
    graphics_.reset();
    set_shown(true);
}

void Machine::setgraphmode(int) {
    touch();
    graphics_.reset();
    set_shown(true);
}

void Machine::restorecrtmode() {
    touch();
    text_.clear();
    set_shown(false);
}

void Machine::closegraph() {
    touch();
    set_shown(false);
}

// ---------------------------------------------------------------------------------------------
// HeadlessMachine

HeadlessMachine::HeadlessMachine(const std::string& script, std::unique_ptr<PortDevice> device) {
    MachineConfig config;
    std::string error;
    if (!parse_script(script, config.script, error)) throw std::invalid_argument("key script " + error);
    config.device = std::move(device);
    config.keep_trace = true;
    machine_ = std::make_unique<Machine>(std::move(config));
    previous_ = install_machine(machine_.get());
}

HeadlessMachine::~HeadlessMachine() {
    install_machine(previous_);
}

}  // namespace pc
