// The sd_notify datagrams, sent on a Unix datagram socket of our own.
#include "platform/watch/service_notify.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_clock.h"

namespace pc {

namespace {

bool read_number(const char* text, std::uint64_t& value) {
    if (text == nullptr || *text == '\0') return false;
    const char* end = text + std::strlen(text);
    const auto [stop, problem] = std::from_chars(text, end, value);
    return problem == std::errc() && stop == end;
}

}  // namespace

std::unique_ptr<ServiceNotifier> ServiceNotifier::from_environment() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || (socket[0] != '/' && socket[0] != '@')) return nullptr;
    std::uint64_t watchdog_us = 0;
    std::uint64_t pid = 0;
    if (!read_number(std::getenv("WATCHDOG_USEC"), watchdog_us)) watchdog_us = 0;
    // A watchdog meant for another process (the program started by a script the unit runs).
    if (read_number(std::getenv("WATCHDOG_PID"), pid) && pid != static_cast<std::uint64_t>(getpid()))
        watchdog_us = 0;
    return std::make_unique<ServiceNotifier>(socket, watchdog_us);
}

ServiceNotifier::ServiceNotifier(std::string socket_path, std::uint64_t watchdog_us)
    : socket_path_(std::move(socket_path)),
      fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      watchdog_ns_(watchdog_us * 1000) {
    if (watchdog_ns_ == 0 || fd_ < 0) return;
    // The program starting up is alive; its start's own bound is systemd's start timeout.
    life_ns_ = monotonic_ns();
    // The feeder takes no signal: they go to the program's thread, whose waits they end.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    feeder_ = std::thread([this] { feed(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_setname_np(feeder_.native_handle(), "velkor-watchdog");
}

ServiceNotifier::~ServiceNotifier() {
    if (feeder_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        told_.notify_all();
        feeder_.join();
    }
    if (fd_ >= 0) ::close(fd_);
}

void ServiceNotifier::feed() {
    // On a grid of its own, half the watchdog's time apart: a ping that comes late by a loaded
    // machine's moment still comes well within the time.
    const auto every = std::chrono::nanoseconds(watchdog_ns_ / 2);
    auto next = std::chrono::steady_clock::now() + every;
    std::unique_lock<std::mutex> hold(lock_);
    while (!told_.wait_until(hold, next, [this] { return ending_; })) {
        if (alive(monotonic_ns())) send("WATCHDOG=1");
        next += every;
        const auto now = std::chrono::steady_clock::now();
        if (next <= now) next = now + every;
    }
}

bool ServiceNotifier::alive(std::uint64_t now_ns) const {
    // Blocked in a wait that has not overrun its end by the watchdog's time, or until something
    // wakes it (a key, the serial line, a signal): the program waits as it should.
    const std::uint64_t until = waits_until_ns_.load();
    if (until == UINT64_MAX || (until != 0 && now_ns <= until + watchdog_ns_)) return true;
    // Otherwise it must have serviced the world within the watchdog's time.
    return now_ns <= life_ns_.load() + watchdog_ns_;
}

void ServiceNotifier::serviced(std::uint64_t) {
    if (watchdog_ns_ != 0) life_ns_ = monotonic_ns();
}

void ServiceNotifier::waits(std::uint64_t until_ns) {
    if (watchdog_ns_ != 0) waits_until_ns_ = until_ns == 0 ? 1 : until_ns;
}

void ServiceNotifier::woke() {
    if (watchdog_ns_ == 0) return;
    waits_until_ns_ = 0;
    life_ns_ = monotonic_ns();
}

void ServiceNotifier::send(const std::string& message) {
    if (fd_ < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path_.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
    // An abstract socket's name begins with a zero byte in place of the '@'.
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path_.size());
    // systemd's status of the service is all that a lost datagram costs: nothing to report.
    [[maybe_unused]] const ssize_t sent = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
                                                   reinterpret_cast<const sockaddr*>(&address), length);
}

}  // namespace pc
