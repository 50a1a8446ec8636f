// Someone who follows the machine as the program works it: the monitor beside the window, the dry
// run of a timetable, the exhibition, the service manager's notifier. A watch is told, as events,
// what reaches the port and the trace, and how the program reads its files and draws its texts; it never
// changes what the program sees, except that a dry run may press a key where the program would otherwise wait
// for ever.
#pragma once

#include <cstdint>

#include "platform/parts/events.h"

namespace pc {

class Watch {
public:
    virtual ~Watch() = default;

    // Every event the machine emits (events.h), in order: what the trace writes a line for, and
    // the few it tells the watches alone (a file's reads and moves, the texts drawn, the port
    // device's failure). Each happening comes once, as one event.
    virtual void event(const Event& /*event*/) {}

    // Besides the events, the machine asks one question of its watches and shows them its own
    // thread's life.
    // The program waits and nothing can change any more on the virtual clock: the run would end
    // here. A key code to press instead, or -1.
    virtual int stalled(std::uint64_t /*now_us*/) { return -1; }
    // On the real clock, the machine services the outside world: in every wait of the program, at
    // least every 100 ms while the program runs as it should.
    virtual void serviced(std::uint64_t /*now_us*/) {}
    // On the real clock, the machine's thread blocks until `until_ns` on the host's monotonic clock
    // (UINT64_MAX: until something wakes it), and it woke: meanwhile it waits as it should, however
    // long that takes, rather than hangs. Called on the machine's thread.
    virtual void waits(std::uint64_t /*until_ns*/) {}
    virtual void woke() {}
};

}  // namespace pc
