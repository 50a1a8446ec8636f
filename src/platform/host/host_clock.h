// The host's monotonic clock, a sleep until a moment of it, and the wake that ends every sleep at
// once (a signal's handler uses it, so that the program's thread sees the signal however long its
// sleep was to be).
#pragma once

#include <time.h>

#include <cstdint>

namespace pc {

// A moment that never comes: a wait until it lasts until something ends it early.
inline constexpr std::uint64_t NEVER_NS = UINT64_MAX;

std::uint64_t monotonic_ns();
// The clock that goes on while the machine sleeps (suspended to memory) as well.
std::uint64_t boot_ns();
// Lets the calling thread's timed waits end on their moment, not up to 50 µs later: the kernel
// otherwise gathers a sleeper's wake-up with others within its timer slack.
void wake_on_time();
// Sleeps until the clock reads `ns`; a signal or a wake ends the sleep early.
void sleep_until_ns(std::uint64_t ns);
// The same, ending early too when `descriptor` has something to read (with -1: a plain sleep);
// true when that is why it ended.
bool wait_readable_until(int descriptor, std::uint64_t ns);

// Makes the wake ready; before any signal handler may call wake_waits().
void prepare_wake();
// Ends the sleep going on now, or else the next one, at once: async-signal-safe.
void wake_waits() noexcept;
// The descriptor that a wake makes readable, for a wait that watches descriptors of its own
// (-1 before prepare_wake()); and the wake taken, once a wait has ended by it.
int wake_descriptor();
void take_wake();

// ppoll's timeout for a wait until `ns`: what is left of it from now, or none at all for NEVER_NS.
class PollTimeout {
public:
    explicit PollTimeout(std::uint64_t ns);
    const timespec* get() const { return never_ ? nullptr : &left_; }

private:
    bool never_ = false;
    timespec left_{};
};

}  // namespace pc
