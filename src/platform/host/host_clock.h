// The host's monotonic clock, and a sleep until a moment of it.
#pragma once

#include <cstdint>

namespace pc {

std::uint64_t monotonic_ns();
// Lets the calling thread's timed waits end on their moment, not up to 50 µs later: the kernel
// otherwise gathers a sleeper's wake-up with others within its timer slack.
void wake_on_time();
// Sleeps until the clock reads `ns`; a signal that arrives meanwhile ends the sleep early.
void sleep_until_ns(std::uint64_t ns);
// The same, ending early too when `descriptor` has something to read (with -1: a plain sleep);
// true when that is why it ended.
bool wait_readable_until(int descriptor, std::uint64_t ns);

}  // namespace pc
