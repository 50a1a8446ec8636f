// The host's monotonic clock, and a sleep until a moment of it.
#include "platform/host/host_clock.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

namespace pc {

std::uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

void wake_on_time() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void sleep_until_ns(std::uint64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000ULL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ULL);
    // An interrupting signal ends the sleep early; the caller looks at it.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

bool wait_readable_until(int descriptor, std::uint64_t ns) {
    if (descriptor < 0) {
        sleep_until_ns(ns);
        return false;
    }
    const std::uint64_t now = monotonic_ns();
    if (ns <= now) return false;
    const std::uint64_t left = ns - now;
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(left / 1000000000ULL);
    timeout.tv_nsec = static_cast<long>(left % 1000000000ULL);
    pollfd line{descriptor, POLLIN, 0};
    return ppoll(&line, 1, &timeout, nullptr) > 0 && (line.revents & POLLIN) != 0;
}

}  // namespace pc
