// The sd_notify datagrams, sent on a Unix datagram socket of our own.
#include "platform/watch/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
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
      feed_every_ns_(watchdog_us * 1000 / 3) {}

ServiceNotifier::~ServiceNotifier() {
    if (fd_ >= 0) ::close(fd_);
}

void ServiceNotifier::serviced(std::uint64_t) {
    if (feed_every_ns_ == 0) return;
    const std::uint64_t now = monotonic_ns();
    if (last_feed_ns_ != 0 && now - last_feed_ns_ < feed_every_ns_) return;
    last_feed_ns_ = now;
    send("WATCHDOG=1");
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
