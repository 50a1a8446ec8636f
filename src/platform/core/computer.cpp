// The PC behind the pc:: routines: its parts joined, and the routines' bodies (the keyboard, the
// speaker, the port and its latch, the files, the graphics modes). What a wait sees of the world
// is in computer_world.cpp, the ways a run ends in computer_ends.cpp.
#include "platform/core/computer.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/ending/end_guard.h"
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
        // Over the screen as the latch's banner is: the program's screen still shows its command.
        failure_banner_ = failure_banner(what, failure_heading_);
        latch_generation_++;
        tell(events::PortFailed{what});
    });
    text_.clear();
    graphics_.set_unseen(config_.unseen);
    files_.set_unseen(config_.unseen);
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
// Input from the window and the exhibition

void Computer::key(int code, bool repeat) {
    keys_in_++;
    const std::uint64_t before = keyboard_.next_serial();
    keyboard_.press(code, repeat);
    const bool taken = keyboard_.next_serial() != before;
    // The window's key at the moment it came, before the program takes it ("key CODE"): "typed
    // CODE", "repeat" for its auto-repeat, "dropped" when the type-ahead did not take it in.
    emit(events::Said{"typed " + std::to_string(code) + (repeat ? " repeat" : "") +
                      (taken ? "" : " dropped")});
    if (taken) typed_in();
}

void Computer::emergency_stop(const std::string& what) {
    keys_in_++;  // the wait that brought it ends, as a key's does
    latch("the emergency stop was pressed (" + what + ")");
}

void Computer::type_ahead(int code) {
    keyboard_.stand_in_press(code);
    typed_in();
}

void Computer::set_stop_keys(const int* codes, int count) {
    std::vector<int> keys;
    for (int i = 0; i < count; i++) keys.push_back(codes[i]);
    keyboard_.set_stop_keys(std::move(keys));
    if (keyboard_.stop_waiting()) {
        hold_for_stop(keyboard_.first_stop());
    } else {
        port_.release();
    }
}

void Computer::typed_in() {
    if (!keyboard_.newest_stops()) return;
    // The program waits for this very key: it takes it now and answers it itself.
    if (awaiting_key_ && keyboard_.count() == 1) return;
    hold_for_stop(keyboard_.newest());
}

void Computer::hold_for_stop(int code) {
    // The trace's "stop CODE": the all-stop went on the wire at this stop key.
    if (!port_.hold(now_us())) return;
    running_ = false;
    emit(events::StopKey{code});
}

void Computer::request_end(const std::string& why, int status) {
    if (!end_requested_) end_requested_.emplace(why, status);
}

// ---------------------------------------------------------------------------------------------
// Keyboard

int Computer::take_key() {
    // From here the program takes the first key waiting, at once.
    awaiting_key_ = true;
    busy();
    for (;;) {
        check_stop();
        if (keyboard_.waiting()) {
            const int code = keyboard_.take();
            // Only what the person typed after the latch is their act on it.
            if (keyboard_.last_from_person() && keyboard_.last_typed() >= latch_serial_)
                person_key_since_latch_ = true;
            // The stop key taken: the program's next write at the data register answers it.
            if (port_.held() && !keyboard_.stop_waiting()) port_.hold_until_next_write();
            awaiting_key_ = false;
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
    // A byte the latch or the hold keeps back from the train says so.
    const bool held = port == lpt::DATA && port_.holds_back(byte);
    emit(events::PortWrite{port & 0xffff, value, held, port == lpt::DATA ? port_.wire_after(byte) : -1});
    if (port != lpt::DATA) return;  // the status register is read-only, the control one unused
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

std::vector<std::string> Computer::latch_banner(const std::string& reason,
                                                const std::vector<std::string>& after, std::size_t& heading) {
    std::vector<std::string> lines = fold_words("TRAIN STOPPED: " + reason, TEXT_COLS - 2);
    heading = lines.size();
    lines.insert(lines.end(), after.begin(), after.end());
    return lines;
}

std::vector<std::string> Computer::failure_banner(const std::string& what, std::size_t& heading) {
    std::vector<std::string> lines = fold_words("THE TRAIN GETS NOTHING: " + what, TEXT_COLS - 2);
    heading = lines.size();
    for (const std::string& l : fold_words("Whatever the screen shows, no command reaches it from now on. "
                                           "Mend the connection and start VELKOR again.",
                                           TEXT_COLS - 2))
        lines.push_back(l);
    return lines;
}

// The port latched (a reason) or was lifted (none): said once, everywhere the person may look.
void Computer::latch_said(const std::string& reason) {
    latch_generation_++;
    if (reason.empty()) {
        banner_.clear();
        emit(events::Unlatch{});
        return;
    }
    person_key_since_latch_ = false;
    latch_serial_ = keyboard_.next_serial();
    banner_ =
        latch_banner(reason, config_.program ? config_.program->after_latch() : std::vector<std::string>{},
                     banner_heading_);
    // Standard error first: a watch told of the latch may say more of it there.
    std::fprintf(stderr,
                 "velkor: the train was stopped: %s; it stays stopped until a run is started anew or a "
                 "key drives it in manual control\n",
                 reason.c_str());
    emit(events::Latch{reason});
}

int Computer::inport(int port) {
    check_stop();
    scheduler_.poll_begins(port_poll(port));
    const std::uint64_t now = now_us();
    const int value = port_.read(now, port);
    trace_layout(now);
    const int status = port == lpt::DATA || port == lpt::STATUS ? port_.last_status() : -1;
    deliver(Event{now, events::PortRead{port & 0xffff, value, status}});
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
    emit(events::Open{name ? name : "", mode ? mode : "", file != nullptr,
                      host && found != host ? found : ""});
    return file;
}

void Computer::field_read(const FieldRead& read) {
    if (!config_.watches.empty()) tell(read);
}

void Computer::text_shown(const char* text, bool erased) {
    if (!config_.watches.empty()) tell(events::TextShown{text, erased});
}

long Computer::tell(FILE* file) {
    return files_.ftell(file);
}

int Computer::seek(FILE* file, long offset, int origin) {
    const long from = tell(file);
    auto moved = [this](long a, long b) {
        if (!config_.watches.empty()) tell(events::StreamMoved{a, b});
    };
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
