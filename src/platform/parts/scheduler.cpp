// The scheduler: the virtual and the real clock, the script's moments, the idle detection and the
// pace of the program's polls and waits.
#include "platform/parts/scheduler.h"

#include <algorithm>

#include "platform/lpt.h"

namespace pc {

Poll port_poll(int port) {
    switch (port) {
        case lpt::DATA:
            return Poll::data;
        case lpt::STATUS:
            return Poll::status;
        case lpt::CONTROL:
            return Poll::control;
        default:
            return Poll::other;
    }
}

namespace {

std::size_t index_of(Poll kind) {
    return static_cast<std::size_t>(kind);
}

}  // namespace

Scheduler::Scheduler(Config config, World& world) : config_(std::move(config)), world_(world) {
    start_ns_ = world_.monotonic_ns();
    serviced_awake_ns_ = world_.awake_ns();
}

// ---------------------------------------------------------------------------------------------
// The clock

std::uint64_t Scheduler::real_us() const {
    return (world_.monotonic_ns() - start_ns_) / 1000;
}

std::uint64_t Scheduler::now_us() const {
    return config_.virtual_clock ? virtual_us_ : real_us();
}

std::uint64_t Scheduler::outside_event() {
    last_outside_us_ = now_us();
    return last_outside_us_;
}

void Scheduler::seen(const Event& event) {
    if (is_outside(event)) last_outside_us_ = event.at_us;
}

void Scheduler::advance_to(std::uint64_t t) {
    // The script's moments and the device's servicing moments, in the order they come.
    const auto& events = config_.script.events;
    for (;;) {
        const bool event_due = next_event_ < events.size() && events[next_event_].at_us <= t;
        const std::optional<std::uint64_t> service = world_.device_next_service(virtual_us_);
        if (service && *service <= t && (!event_due || *service <= events[next_event_].at_us)) {
            virtual_us_ = std::max(virtual_us_, *service);
            world_.service_device(virtual_us_);
            // A device whose moment has not moved on by its service would hold the clock still.
            const std::optional<std::uint64_t> next = world_.device_next_service(virtual_us_);
            if (next && *next <= virtual_us_) break;
            continue;
        }
        if (!event_due) break;
        const ScriptEvent& event = events[next_event_++];
        virtual_us_ = std::max(virtual_us_, event.at_us);
        world_.fire(event);
    }
    virtual_us_ = std::max(virtual_us_, t);
}

bool Scheduler::script_used_up() const {
    return next_event_ >= config_.script.events.size() && now_us() >= config_.script.end_us;
}

// ---------------------------------------------------------------------------------------------
// Waiting on the real clock

bool Scheduler::wait_until(std::uint64_t t, bool watch_device) {
    if (t == NEVER_US) return world_.wait_until(UINT64_MAX, watch_device);
    // How long the wait was meant to last, against how long it lasted on the clock that goes on
    // while the machine sleeps: a wait that ends far past its moment was held (stopped, frozen).
    const std::uint64_t meant_ns = t > real_us() ? (t - real_us()) * 1000 : 0;
    const std::uint64_t before_ns = world_.awake_ns();
    const bool by_device = world_.wait_until(start_ns_ + t * 1000, watch_device);
    const std::uint64_t lasted_ns = world_.awake_ns() - before_ns;
    if (lasted_ns > meant_ns + STALL_US * 1000) late_ns_ = std::max(late_ns_, lasted_ns - meant_ns);
    return by_device;
}

std::uint64_t Scheduler::next_due(std::uint64_t until_us) const {
    const std::uint64_t now = now_us();
    std::uint64_t wake = until_us;
    const auto& events = config_.script.events;
    // The script's next key, or once its keys are used up, its end (at which a headless run that
    // waits for a key ends).
    if (next_event_ < events.size())
        wake = std::min(wake, std::max(events[next_event_].at_us, now));
    else if (now < config_.script.end_us)
        wake = std::min(wake, config_.script.end_us);
    if (std::optional<std::uint64_t> service = world_.device_next_service(now))
        wake = std::min(wake, std::max(*service, now));
    if (world_.window()) {
        if (presented_generation_ != world_.picture_generation())
            wake = std::min(wake, std::max(last_present_us_ + PRESENT_US, now));
        // What may change by itself is looked at when a present is due again, 60 times a second
        // at most.
        if (const std::optional<std::uint64_t> look = world_.next_look_us(now))
            wake = std::min(wake, std::max({*look, last_look_us_ + PRESENT_US, now}));
    }
    if (world_.train_may_run()) wake = std::min(wake, now + STALL_LOOK_US);
    return wake;
}

void Scheduler::wait_slice(std::uint64_t until_us) {
    if (window_pending_) service_window(now_us());
    const std::uint64_t wake = next_due(until_us);
    if (wake > now_us()) wait_until(wake);
    service();
}

std::uint64_t Scheduler::lost_now() const {
    if (config_.virtual_clock) return late_ns_;
    std::uint64_t lost = late_ns_;
    // The device's duty (a repeat the bridge must hear) left undone for that long.
    const std::uint64_t now = now_us();
    if (std::optional<std::uint64_t> due = world_.device_next_service(now))
        if (now > *due + STALL_US) lost = std::max(lost, (now - *due) * 1000);
    return lost;
}

std::uint64_t Scheduler::unserviced_ns() const {
    if (config_.virtual_clock) return 0;
    const std::uint64_t now = world_.awake_ns();
    const std::uint64_t since = now > serviced_awake_ns_ ? now - serviced_awake_ns_ : 0;
    return since > STALL_US * 1000 ? since : 0;
}

void Scheduler::service(bool window_now) {
    const std::uint64_t lost_ns = lost_now();
    late_ns_ = 0;
    world_.check_alive(lost_ns);
    serviced_awake_ns_ = world_.awake_ns();
    const std::uint64_t now = now_us();
    last_service_us_ = now;
    if (!config_.virtual_clock) {
        // The script's moments on the real clock.
        const auto& events = config_.script.events;
        while (next_event_ < events.size() && events[next_event_].at_us <= now)
            world_.fire(events[next_event_++]);
        world_.service_device(now);
    }
    if (!world_.window()) return;
    if (!window_now) {
        window_pending_ = true;
        return;
    }
    service_window(now);
}

void Scheduler::service_window(std::uint64_t now) {
    window_pending_ = false;
    // A key goes to the program first: the present and the title wait for the next service, which
    // comes as soon as the program has done what the key asks (a millisecond away at most).
    if (world_.take_events()) return;
    if (now - last_present_us_ >= PRESENT_US || last_present_us_ == 0) {
        last_look_us_ = now;
        const std::uint64_t generation = world_.picture_generation();
        if (generation != presented_generation_) {
            world_.present();
            presented_generation_ = generation;
            last_present_us_ = now == 0 ? 1 : now;
        }
        world_.update_status(now);
    }
}

void Scheduler::show_now() {
    if (!world_.window()) return;
    world_.present();
    presented_generation_ = world_.picture_generation();
    const std::uint64_t now = now_us();
    last_present_us_ = now == 0 ? 1 : now;
}

void Scheduler::keep_up_now() {
    if (real_us() - last_service_us_ >= SERVICE_US) service();
}

// ---------------------------------------------------------------------------------------------
// The waits

void Scheduler::delay(unsigned ms) {
    busy();
    world_.check_stop();
    const std::uint64_t target = now_us() + static_cast<std::uint64_t>(ms) * 1000;
    if (config_.virtual_clock) {
        advance_to(target);
        return;
    }
    while (now_us() < target) {
        wait_slice(target);
        world_.check_stop();
    }
}

void Scheduler::await_key() {
    const auto& events = config_.script.events;
    if (config_.virtual_clock) {
        if (next_event_ < events.size()) {
            advance_to(events[next_event_].at_us);
            return;
        }
        if (virtual_us_ < config_.script.end_us) {
            advance_to(config_.script.end_us);
            return;
        }
        if (config_.end_at_script_end || !world_.window()) world_.script_end();
        // A window on the virtual clock is not a combination main() builds; wait for it anyway.
        service();
        return;
    }
    if (config_.end_at_script_end && script_used_up()) world_.script_end();
    wait_slice(NEVER_US);
}

// ---------------------------------------------------------------------------------------------
// Polls

std::optional<std::uint64_t> Scheduler::next_possible_change(std::uint64_t now, bool& by_itself) {
    by_itself = false;
    std::optional<std::uint64_t> target;
    const auto& events = config_.script.events;
    if (next_event_ < events.size())
        target = events[next_event_].at_us;
    else if (now < config_.script.end_us)
        target = config_.script.end_us;
    if (std::optional<std::uint64_t> change = world_.device_next_change(now, by_itself)) {
        if (!target || *change < *target) target = *change;
    }
    return target;
}

bool Scheduler::device_may_change() {
    bool by_itself = false;
    const bool foreseen = world_.device_next_change(now_us(), by_itself).has_value();
    return by_itself || foreseen;
}

void Scheduler::poll_begins(Poll kind) {
    if (kind != Poll::key) device_read_since_key_test_ = true;
    if (config_.virtual_clock) {
        advance_to(virtual_us_ + POLL_COST_US);
    } else {
        pace_poll(kind);
    }
}

void Scheduler::pace_poll(Poll kind) {
    // A loop that only polls would take a whole core on the real clock. Once a kind of poll comes
    // round again, a pass of the loop has ended and the next one waits for its moment:
    // - the program reads a device that changes by itself: with a serial line or a GPIO line's
    //   edges, until the device brings something (or the next due moment); a printer port, which
    //   cannot tell, is read
    //   again at the next point of a 1 ms grid;
    // - the program only gets the same answers (idle): until the next moment at which something
    //   can change (the script's next moment, the simulated train's arrival) or another due
    //   moment (a present, the device's service), the window's events waking it early;
    // - the answers still change: one pass per POLL_PACE_US.
    const unsigned bit = 1u << index_of(kind);
    if (polled_mask_ & bit) {
        const std::uint64_t now = now_us();
        // A read of the data or the status register reads the status (and takes in what a serial
        // line brought).
        const bool reads_device =
            (polled_mask_ & ((1u << index_of(Poll::data)) | (1u << index_of(Poll::status)))) != 0;
        bool by_itself = false;
        const std::optional<std::uint64_t> change = next_possible_change(now, by_itself);
        bool watch_device = false;
        std::uint64_t until = last_pace_us_ + POLL_PACE_US;
        if (by_itself && reads_device && world_.device_wakes_waits()) {
            // The descriptor wakes the wait when the device has news; a moment the device knows
            // its status may change by itself (a level that will have held) ends it too.
            until = next_due(change ? std::max(*change, now) : NEVER_US);
            watch_device = true;
        } else if (by_itself && reads_device) {
            device_poll_due_us_ += DEVICE_POLL_US;
            if (device_poll_due_us_ <= now) device_poll_due_us_ = now + DEVICE_POLL_US;
            until = next_due(device_poll_due_us_);
        } else if (idle_polls_ >= IDLE_POLLS_BEFORE_JUMP) {
            if (!by_itself && !change && config_.end_at_script_end && !world_.window()) world_.script_end();
            until = next_due(change ? std::max(*change, now) : NEVER_US);
        }
        if (window_pending_ && now < until) service_window(now);
        const bool by_device = now < until && wait_until(until, watch_device);
        last_pace_us_ = now_us();
        polled_mask_ = 0;
        // What the serial line brought goes to the program first; the window and the script wait
        // for the next service, a millisecond away at most, and the window's part of it (its
        // events, the picture, the title: calls that wait for the X server) for the program's
        // next wait, so that an "arrived" is acted on at once. Any other wait that ended early
        // (the window's events, the device's call for its service) or a moment already due is
        // serviced at once.
        const bool overdue = last_pace_us_ - last_service_us_ >= SERVICE_US;
        if (by_device && watch_device) {
            if (overdue) service(false);
        } else if (by_device || overdue || until > now + SERVICE_US || until <= now) {
            service();
        }
    }
    polled_mask_ |= bit;
}

void Scheduler::poll_answered(Poll kind, int answer) {
    if (kind == Poll::key) {
        // The program waits for the device too only when it reads it between its key tests (the
        // arrival wait); a menu that only cycles its colours waits for a key alone, whatever the
        // device may do meanwhile.
        const bool watching_device = device_read_since_key_test_;
        device_read_since_key_test_ = false;
        if (!answer && config_.end_at_script_end && script_used_up() &&
            now_us() - last_outside_us_ >= QUIET_END_US && !(watching_device && device_may_change())) {
            world_.script_end();
        }
    }
    const std::size_t k = index_of(kind);
    if (idle_ && answered_[k] && last_answer_[k] == answer) {
        idle_polls_++;
    } else {
        idle_polls_ = 0;
    }
    answered_[k] = true;
    last_answer_[k] = answer;
    idle_ = true;
    if (config_.virtual_clock && idle_polls_ >= IDLE_POLLS_BEFORE_JUMP) {
        idle_polls_ = 0;
        jump_or_end();
    }
}

void Scheduler::jump_or_end() {
    // The program only polls and nothing it polls has changed: move on to the next moment at
    // which something can.
    bool by_itself = false;
    const std::optional<std::uint64_t> target = next_possible_change(virtual_us_, by_itself);
    if (by_itself) return;  // hardware: keep polling at the poll cost
    if (target) {
        if (*target > virtual_us_) advance_to(*target);
        return;
    }
    if (world_.stalled(virtual_us_)) return;
    if (config_.end_at_script_end) world_.script_end();
}

}  // namespace pc
