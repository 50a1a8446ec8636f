// The machine's core: the wiring of the scheduler to the script, the device and the window, the
// keyboard, the speaker, the port and the ways a run ends.
#include "platform/core/computer.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/core/end_guard.h"
#include "platform/host/host_clock.h"
#include "platform/lpt.h"

namespace pc {

namespace {

Computer* g_current = nullptr;

}  // namespace

Computer& current_computer() {
    // A program routine called without a machine is a test that forgot its HeadlessMachine: it
    // would otherwise share whatever one machine the others left behind.
    if (!g_current) throw NoMachine();
    return *g_current;
}

Computer* install_computer(Computer* computer) {
    Computer* before = g_current;
    g_current = computer;
    return before;
}

Computer::Computer(MachineConfig config)
    : config_(std::move(config)),
      port_(std::move(config_.device)),
      backend_(std::move(config_.backend)),
      scheduler_({backend_->virtual_clock(), config_.end_at_script_end, std::move(config_.script)}, *this),
      trace_(config_.trace ? std::move(config_.trace) : std::make_unique<Trace>()) {
    backend_->connect(*this);
    trace_->keep_lines(config_.keep_trace);
    files_.on_failure([this](const std::string& name) { emit(events::Said{"write " + name + " fail"}); });
    files_.on_unfinished([this](const std::string& name, const std::string& kept) {
        emit(events::Said{"unfinished " + name + (kept.empty() ? "" : " in " + kept)});
    });
    port_.on_latch([this](const std::string& reason) { latch_said(reason); });
    port_.on_failure([this](const std::string& what) {
        for (Watch* w : config_.watches) w->port_failed(now_us(), what);
    });
    text_.clear();
    graphics_.set_unseen(config_.unseen);
}

Computer::~Computer() {
    if (!finished_) {
        files_.close_all();
        trace_->close();
    }
    if (g_current == this) g_current = nullptr;
}

bool Computer::start(std::string& error) {
    if (!config_.trace_path.empty() && !trace_->open(config_.trace_path, error)) return false;
    // On the real clock each line is written out as it happens.
    trace_->write_through(!scheduler_.virtual_clock());
    // The delays and waits on the real clock end when they are due (the thread that runs the
    // program does all of its waiting).
    wake_on_time();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Time

void Computer::emit(EventKind what) {
    trace_layout(now_us());
    deliver(Event{now_us(), std::move(what)});
}

void Computer::deliver(const Event& event) {
    scheduler_.seen(event);
    trace_->record(event);
    for (Watch* w : config_.watches) w->event(event);
}

void Computer::trace_layout(std::uint64_t now) {
    for (const PortDevice::LayoutEvent& e : port_.take_events(now))
        deliver(Event{e.at_us, events::Device{e.text}});
}

void Computer::fire(const ScriptEvent& event) {
    switch (event.kind) {
        case ScriptEvent::Kind::key:
            keyboard_.script_press(event.value);
            break;
        case ScriptEvent::Kind::sensor:
            if (ScriptSensor* sensor = port_.device().script_sensor()) sensor->set_sensor(event.value != 0);
            break;
        case ScriptEvent::Kind::latch:
            latch(event.file);
            break;
        case ScriptEvent::Kind::hold: {
            // The program stands still, what was due left undone; then it finds itself held.
            const std::uint64_t ms = static_cast<std::uint64_t>(event.value);
            if (!scheduler_.virtual_clock()) sleep_until_ns(pc::monotonic_ns() + ms * 1000000);
            if (ms * 1000 > Scheduler::STALL_US) check_alive(ms * 1000000);
            break;
        }
        case ScriptEvent::Kind::shot: {
            std::string error;
            if (!backend_->save_shot(display(), event.file, error)) {
                output_lost_ = true;
                std::fprintf(stderr, "velkor: script line %d: cannot save the shot '%s': %s\n", event.line,
                             event.file.c_str(), error.c_str());
            }
            break;
        }
        case ScriptEvent::Kind::window_shot: {
            std::string error;
            if (!backend_->save_window_shot(display(), config_.panel, now_us(), event.file, error)) {
                output_lost_ = true;
                std::fprintf(stderr, "velkor: script line %d: cannot save the shot '%s': %s\n", event.line,
                             event.file.c_str(), error.c_str());
            }
            break;
        }
        case ScriptEvent::Kind::dump: {
            std::string error;
            if (!backend_->save_dump(display(), event.file, error)) {
                output_lost_ = true;
                std::fprintf(stderr, "velkor: script line %d: cannot save the dump '%s': %s\n", event.line,
                             event.file.c_str(), error.c_str());
            }
            break;
        }
    }
}

std::optional<std::uint64_t> Computer::device_next_change(std::uint64_t now, bool& by_itself) {
    return port_.next_change(now, by_itself);
}

std::optional<std::uint64_t> Computer::device_next_service(std::uint64_t now) const {
    return port_.next_service(now);
}

void Computer::service_device(std::uint64_t now) {
    port_.service(now);
    for (Watch* w : config_.watches) w->serviced(now);
}

bool Computer::take_events() {
    const std::uint64_t keys_before = keys_in_;
    const bool close_before = close_requested_;
    backend_->poll_events(*this);
    return keys_in_ != keys_before || close_requested_ != close_before;
}

std::uint64_t Computer::picture_generation() const {
    const std::uint64_t screen = display().generation;
    return config_.panel ? screen + config_.panel->refresh(now_us()) : screen;
}

void Computer::present() {
    backend_->present(display());
}

void Computer::update_status(std::uint64_t now) {
    last_status_look_us_ = now;
    trace_layout(now);
    std::string status = port_.describe(now);
    if (status != last_status_) {
        backend_->set_status(status);
        last_status_ = status;
    }
}

std::optional<std::uint64_t> Computer::next_look_us(std::uint64_t now) {
    std::optional<std::uint64_t> look = config_.panel ? config_.panel->next_change_us(now) : std::nullopt;
    // While the train may move, the title (where it is, its time to go in tenths of a second) is
    // looked at ten times a second.
    constexpr std::uint64_t STATUS_LOOK_US = 100000;
    if (running_ && !last_status_.empty()) {
        const std::uint64_t title = last_status_look_us_ + STATUS_LOOK_US;
        if (!look || title < *look) look = title;
    }
    return look;
}

std::uint64_t Computer::monotonic_ns() const {
    return pc::monotonic_ns();
}

std::uint64_t Computer::awake_ns() const {
    return pc::boot_ns();
}

bool Computer::device_wakes_waits() const {
    return port_.wait_descriptor() >= 0;
}

bool Computer::wait_until(std::uint64_t ns, bool watch_device) {
    const int descriptor = watch_device ? port_.wait_descriptor() : -1;
    return backend_->wait_until(ns, descriptor);
}

Display Computer::display() const {
    Display d;
    d.graphics_mode = graphics_mode_;
    d.graphics = &graphics_;
    d.text = &text_;
    d.generation = graphics_.generation() + text_.generation() + mode_generation_ + latch_generation_;
    d.banner = banner_;
    d.banner_heading = banner_heading_;
    return d;
}

bool Computer::stop_pending() const {
    return pending_signal() != 0 || close_requested_ || end_requested_.has_value();
}

namespace {

std::string suspend_reason(int sig) {
    switch (sig) {
        case SIGTSTP:
            return "the program was suspended (Ctrl+Z, SIGTSTP)";
        case SIGTTIN:
            return "the program was suspended (SIGTTIN: the terminal was read in the background)";
        case SIGTTOU:
            return "the program was suspended (SIGTTOU: the terminal was written in the background)";
        default:
            return "the program was suspended (signal " + std::to_string(sig) + ")";
    }
}

}  // namespace

void Computer::check_alive(std::uint64_t lost_ns) {
    // A run that is ending anyway (a signal, the window closed; systemd sends SIGCONT after its
    // SIGTERM) ends with the all-stop: nothing to hold, nothing to stop for.
    if (stop_pending()) return;
    if (const int sig = take_suspend_signal()) {
        // The handler has put the all-stop on the hardware; now the port holds it, it is said
        // everywhere (the window shows it while the process stands still), and the process stops.
        backend_->speaker(0);
        latch(suspend_reason(sig));
        emit(events::Said{"suspend " + std::to_string(sig)});
        trace_->flush();
        scheduler_.show_now();
        suspend_process(sig);
        // Its own continuation is no news; the time it stood still is none either.
        take_continued();
        scheduler_.restart_stall_clock();
        emit(events::Said{"continued"});
        return;
    }
    // Stopped from outside (SIGSTOP) and continued: the stand-still counts as one as soon as the
    // program goes on, before it does anything else; a short one (within the bridge's watchdog
    // time) is none.
    const bool continued = take_continued();
    if (continued) lost_ns = std::max(lost_ns, scheduler_.lost_now());
    // As the bridge's watchdog: only a train that was bidden to run can have run unwatched.
    if (lost_ns > 0 && port_.bids_run()) {
        char text[96];
        std::snprintf(text, sizeof text,
                      continued ? "the program was stopped for %.1f s and continued (SIGCONT)"
                                : "the program did not run for %.1f s",
                      static_cast<double>(lost_ns) / 1e9);
        latch(text);
        scheduler_.restart_stall_clock();
    }
}

void Computer::check_stop() {
    check_alive();
    if (int sig = pending_signal()) stop_run("signal " + std::to_string(sig), 128 + sig);
    if (close_requested_) stop_run("window-close", 0);
    if (end_requested_) stop_run(end_requested_->first, end_requested_->second);
}

void Computer::key(int code) {
    keys_in_++;
    keyboard_.press(code);
}

void Computer::type_ahead(int code) {
    keyboard_.stand_in_press(code);
}

void Computer::request_end(const std::string& why, int status) {
    if (!end_requested_) end_requested_.emplace(why, status);
}

bool Computer::stalled(std::uint64_t now_us) {
    for (Watch* w : config_.watches) {
        const int code = w->stalled(now_us);
        if (code >= 0) {
            keyboard_.script_press(code);
            return true;
        }
    }
    return false;
}

void Computer::close_requested() {
    close_requested_ = true;
    end_requested(0);
}

void Computer::display_lost() {
    // A signal that came with the display's loss (a session ending) is what ends the run.
    const int sig = pending_signal();
    end_process_now(sig != 0 ? end_run("signal " + std::to_string(sig), 128 + sig)
                             : end_run("window-close", 0));
}

// ---------------------------------------------------------------------------------------------
// Keyboard

int Computer::take_key() {
    busy();
    for (;;) {
        check_stop();
        if (keyboard_.waiting()) {
            const int code = keyboard_.take();
            if (keyboard_.last_from_person()) person_key_since_latch_ = true;
            emit(events::Key{code});
            return code;
        }
        scheduler_.await_key();
    }
}

int Computer::read_word(char* dst, int width) {
    return console_.read_word(dst, width, [this] { return take_key(); });
}

int Computer::getch() {
    return take_key();
}

int Computer::kbhit() {
    check_stop();
    scheduler_.poll_begins(Poll::key);
    const int answer = keyboard_.waiting() ? 1 : 0;
    scheduler_.poll_answered(Poll::key, answer);
    return answer;
}

void Computer::delay(unsigned ms) {
    scheduler_.delay(ms);
}

void Computer::sound(unsigned frequency) {
    busy();
    emit(events::Sound{frequency});
    backend_->speaker(frequency);
}

void Computer::nosound() {
    busy();
    emit(events::Sound{0});
    backend_->speaker(0);
}

// ---------------------------------------------------------------------------------------------
// The port

void Computer::outport(int port, int value) {
    busy();
    check_stop();
    value &= 0xffff;
    const auto byte = static_cast<std::uint8_t>(value & 0xff);
    // A byte the latch holds back from the train says so.
    const bool held = port == lpt::DATA && port_.latched() && byte != lpt::ALL_STOP;
    emit(events::PortWrite{port & 0xffff, value, held});
    if (port != lpt::DATA) return;  // the status register is read-only, the control one unused
    for (Watch* w : config_.watches) w->data_written(now_us(), byte);
    running_ = (byte & lpt::RUN) != 0;
    port_.write_data(now_us(), byte);
}

bool Computer::latch(const std::string& reason) {
    return port_.latch(now_us(), reason);
}

void Computer::person_acts() {
    busy();
    // A run started by keys that no person typed since the latch (the exhibition's) is not the
    // person's act: the train stays stopped.
    if (port_.latched() && !person_key_since_latch_) {
        emit(events::Said{"latch kept: no key from a person since"});
        return;
    }
    port_.lift(now_us());
}

std::vector<std::string> Computer::latch_banner(const std::string& reason, std::size_t& heading) {
    std::vector<std::string> lines = fold_words("TRAIN STOPPED: " + reason, TEXT_COLS - 2);
    heading = lines.size();
    lines.push_back("It stays stopped until you act: start a run anew (g at the main menu)");
    lines.push_back("or press a key that drives it in manual control (r).");
    return lines;
}

// The port latched (a reason) or was lifted (none): said once, everywhere the person may look.
void Computer::latch_said(const std::string& reason) {
    latch_generation_++;
    const std::uint64_t now = now_us();
    if (reason.empty()) {
        banner_.clear();
        emit(events::Said{"unlatch"});
        for (Watch* w : config_.watches) w->lifted(now);
        return;
    }
    person_key_since_latch_ = false;
    banner_ = latch_banner(reason, banner_heading_);
    emit(events::Said{"latch " + reason});
    std::fprintf(stderr,
                 "velkor: the train was stopped: %s; it stays stopped until a run is started anew or a "
                 "key drives it in manual control\n",
                 reason.c_str());
    for (Watch* w : config_.watches) w->latched(now, reason);
}

int Computer::inport(int port) {
    check_stop();
    scheduler_.poll_begins(port_poll(port));
    const std::uint64_t now = now_us();
    const int value = port_.read(now, port);
    trace_layout(now);
    if (port == lpt::DATA || port == lpt::STATUS)
        for (Watch* w : config_.watches) w->status_read(now, port_.last_status());
    deliver(Event{now, events::PortRead{port & 0xffff, value}});
    scheduler_.poll_answered(port_poll(port), value);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Files

FILE* Computer::fopen(const char* name, const char* mode) {
    busy();
    const char* host = name;
    if (name) {
        const auto alias = config_.host_names.find(name);
        if (alias != config_.host_names.end()) host = alias->second.c_str();
    }
    // A name that only the case of its letters tells from a file's stands for that file; the
    // trace says which one was opened.
    const std::string found = host ? FileTable::host_name(host) : std::string();
    FILE* file = files_.fopen(host ? found.c_str() : nullptr, mode);
    if (file == unseen_reread_) unseen_reread_ = nullptr;  // a new stream, where a closed one was
    emit(events::Open{name ? name : "", mode ? mode : "", file != nullptr,
                      host && found != host ? found : ""});
    return file;
}

void Computer::field_read(const FieldRead& read) {
    for (Watch* w : config_.watches) w->field_read(now_us(), read);
}

void Computer::text_shown(const char* text, bool erased) {
    for (Watch* w : config_.watches) w->text_shown(now_us(), text, erased);
}

long Computer::tell(FILE* file) {
    return file == unseen_reread_ ? 0 : files_.ftell(file);
}

int Computer::seek(FILE* file, long offset, int origin) {
    const long from = tell(file);
    auto moved = [this](long a, long b) {
        for (Watch* w : config_.watches) w->stream_moved(a, b);
    };
    if (config_.unseen && files_.valid(file)) {
        if (file == unseen_reread_ && origin == 1) origin = 0;  // from where it tells 0
        if (origin == 0 && offset == 0) {
            // Nobody sees what the reread draws: the stream stays where it stands and reads nothing.
            if (file != unseen_reread_) unseen_at_ = files_.ftell(file);
            unseen_reread_ = file;
            moved(from, 0);
            return 0;
        }
        if (file == unseen_reread_) {
            unseen_reread_ = nullptr;
            if (origin == 0 && offset == unseen_at_) {
                moved(0, offset);  // back where it stood, which it never left
                return 0;
            }
        }
    }
    const int result = files_.fseek(file, offset, origin);
    moved(from, files_.ftell(file));
    return result;
}

int Computer::list_timetable_files() {
    busy();
    std::string listing;
    const int listed = FileTable::list_timetables(listing);
    console_.write(listing.data(), listing.size());
    return listed;
}

// ---------------------------------------------------------------------------------------------
// Ending a run

int Computer::run(int (*program)()) {
    try {
        return finish(program());
    } catch (const Shutdown& shutdown) {
        return shutdown.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkor: internal error: %s\n", e.what());
        emergency(e.what());
    } catch (...) {
        // Whatever was thrown, the train is stopped before the program ends.
        std::fprintf(stderr, "velkor: internal error: an exception of unknown type\n");
        emergency("of unknown type");
    }
    return 1;
}

void Computer::make_safe() {
    // The train must not be left running: the all-stop, unless it is already what the port holds.
    if (port_.holds_all_stop()) return;
    emit(events::PortWrite{lpt::DATA, lpt::ALL_STOP, false});
    running_ = false;
    port_.all_stop(now_us());
}

void Computer::stop_run(const std::string& why, int status) {
    throw Shutdown{end_run(why, status)};
}

int Computer::end_run(const std::string& why, int status) {
    backend_->speaker(0);
    emit(events::Said{why});
    make_safe();
    files_.close_all();
    return final_status(status);
}

int Computer::finish(int status) {
    backend_->speaker(0);
    files_.close_all();
    return final_status(status);
}

int Computer::final_status(int status) {
    const bool lost = output_lost_ || files_.lost();
    const int shown = status == 0 && lost ? 2 : status;
    emit(events::Exit{shown});
    end_decided(shown);
    // A trace that could not be written whole is lost output too; the line above is then lost
    // with it.
    const bool traced = trace_->close();
    finished_ = true;
    const int ends = status == 0 && !traced ? 2 : shown;
    if (ends != shown) end_decided(ends);
    return ends;
}

void Computer::emergency(const char* what) {
    backend_->speaker(0);
    emit(events::Said{std::string("error ") + what});
    make_safe();
    files_.close_all();
    final_status(1);
}

// ---------------------------------------------------------------------------------------------
// Graphics modes

void Computer::set_shown(bool graphics) {
    console_.home();
    mode_generation_++;
    if (graphics != graphics_mode_) {
        graphics_mode_ = graphics;
        emit(events::Screen{graphics});
    }
}

void Computer::initgraph(int* graphdriver, int* graphmode) {
    busy();
    if (graphdriver && *graphdriver == 0) {
        *graphdriver = 9;               // VGA
        if (graphmode) *graphmode = 2;  // VGAHI
    }
    graphics_.reset();
    set_shown(true);
}

void Computer::setgraphmode(int) {
    busy();
    graphics_.reset();
    set_shown(true);
}

void Computer::restorecrtmode() {
    busy();
    text_.clear();
    set_shown(false);
}

void Computer::closegraph() {
    busy();
    set_shown(false);
}

}  // namespace pc
