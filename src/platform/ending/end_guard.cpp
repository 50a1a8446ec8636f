// The guard of the program's end: a thread that sleeps on a semaphore until a stop is asked for,
// then on the clock until the moment to cut the display's connections and the moment to end the
// process itself. Everything a signal handler calls here is async-signal-safe: atomics that are
// free of locks, clock_gettime and sem_post.
#include "platform/ending/end_guard.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/ending/signals.h"

namespace pc {
namespace {

constexpr int NO_STATUS = -1;
constexpr int CONNECTIONS = 4;

sem_t g_asked;
std::atomic<bool> g_started{false};
std::atomic<bool> g_requested{false};
std::atomic<std::int64_t> g_requested_ns{0};
std::atomic<int> g_requested_status{NO_STATUS};
std::atomic<int> g_decided_status{NO_STATUS};
std::atomic<bool> g_completed{false};
std::atomic<bool> g_closing_files{false};
std::atomic<int> g_connections[CONNECTIONS] = {-1, -1, -1, -1};

static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "a signal handler uses these");

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleep_until(std::int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

void* guard(void*) {
    while (sem_wait(&g_asked) != 0) {
    }
    const std::int64_t asked = g_requested_ns.load();
    sleep_until(asked + CUT_MS * 1000000LL);
    if (g_completed.load()) return nullptr;
    // Whatever the program's thread waits for from the display, it has its answer now: the
    // connection is gone, and Xlib's handler for a lost connection ends the run in order.
    for (auto& connection : g_connections) {
        const int fd = connection.load();
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    sleep_until(asked + END_BOUND_MS * 1000000LL);
    if (g_completed.load()) return nullptr;
    int status = g_decided_status.load();
    if (status == NO_STATUS && g_closing_files.load()) {
        // The train is stopped; what is left is the files, on a slow disk. They are finished before
        // the end, and the program's thread then has the bound again for the rest.
        stop_device_from_signal();
        while ((status = g_decided_status.load()) == NO_STATUS) sleep_until(now_ns() + 1000000LL);
        sleep_until(now_ns() + END_BOUND_MS * 1000000LL);
        if (g_completed.load()) return nullptr;
        status = g_decided_status.load();
    }
    if (status == NO_STATUS) {
        // The program's thread is held up before its own all-stop: the train is stopped from here.
        stop_device_from_signal();
        status = g_requested_status.load();
        static const char said[] =
            "velkor: the program did not end in time; the all-stop was sent to the port\n";
        [[maybe_unused]] const ssize_t written = write(2, said, sizeof said - 1);
    }
    _exit(status);
}

}  // namespace

void start_end_guard() {
    if (g_started.exchange(true)) return;
    sem_init(&g_asked, 0, 0);
    // The guard takes no signal: they go to the program's thread, whose waits they end.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, guard, nullptr) == 0) {
        pthread_setname_np(thread, "velkor-end");
        pthread_detach(thread);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void end_requested(int status) noexcept {
    if (g_requested.exchange(true)) return;
    g_requested_status.store(status);
    g_requested_ns.store(now_ns());
    if (g_started.load()) sem_post(&g_asked);
}

void end_decided(int status) noexcept {
    g_decided_status.store(status);
    end_requested(status);
}

void end_closing_files() noexcept {
    g_closing_files.store(true);
}

int decided_status() noexcept {
    return g_decided_status.load();
}

void end_completed() noexcept {
    g_completed.store(true);
}

void guard_connection(int descriptor) noexcept {
    for (auto& connection : g_connections) {
        int free = -1;
        if (connection.load() == descriptor) return;
        if (connection.compare_exchange_strong(free, descriptor)) return;
    }
}

[[noreturn]] void end_process_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace pc
