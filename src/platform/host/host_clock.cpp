// The host's monotonic clock, a sleep until a moment of it, and the wake: an eventfd that a
// signal's handler writes to and every sleep watches.
#include "platform/host/host_clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

namespace pc {

namespace {

// Holds -1 until prepare_wake() stores the eventfd here. It is atomic because wake_waits() loads
// it inside a signal handler.
std::atomic<int> g_wake{-1};

}  // namespace

std::uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t boot_ns() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

void wake_on_time() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

PollTimeout::PollTimeout(std::uint64_t ns) {
    if (ns == NEVER_NS) {
        never_ = true;
        return;
    }
    const std::uint64_t now = monotonic_ns();
    // The difference is unsigned, so a past moment must become 0 here or it would wrap to a huge
    // wait. 2500000000 ns left gives 2 s and 500000000 ns.
    const std::uint64_t left = ns > now ? ns - now : 0;
    left_.tv_sec = static_cast<time_t>(left / 1000000000ULL);
    left_.tv_nsec = static_cast<long>(left % 1000000000ULL);
}

void sleep_until_ns(std::uint64_t ns) {
    wait_readable_until(-1, ns);
}

bool wait_readable_until(int descriptor, std::uint64_t ns) {
    // A moment already reached returns false without looking at the descriptor, and a pending wake
    // stays for the next wait.
    if (ns != NEVER_NS && ns <= monotonic_ns()) return false;
    const int wake = wake_descriptor();
    // ppoll skips negative descriptors, so -1 works both for a plain sleep and for a wake not yet
    // prepared.
    pollfd watched[2] = {{descriptor, POLLIN, 0}, {wake, POLLIN, 0}};
    // An interrupting signal ends the wait early too; the caller looks at it.
    const PollTimeout timeout(ns);
    if (ppoll(watched, 2, timeout.get(), nullptr) <= 0) return false;
    // The wake goes first: if both are readable the answer is false, and the descriptor's data
    // stays unread for a later call.
    if ((watched[1].revents & POLLIN) != 0) {
        take_wake();
        return false;
    }
    return (watched[0].revents & POLLIN) != 0;
}

void prepare_wake() {
    if (g_wake.load() >= 0) return;
    // Non-blocking, so take_wake() returns at once when no wake is pending.
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int none = -1;
    // If another call stored its descriptor first, this one closes its own and that one stays.
    if (fd >= 0 && !g_wake.compare_exchange_strong(none, fd)) close(fd);
}

void wake_waits() noexcept {
    const int fd = g_wake.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    // The count stays readable until it is read, so a wake sent before the sleep begins still ends
    // it.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

int wake_descriptor() {
    return g_wake.load();
}

void take_wake() {
    const int fd = g_wake.load();
    // One read takes the whole count and resets it to zero, so several wakes before it end one
    // wait, not several.
    std::uint64_t count = 0;
    if (fd >= 0) [[maybe_unused]]
        const ssize_t taken = read(fd, &count, sizeof count);
}

}  // namespace pc
