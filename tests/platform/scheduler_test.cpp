// The scheduler on its own, against a stand-in for the rest of the machine with a clock of its own:
// the script's moments on the virtual clock, the idle detection and its jumps, the end of a session
// that waits for nothing, and on the real clock the due moments that every wait wakes at.
#include "platform/parts/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using pc::Poll;
using pc::Scheduler;

struct ScriptEnded {};

constexpr std::uint64_t START_NS = 7'000'000'000;

// The rest of the machine: records what the scheduler asks of it; its monotonic clock moves only
// when the scheduler waits.
class World final : public Scheduler::World {
public:
    std::vector<std::string> fired;       // "<line>@<µs>"
    std::vector<std::uint64_t> waits_us;  // each wait's end, in µs since the start
    std::vector<bool> watched;            // ... and whether it watched the device
    std::optional<std::uint64_t> device_change;
    bool device_by_itself = false;
    bool device_wakes = false;
    std::uint64_t line_brings_us = 0;  // a watched device ends every wait this soon (0: never)
    std::optional<std::uint64_t> device_service;
    int device_services = 0;
    // A device with duties at moments of its own: each serviced moment gives way to the next.
    std::vector<std::uint64_t> device_duties;
    std::vector<std::string> duties_done;  // "<moment>@<µs>"
    bool has_window = false;
    std::uint64_t generation = 1;
    // The next moment the picture may change by itself (`look_all_the_time`: always now).
    std::optional<std::uint64_t> look_us;
    bool look_all_the_time = false;
    std::vector<std::uint64_t> presents_us;
    int status_updates = 0;
    std::uint64_t clock_ns = START_NS;
    const Scheduler* scheduler = nullptr;

    void fire(const pc::ScriptEvent& event) override {
        fired.push_back(std::to_string(event.line) + "@" + std::to_string(scheduler->now_us()));
    }
    std::optional<std::uint64_t> device_next_change(std::uint64_t, bool& by_itself) override {
        by_itself = device_by_itself;
        return device_change;
    }
    bool device_wakes_waits() const override { return device_wakes; }
    std::optional<std::uint64_t> device_next_service(std::uint64_t) const override {
        if (!device_duties.empty()) return device_duties.front();
        return device_service;
    }
    void service_device(std::uint64_t now) override {
        device_services++;
        if (!device_duties.empty() && device_duties.front() <= now) {
            duties_done.push_back(std::to_string(device_duties.front()) + "@" + std::to_string(now));
            device_duties.erase(device_duties.begin());
        }
    }
    [[noreturn]] void script_end() override { throw ScriptEnded{}; }
    void check_stop() override {}
    bool window() const override { return has_window; }
    bool take_events() override { return false; }
    std::uint64_t picture_generation() const override { return generation; }
    void present() override { presents_us.push_back(scheduler->now_us()); }
    void update_status(std::uint64_t) override { status_updates++; }
    std::optional<std::uint64_t> next_look_us(std::uint64_t now) override {
        return look_all_the_time ? std::optional<std::uint64_t>(now) : look_us;
    }
    std::vector<std::uint64_t> lost_us;  // each stall told, in µs
    void check_alive(std::uint64_t lost_ns) override {
        if (lost_ns > 0) lost_us.push_back(lost_ns / 1000);
        if (lost_ns > 0 && device_services > 0) duties_done.push_back("stall before a duty");
    }
    std::uint64_t monotonic_ns() const override { return clock_ns; }
    bool wait_until(std::uint64_t ns, bool watch_device) override {
        const bool never = ns == UINT64_MAX;
        waits_us.push_back(never ? Scheduler::NEVER_US : (ns - START_NS) / 1000);
        watched.push_back(watch_device);
        if (watch_device && line_brings_us > 0) {
            // The line has something this long after the wait began.
            clock_ns += line_brings_us * 1000;
            return true;
        }
        if (never) {
            // A wait for nothing that is due lasts until something ends it: here a second later.
            clock_ns += 1000000000 + std::exchange(held_us, 0) * 1000;
            return false;
        }
        if (ns > clock_ns) clock_ns = ns;
        clock_ns += std::exchange(held_us, 0) * 1000;
        return false;
    }
    // The next wait ends this much after its moment (the process stopped, the machine frozen).
    std::uint64_t held_us = 0;
    void pass_us(std::uint64_t us) { clock_ns += us * 1000; }
};

// A scheduler over a script given as text, on the virtual clock unless told otherwise.
struct Fixture {
    World world;
    Scheduler scheduler;
    explicit Fixture(const std::string& script, bool virtual_clock = true, bool end_at_script_end = true)
        : scheduler(config(script, virtual_clock, end_at_script_end), world) {
        world.scheduler = &scheduler;
    }
    static Scheduler::Config config(const std::string& text, bool virtual_clock, bool end_at_script_end) {
        Scheduler::Config c;
        std::string error;
        if (!pc::parse_script(text, c.script, error)) throw std::invalid_argument(error);
        c.virtual_clock = virtual_clock;
        c.end_at_script_end = end_at_script_end;
        return c;
    }
    // One poll of `kind` answered with `answer`.
    void poll(Poll kind, int answer) {
        scheduler.poll_begins(kind);
        scheduler.poll_answered(kind, answer);
    }
};

// --- the virtual clock --------------------------------------------------------------------------

TEST(SchedulerVirtualClock, DelaysFireTheScriptsMomentsAtTheirMomentsInOrder) {
    Fixture f{"wait 100\nkey a\nwait 50\nkey b c\nwait 1000\n"};
    f.scheduler.delay(120);
    EXPECT_EQ(f.world.fired, (std::vector<std::string>{"2@100000"}));
    EXPECT_EQ(f.scheduler.now_us(), 120000u);
    f.scheduler.delay(30);
    EXPECT_EQ(f.world.fired, (std::vector<std::string>{"2@100000", "4@150000", "4@150000"}))
        << "a moment that falls on the delay's end comes with it";
    EXPECT_FALSE(f.scheduler.script_used_up()) << "its last wait is still running";
    f.scheduler.delay(1000);
    EXPECT_TRUE(f.scheduler.script_used_up());
    EXPECT_TRUE(f.world.waits_us.empty()) << "the virtual clock never sleeps";
}

TEST(SchedulerVirtualClock, TheDevicesDutiesComeAtTheirMomentsAmongTheScriptsInEveryWait) {
    Fixture f{"wait 100\nkey a\nwait 400\nkey b\n"};
    f.world.device_duties = {50000, 100000, 250000, 700000};
    f.scheduler.delay(120);
    EXPECT_EQ(f.world.duties_done, (std::vector<std::string>{"50000@50000", "100000@100000"}));
    EXPECT_EQ(f.world.fired, (std::vector<std::string>{"2@100000"}))
        << "a duty at a key's moment comes first";
    f.scheduler.await_key();
    EXPECT_EQ(f.world.duties_done.back(), "250000@250000");
    EXPECT_EQ(f.world.fired.back(), "4@500000");
    f.poll(Poll::status, 0);
    EXPECT_EQ(f.world.duties_done.size(), 3u);
    f.scheduler.delay(300);
    EXPECT_EQ(f.world.duties_done.back(), "700000@700000");
    f.world.device_service = 720000;  // a device whose service does not move its moment on
    const std::uint64_t before = f.scheduler.now_us();
    f.scheduler.delay(100);
    EXPECT_EQ(f.scheduler.now_us(), before + 100000) << "it holds up no wait";
}

TEST(SchedulerVirtualClock, AWaitForAKeyGoesToTheNextMomentThenTheScriptsEndThenEndsTheRun) {
    Fixture f{"wait 300\nkey a\nwait 200\n"};
    f.scheduler.await_key();
    EXPECT_EQ(f.scheduler.now_us(), 300000u);
    EXPECT_EQ(f.world.fired, (std::vector<std::string>{"2@300000"}));
    f.scheduler.await_key();
    EXPECT_EQ(f.scheduler.now_us(), 500000u);
    EXPECT_THROW(f.scheduler.await_key(), ScriptEnded);
}

// After 32 polls that changed nothing the clock jumps to the soonest moment that can change
// something; every poll before costs a microsecond.
TEST(SchedulerVirtualClock, IdlePollsJumpToTheSoonestPossibleChange) {
    struct Case {
        const char* what;
        const char* script;
        std::optional<std::uint64_t> device_change;
        bool device_by_itself;
        std::uint64_t lands_at;
    };
    const Case cases[] = {
        {"the script's next moment", "wait 500\nkey a\n", std::nullopt, false, 500000},
        {"the script's end", "wait 800\n", std::nullopt, false, 800000},
        {"the device's change, sooner than the script", "wait 500\nkey a\n", 200000, false, 200000},
        {"the script, sooner than the device", "wait 100\nkey a\n", 200000, false, 100000},
        {"a device that changes by itself: no jump", "wait 500\nkey a\n", std::nullopt, true, 33},
    };
    for (const Case& c : cases) {
        Fixture f{c.script};
        f.world.device_change = c.device_change;
        f.world.device_by_itself = c.device_by_itself;
        for (int i = 0; i < 32; i++) f.poll(Poll::status, 0);
        EXPECT_EQ(f.scheduler.now_us(), 32u) << c.what << ": not yet";
        f.poll(Poll::status, 0);
        EXPECT_EQ(f.scheduler.now_us(), c.lands_at) << c.what;
    }
}

TEST(SchedulerVirtualClock, APollLoopThatDoesSomethingOrSeesChangesIsNotIdle) {
    struct Case {
        const char* what;
        bool busy_between;
        bool answers_change;
    };
    const Case cases[] = {
        {"busy between the polls (a countdown drawing)", true, false},
        {"answers that change", false, true},
    };
    for (const Case& c : cases) {
        Fixture f{"wait 500\nkey a\n"};
        for (int i = 0; i < 200; i++) {
            if (c.busy_between) f.scheduler.busy();
            f.poll(Poll::key, c.answers_change ? i % 2 : 0);
        }
        EXPECT_EQ(f.scheduler.now_us(), 200u) << c.what;
    }
}

TEST(SchedulerVirtualClock, IdlePollsWithNothingLeftToChangeEndTheSessionOnlyWhenItEndsWithItsScript) {
    Fixture headless{"key a\n"};
    headless.scheduler.delay(1);
    EXPECT_THROW(for (int i = 0; i < 40; i++) headless.poll(Poll::status, 0), ScriptEnded);

    Fixture window{"key a\n", true, false};
    window.scheduler.delay(1);
    for (int i = 0; i < 40; i++) window.poll(Poll::status, 0);
    EXPECT_EQ(window.scheduler.now_us(), 1040u) << "a millisecond and 40 polls";
}

// With the script used up, a key test ends the run once nothing has reached the outside world
// for three seconds, unless the program reads the port between its key tests and the device can
// still change. Here the program is busy between its tests, so it is never idle.
TEST(SchedulerVirtualClock, AKeyTestAfterThreeQuietSecondsEndsTheRun) {
    struct Case {
        const char* what;
        bool reads_port;
        std::optional<std::uint64_t> device_change;
        bool ends;
    };
    const Case cases[] = {
        {"only key tests", false, std::nullopt, true},
        {"key tests while the device may still change, not read", false, 9000000, true},
        {"the port read between the key tests, the device can change", true, 9000000, false},
        {"the port read between the key tests, the device cannot change", true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        Fixture f{""};
        f.world.device_change = c.device_change;
        auto pass = [&] {
            f.scheduler.busy();
            f.scheduler.delay(100);
            if (c.reads_port) f.poll(Poll::status, 0);
            f.poll(Poll::key, 0);
        };
        f.scheduler.delay(500);
        EXPECT_EQ(f.scheduler.outside_event(), 500000u);
        for (int i = 0; i < 29; i++) ASSERT_NO_THROW(pass()) << c.what << " at " << f.scheduler.now_us();
        if (c.ends) {
            EXPECT_THROW(pass(), ScriptEnded) << c.what;
        } else {
            for (int i = 0; i < 50; i++) ASSERT_NO_THROW(pass()) << c.what;
        }
    }
}

// --- the real clock -------------------------------------------------------------------------------

TEST(SchedulerRealClock, EveryWaitWakesAtItsNextDueMoment) {
    struct Case {
        const char* what;
        const char* script;
        std::optional<std::uint64_t> device_service;
        bool picture_changed_since_shown_at_0;
        std::optional<std::uint64_t> look;  // the next moment the picture may change by itself
        std::uint64_t passed;               // before the wait begins
        std::uint64_t until;
        std::uint64_t due;
    };
    const Case cases[] = {
        {"the wait's own end", "", std::nullopt, false, std::nullopt, 0, 3000, 3000},
        {"however far it is, with nothing else due", "", std::nullopt, false, std::nullopt, 0, 500000,
         500000},
        {"none at all: as long as nothing ends it", "", std::nullopt, false, std::nullopt, 0,
         Scheduler::NEVER_US, Scheduler::NEVER_US},
        {"the script's next moment", "wait 2\nkey a\n", std::nullopt, false, std::nullopt, 0, 50000, 2000},
        {"the script's end, its keys used up", "wait 5\n", std::nullopt, false, std::nullopt, 1000, 50000,
         5000},
        {"a script's end gone by is due no more", "wait 5\n", std::nullopt, false, std::nullopt, 6000, 50000,
         56000},
        {"the device's servicing moment", "", 1500, false, std::nullopt, 0, 50000, 1500},
        {"a servicing moment past is now", "", 10, false, std::nullopt, 3000, 50000, 3000},
        {"the next present of a changed picture", "", std::nullopt, true, std::nullopt, 15000, 50000, 16668},
        {"an unchanged picture waits for nothing", "", std::nullopt, false, std::nullopt, 15000, 50000,
         65000},
        {"a change the picture makes by itself", "", std::nullopt, false, 40000, 15000, 50000, 40000},
        {"... looked at no sooner than the next present", "", std::nullopt, false, 1000, 15000, 50000, 16667},
    };
    for (const Case& c : cases) {
        Fixture f{c.script, false};
        f.world.device_service = c.device_service;
        f.world.has_window = true;
        f.scheduler.service();  // the first picture, shown at once
        if (c.picture_changed_since_shown_at_0) f.world.generation++;
        f.world.look_us = c.look;
        f.world.pass_us(c.passed);
        const std::uint64_t until = c.until == Scheduler::NEVER_US ? c.until : c.passed + c.until;
        EXPECT_EQ(f.scheduler.next_due(until), c.due) << c.what;
    }
}

// A picture that changes all the time by itself (the monitor's train on its way) is looked at 60
// times a second, whether or not each look finds a change; never more often.
TEST(SchedulerRealClock, WhatChangesAllTheTimeIsLookedAtSixtyTimesASecondAtMost) {
    Fixture f{"", false};
    f.world.has_window = true;
    f.world.look_all_the_time = true;
    f.scheduler.delay(1000);
    EXPECT_GE(f.world.waits_us.size(), 59u);
    EXPECT_LE(f.world.waits_us.size(), 61u);
    EXPECT_EQ(f.world.presents_us.size(), 1u) << "the picture never changed after the first present";
    EXPECT_EQ(f.world.status_updates, static_cast<int>(f.world.waits_us.size()));
}

TEST(SchedulerRealClock, ADelayWakesOnlyAtTheMomentsOnTheWayAndAtItsEnd) {
    Fixture f{"wait 6\nkey a\nwait 150\nkey b\n", false};
    f.scheduler.delay(400);
    EXPECT_EQ(f.world.waits_us, (std::vector<std::uint64_t>{6000, 156000, 400000}))
        << "the script's moments and the delay's end, and no wake between";
    EXPECT_EQ(f.world.fired, (std::vector<std::string>{"2@6000", "4@156000"}));
    EXPECT_EQ(f.world.device_services, 3) << "the device is serviced at every wake";
    EXPECT_EQ(std::count(f.world.watched.begin(), f.world.watched.end(), true), 0)
        << "a delay does not watch the device";
}

// The program held past what was due for longer than the serial bridge's watchdog (stopped, a
// frozen machine): a wait that ends that long after its moment, or the device's duty left that long.
// The next service says so first, before the device's duties, once. A wait with nothing due can
// last any time, a shorter hold is none, and the virtual clock has none.
TEST(SchedulerRealClock, AHoldPastTheBridgesWatchdogIsToldAtTheNextServiceFirst) {
    Fixture f{"", false, false};
    f.world.held_us = Scheduler::STALL_US - 100'000;
    f.scheduler.delay(50);
    EXPECT_TRUE(f.world.lost_us.empty());

    f.world.device_services = 0;
    f.world.held_us = 1'500'000;
    f.scheduler.delay(50);
    EXPECT_EQ(f.world.lost_us, std::vector<std::uint64_t>{1'500'000});
    EXPECT_GE(f.world.device_services, 1) << "the device was not served after the hold";
    EXPECT_TRUE(f.world.duties_done.empty()) << "the device was served before the hold was told";
    f.scheduler.service();
    EXPECT_EQ(f.world.lost_us.size(), 1u) << "told twice";

    // Nothing due: the wait lasts until a key, however long.
    f.world.held_us = 30'000'000;
    f.scheduler.await_key();
    EXPECT_EQ(f.world.lost_us.size(), 1u) << "a wait for nothing due was late";

    // The device's duty overdue, the program at work meanwhile.
    f.world.device_service = f.scheduler.now_us() + 50'000;
    f.world.pass_us(1'250'000);
    f.scheduler.service();
    EXPECT_EQ(f.world.lost_us.size(), 2u);
    if (f.world.lost_us.size() == 2) {
        EXPECT_EQ(f.world.lost_us[1], 1'200'000u);
    }

    Fixture v{"", true};
    v.world.device_service = 50'000;
    v.world.pass_us(3'000'000);
    v.scheduler.service();
    v.scheduler.delay(50);
    EXPECT_TRUE(v.world.lost_us.empty());
}

TEST(SchedulerRealClock, TheWindowIsPresentedOnChangeAtMostSixtyTimesASecond) {
    Fixture f{"", false};
    f.world.has_window = true;
    f.scheduler.service();
    f.world.generation = 2;
    f.world.pass_us(10000);
    f.scheduler.service();
    f.world.pass_us(7000);
    f.scheduler.service();
    f.world.pass_us(20000);
    f.scheduler.service();
    EXPECT_EQ(f.world.presents_us, (std::vector<std::uint64_t>{0, 17000})) << "unchanged at 37 ms";
    EXPECT_EQ(f.world.status_updates, 3) << "the title is looked at whenever a present is due";
}

// A loop of key tests and port reads that only polls is paced to one pass in 200 µs; once idle, it
// blocks until the next possible change, or with none as long as nothing ends the wait, window or
// not (the window's events and a signal end its waits early).
TEST(SchedulerRealClock, AnIdlePollLoopBlocksUntilTheNextPossibleChange) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> device_change;
        bool has_window;
    };
    const Case cases[] = {
        {"the device's change", 15000, false},
        {"no change to come: until something ends the wait", std::nullopt, false},
        {"with a window, as long", std::nullopt, true},
    };
    for (const Case& c : cases) {
        Fixture f{"", false, false};
        f.world.device_change = c.device_change;
        f.world.has_window = c.has_window;
        if (c.has_window) f.scheduler.service();  // the first picture, shown
        for (int i = 0; i < 60; i++) {
            f.poll(Poll::status, 0);
            f.poll(Poll::key, 0);
        }
        const std::vector<std::uint64_t>& waits = f.world.waits_us;
        ASSERT_FALSE(waits.empty());
        EXPECT_EQ(waits.front(), Scheduler::POLL_PACE_US) << c.what << ": paced before it is idle";
        if (c.device_change) {
            EXPECT_NE(std::find(waits.begin(), waits.end(), *c.device_change), waits.end()) << c.what;
        } else {
            const auto first = std::find(waits.begin(), waits.end(), Scheduler::NEVER_US);
            ASSERT_NE(first, waits.end()) << c.what;
            EXPECT_EQ(std::count(first, waits.end(), Scheduler::NEVER_US), waits.end() - first)
                << c.what << ": once idle, every pass blocks until something ends its wait";
        }
    }
}

// A sensor wait on a device that changes by itself: on a serial line it blocks on the line until
// its next due moment; a printer port is read on a grid of whole milliseconds however long each
// pass takes; a loop that tests only for keys leaves the device alone and blocks as any idle loop.
TEST(SchedulerRealClock, ADeviceThatChangesByItselfIsWatchedOrPolledOnAMillisecondGrid) {
    struct Case {
        const char* what;
        bool device_wakes;
        bool reads_port;
        std::vector<std::uint64_t> first_waits;
        bool watched;
    };
    const Case cases[] = {
        {"a serial line: blocks on it",
         true,
         true,
         {Scheduler::NEVER_US, Scheduler::NEVER_US, Scheduler::NEVER_US},
         true},
        {"a printer port: the grid", false, true, {1000, 2000, 3000, 4000}, false},
        {"only key tests: the device is no matter", false, false, {200, 400, 600}, false},
    };
    for (const Case& c : cases) {
        Fixture f{"", false, false};
        f.world.device_by_itself = true;
        f.world.device_wakes = c.device_wakes;
        for (int i = 0; i < 8; i++) {
            if (c.reads_port) f.poll(Poll::status, 0);
            f.poll(Poll::key, 0);
            f.world.pass_us(100);  // what each pass costs besides its wait
        }
        const std::vector<std::uint64_t>& waits = f.world.waits_us;
        ASSERT_GE(waits.size(), c.first_waits.size()) << c.what;
        EXPECT_EQ(std::vector<std::uint64_t>(waits.begin(),
                                             waits.begin() + static_cast<long>(c.first_waits.size())),
                  c.first_waits)
            << c.what;
        EXPECT_EQ(f.world.watched.front(), c.watched) << c.what;
    }
}

// A window's sensor wait on a serial line, whose news ends each watched wait `brings_us` into it.
void serial_line_in_a_window(Fixture& f, std::uint64_t brings_us) {
    f.world.device_by_itself = true;
    f.world.device_wakes = true;
    f.world.has_window = true;
    f.world.line_brings_us = brings_us;
}

// The serial line ends a sensor wait's wait when a byte comes: the program reads it straight away,
// and the window and the script are served once a millisecond while the bytes keep coming.
TEST(SchedulerRealClock, WhatTheLineBringsGoesToTheProgramBeforeTheWindowIsServed) {
    Fixture f{"", false, false};
    serial_line_in_a_window(f, 100);
    for (int i = 0; i < 31; i++) {
        f.poll(Poll::status, 0);
        f.poll(Poll::key, 0);
    }
    EXPECT_EQ(f.world.waits_us.size(), 30u);
    EXPECT_EQ(f.scheduler.now_us(), 3000u);
    EXPECT_EQ(f.world.device_services, 3) << "once a millisecond, not at each of the 30 wakes";
}

// When the line's news wakes a wait with a service due, the device's duty is done at once, and the
// window's part (the picture and the title, calls that wait for the X server) waits for the
// program's next wait: the program acts on an "arrived" first.
TEST(SchedulerRealClock, TheWindowIsServedAtTheProgramsNextWaitAfterTheLinesNews) {
    Fixture f{"", false, false};
    serial_line_in_a_window(f, 2000);
    f.world.generation = 2;  // a picture not yet shown
    f.poll(Poll::status, 0);
    f.poll(Poll::key, 0);
    f.poll(Poll::status, 0);  // its wait ends as the line brings something
    EXPECT_EQ(f.world.device_services, 1) << "the device's duty is done at once";
    EXPECT_TRUE(f.world.presents_us.empty()) << "the picture waits for the program's next wait";
    EXPECT_EQ(f.world.status_updates, 0) << "so does the title";
    const std::uint64_t noticed = f.scheduler.now_us();
    f.world.line_brings_us = 0;
    f.scheduler.delay(300);
    EXPECT_EQ(f.world.presents_us, (std::vector<std::uint64_t>{noticed})) << "shown as the delay begins";
    EXPECT_GE(f.world.status_updates, 1);
    EXPECT_EQ(f.scheduler.now_us(), noticed + 300000);
}

}  // namespace
