// What the scheduler's waits see of the computer (Scheduler::World): the script's moments, the
// device's service and changes, the window's events and picture, the status line, and the event
// stream every part of the computer tells what happens.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/computer.h"
#include "platform/host/host_clock.h"
#include "platform/lpt.h"

namespace pc {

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

void Computer::tell(EventKind what) {
    const Event event{now_us(), std::move(what)};
    for (Watch* w : config_.watches) w->event(event);
}

void Computer::trace_layout(std::uint64_t now) {
    for (const PortDevice::LayoutEvent& e : port_.take_events(now))
        deliver(Event{e.at_us, events::Device{e.text}});
}

void Computer::saved(bool ok, const char* what, const ScriptEvent& event, const std::string& error) {
    if (ok) return;
    output_lost_ = true;
    std::fprintf(stderr, "velkor: script line %d: cannot save the %s '%s': %s\n", event.line, what,
                 event.file.c_str(), error.c_str());
}

void Computer::fire(const ScriptEvent& event) {
    switch (event.kind) {
        case ScriptEvent::Kind::key:
            if (event.stand_in) {
                keyboard_.stand_in_press(event.value);
            } else {
                keyboard_.script_press(event.value);
            }
            typed_in();
            break;
        case ScriptEvent::Kind::emergency_stop:
            emergency_stop("Pause");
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
            saved(backend_->save_shot(display(), event.file, error), "shot", event, error);
            break;
        }
        case ScriptEvent::Kind::window_shot: {
            std::string error;
            saved(backend_->save_window_shot(display(), config_.panel, now_us(), event.file, error), "shot",
                  event, error);
            break;
        }
        case ScriptEvent::Kind::dump: {
            std::string error;
            saved(backend_->save_dump(display(), event.file, error), "dump", event, error);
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
    // A wait that is not for the device's status still ends when the device has something to take
    // in at once (a sensor's report that stops the locomotive).
    const int descriptor = watch_device ? port_.wait_descriptor() : port_.service_descriptor();
    struct Waiting {
        const std::vector<Watch*>& watches;
        ~Waiting() {
            for (Watch* w : watches) w->woke();
        }
    } waiting{config_.watches};
    for (Watch* w : config_.watches) w->waits(ns);
    return backend_->wait_until(ns, descriptor);
}

Display Computer::display() const {
    Display d;
    d.graphics_mode = graphics_mode_;
    d.graphics = &graphics_;
    d.text = &text_;
    d.generation = graphics_.generation() + text_.generation() + mode_generation_ + latch_generation_;
    const bool failed = !failure_banner_.empty();
    d.banner = failed ? failure_banner_ : banner_;
    d.banner_heading = failed ? failure_heading_ : banner_heading_;
    return d;
}

bool Computer::stalled(std::uint64_t now_us) {
    for (Watch* w : config_.watches) {
        const int code = w->stalled(now_us);
        if (code >= 0) {
            // The dry run's key where the program would wait for ever: no person's.
            keyboard_.stand_in_press(code);
            typed_in();
            return true;
        }
    }
    return false;
}

}  // namespace pc
