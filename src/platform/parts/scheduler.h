// The scheduler: the machine's clock and every wait of the program on it.
//
// The clock is virtual in a headless session (it moves only when the program waits, and jumps over
// stretches in which nothing can happen, so a session of minutes runs in a moment) or real. On it
// the scheduler keeps the key script's moments, the pace of the program's polls, and the notion of
// an idle program: one that only polls (tests for a key, reads the port) and gets the same answers,
// while doing nothing else. What counts as doing something else is busy(): drawing, writing to the
// console, a file, the port, the speaker, a delay, a key taken.
//
// The port device's servicing moments are kept on either clock: on the virtual one the clock stops
// at each on its way, as at the script's moments.
//
// An idle program on the virtual clock has the clock jump to the next moment at which something can
// change (the script's next moment, the port device's next change); when nothing can, and the
// script is used up, the session ends. On the real clock an idle program sleeps until then instead
// of spinning.
//
// Every wait goes the same way: it asks for its next due moment (next_due: the wait's own end, the
// script's next moment or its end, the device's next servicing moment, the next present, the next
// moment the window's picture or title may change by itself) and waits until then through
// World::wait_until, then services the world (the script's moments that came, the window's events,
// presenting at most 60 times a second). With nothing due the wait lasts until something ends it:
// the window's events, the serial line, a signal. There is no tick.
//
// The scheduler knows the rest of the machine only through World.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/parts/events.h"
#include "platform/parts/script.h"

namespace pc {

// What the program polls: the key test, and the printer port's three registers (or another port).
enum class Poll { key, data, status, control, other };
// The kind of poll of a read at `port`.
Poll port_poll(int port);

class Scheduler {
public:
    // The rest of the machine, as the scheduler drives it.
    class World {
    public:
        virtual ~World() = default;
        // A moment of the key script has come.
        virtual void fire(const ScriptEvent& event) = 0;
        // The next moment at which the port device may read otherwise than now, when it can tell,
        // and whether it changes by itself (real hardware), so that no moment can be foreseen.
        virtual std::optional<std::uint64_t> device_next_change(std::uint64_t now_us, bool& by_itself) = 0;
        // Whether a wait that watches the port device can block until it has something new (a
        // serial line); otherwise a device that changes by itself has to be polled.
        virtual bool device_wakes_waits() const = 0;
        // The next moment at which the port device must be serviced, if any, and its service.
        virtual std::optional<std::uint64_t> device_next_service(std::uint64_t now_us) const = 0;
        virtual void service_device(std::uint64_t now_us) = 0;
        // The program only polls and nothing can change any more on the virtual clock: the world
        // may give it something instead (the dry run's key). True when it did.
        virtual bool stalled(std::uint64_t /*now_us*/) { return false; }
        // Ends the run because the script is used up and the program waits for what cannot come.
        [[noreturn]] virtual void script_end() = 0;
        // Ends the run when a signal or the window asked for it; returns otherwise.
        virtual void check_stop() = 0;
        // Called first whenever the world is serviced, before the device's duties: `lost_ns` is how
        // long the program was held past what was due, when that was more than STALL_US (it was
        // stopped, the machine froze), else 0 (see lost_now). The world does not carry on as if
        // nothing had happened.
        virtual void check_alive(std::uint64_t /*lost_ns*/) {}
        // The host's clock that goes on while the machine sleeps (suspended to memory), which the
        // stall is measured on; the monotonic clock unless the world has a better one.
        virtual std::uint64_t awake_ns() const { return monotonic_ns(); }
        // The train may be running: a program held now leaves it unwatched, so no wait lasts
        // longer than STALL_LOOK_US without a look at whether it was held.
        virtual bool train_may_run() const { return false; }

        // A window that someone looks at: its events are taken and its picture presented.
        virtual bool window() const = 0;
        // The window's events; true when they brought the program something (a key, a close).
        virtual bool take_events() = 0;
        // Grows whenever what the window would show may have changed.
        virtual std::uint64_t picture_generation() const = 0;
        virtual void present() = 0;
        // The train's state for the window's title, looked at as often as the window is presented.
        virtual void update_status(std::uint64_t now_us) = 0;
        // The next moment at which what the window shows may change by itself (the monitor's train
        // on its way, the title's time to go), `now_us` for all the time; nothing when it cannot.
        virtual std::optional<std::uint64_t> next_look_us(std::uint64_t /*now_us*/) { return std::nullopt; }

        // The host's monotonic clock, and a wait until a moment of it. The window's events end it
        // early, and so does the port device when `watch_device` is set and it wakes waits, or,
        // without it, when it has something to be serviced for (true is returned when the device
        // alone ended it); a signal may end it early too.
        virtual std::uint64_t monotonic_ns() const = 0;
        virtual bool wait_until(std::uint64_t monotonic_ns, bool watch_device) = 0;
    };

    struct Config {
        bool virtual_clock = true;
        // When the script is used up and the program waits for a key, the run ends (headless).
        bool end_at_script_end = true;
        Script script;
    };

    // What a poll costs on the virtual clock.
    static constexpr std::uint64_t POLL_COST_US = 1;
    // After this many polls that changed nothing, the virtual clock jumps to the next moment that
    // can change something.
    static constexpr int IDLE_POLLS_BEFORE_JUMP = 32;
    // On the real clock a poll loop whose answers still change is paced to one pass per this many
    // microseconds; once idle it blocks until its next due moment.
    static constexpr std::uint64_t POLL_PACE_US = 200;
    // A device that changes by itself and cannot wake a wait (a printer port) is read this often,
    // on a grid of absolute moments: a train at 0.5 m/s covers half a millimetre meanwhile.
    static constexpr std::uint64_t DEVICE_POLL_US = 1000;
    // The window's events and the script's moments are looked at this often while polling.
    static constexpr std::uint64_t SERVICE_US = 1000;
    // A wait's end that never comes: the wait lasts until something ends it early (the window's
    // events, the serial line, a signal's wake).
    static constexpr std::uint64_t NEVER_US = UINT64_MAX;
    static constexpr std::uint64_t PRESENT_US = 16667;  // 60 times a second
    // With the script used up, a program that keeps testing for a key while nothing has reached the
    // outside world for this long (no port write, sound, file, key or screen change) and, when it
    // reads the port between its key tests, the device cannot change either, is waiting for a key
    // that will never come. A countdown, which ticks every second, goes on.
    static constexpr std::uint64_t QUIET_END_US = 3000000;
    // The serial bridge stops a running train when it has heard nothing for a second (its
    // watchdog): a program held that much past what was due, on the real clock, (stopped, a frozen
    // machine) no longer knows what the train did meanwhile.
    static constexpr std::uint64_t STALL_US = 1000000;
    // While the train may run, a wait with nothing due wakes this often all the same: a wait that
    // ends far past its moment is how a stand-still is found out (a process stopped from outside
    // cannot tell), and a wait of no moment could last any time. What it was held for is known to
    // within this much.
    static constexpr std::uint64_t STALL_LOOK_US = 100000;

    Scheduler(Config config, World& world);

    bool virtual_clock() const { return config_.virtual_clock; }
    // Another clock before anything has waited (the window that replaces the headless backend).
    void set_virtual_clock(bool on) { config_.virtual_clock = on; }
    // Microseconds since the machine started.
    std::uint64_t now_us() const;

    // The program is doing something besides polling: it is not idle.
    void busy() { idle_ = false; }
    // Something reached the outside world (a traced event) now; returns the moment.
    std::uint64_t outside_event();
    // An event the machine emitted: one that reached the outside world ends the quiet.
    void seen(const Event& event);

    // --- the waits
    // delay(): the clock moves on by `ms`; on the real clock the window is served meanwhile.
    void delay(unsigned ms);
    // The type-ahead is empty and the program waits for a key: lets time pass until something can
    // bring one (the script's next moment; on the real clock a slice of waiting).
    void await_key();
    // A poll begins: it costs its time on the virtual clock and is paced on the real one.
    void poll_begins(Poll kind);
    // The poll's answer: the idle detection looks at it. A key test that finds no key, with the
    // script used up and the program long quiet, ends the run.
    void poll_answered(Poll kind, int answer);

    // --- the seam of every wait
    // The moment a wait that would end at `until_us` (NEVER_US: none) should next wake: its own
    // end, the script's next moment (or its end), the device's next servicing moment, the next
    // present of a changed picture or the next look at one that may change by itself.
    std::uint64_t next_due(std::uint64_t until_us) const;
    // The script's moments that came (real clock), the device's duties, the window's events and
    // presenting. `window_now` false leaves the window's part for the program's next wait.
    void service(bool window_now = true);
    // How long the program has been held past what was due, when that is more than STALL_US, else
    // 0: a wait that ended that long after its moment (on the clock that goes on while the machine
    // sleeps), or the device's duty (the bridge's repeat) overdue by that much. While the train may
    // run every wait has a moment (STALL_LOOK_US away at most); otherwise a wait with nothing due
    // (a menu waiting for a key) can last any time: it is never late.
    std::uint64_t lost_now() const;
    // On the real clock, how long since the world was last serviced (on the clock that goes on while
    // the machine sleeps), when that is more than STALL_US, else 0. Between two services the program
    // is at work for a moment: a process found stopped and continued (SIGCONT) there, outside any
    // wait, was held for about this long.
    std::uint64_t unserviced_ns() const;
    // The program goes on after a stand-still that has been dealt with (suspended and continued, a
    // stop told): what it was late by is forgotten.
    void restart_stall_clock() {
        late_ns_ = 0;
        serviced_awake_ns_ = world_.awake_ns();
    }
    // What the window would show now is shown at once, whatever the pace of presenting (the
    // process is about to stop, and the picture is what stays on the screen meanwhile).
    void show_now();
    // The program is at work without waiting (reading a long file): on the real clock the world
    // is serviced as a wait would service it, once every SERVICE_US at most, so that the device's
    // duties, the window's events (a close, keys in their order) and the script's moments are not
    // held up by the work. Cheap enough to be called for every character read: the clock is looked
    // at once every KEEP_UP_STRIDE calls.
    void keep_up() {
        if (!config_.virtual_clock && ++keep_up_calls_ % KEEP_UP_STRIDE == 0) keep_up_now();
    }

    bool script_used_up() const;

private:
    std::uint64_t real_us() const;
    void keep_up_now();
    bool wait_until(std::uint64_t t_us, bool watch_device = false);
    void wait_slice(std::uint64_t until_us);
    void advance_to(std::uint64_t t_us);  // virtual clock: the script's and the device's moments up to t
    std::optional<std::uint64_t> next_possible_change(std::uint64_t now_us, bool& by_itself);
    void pace_poll(Poll kind);
    void jump_or_end();
    bool device_may_change();

    Config config_;
    World& world_;
    std::size_t next_event_ = 0;
    std::uint64_t virtual_us_ = 0;
    std::uint64_t start_ns_ = 0;

    // The idle detection: the program has only polled since `idle_` was set, with these answers.
    bool idle_ = false;
    std::array<int, 5> last_answer_{};
    std::array<bool, 5> answered_{};
    int idle_polls_ = 0;
    bool device_read_since_key_test_ = false;
    std::uint64_t last_outside_us_ = 0;  // the last traced event

    // The pace of polls and services on the real clock.
    unsigned polled_mask_ = 0;
    std::uint64_t last_pace_us_ = 0;
    std::uint64_t device_poll_due_us_ = 0;  // the grid of a device that must be polled
    std::uint64_t last_service_us_ = 0;
    // The window's part of a service that the device's news went before: done before the
    // program's next wait.
    bool window_pending_ = false;
    void service_window(std::uint64_t now);
    std::uint64_t late_ns_ = 0;            // the longest a wait overran its moment since the last service
    std::uint64_t serviced_awake_ns_ = 0;  // the last service, on the world's awake clock
    std::uint64_t last_present_us_ = 0;
    // keep_up(): how often it looks at the clock (a character read costs some ten nanoseconds).
    static constexpr unsigned KEEP_UP_STRIDE = 256;
    unsigned keep_up_calls_ = 0;
    std::uint64_t last_look_us_ = 0;  // the last service at which a present was due
    std::uint64_t presented_generation_ = 0;
};

}  // namespace pc
