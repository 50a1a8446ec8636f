// Telling systemd how the program is doing, when it runs as a service of Type=notify: the
// datagrams of the sd_notify protocol on the socket NOTIFY_SOCKET names ("READY=1" once the
// program is set up, "STATUS=..." for `systemctl status`, "STOPPING=1" at the end) and, when the
// unit has a WatchdogSec=, "WATCHDOG=1" from the machine's own waits. A program that stops waiting
// as it should (stuck in a loop, blocked for good) stops feeding the watchdog, and systemd ends it
// with SIGABRT, whose handler puts the all-stop on the port before the program dies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/watch.h"

namespace pc {

class ServiceNotifier final : public Watch {
public:
    // The notifier NOTIFY_SOCKET asks for, or null when the program does not run under systemd.
    // WATCHDOG_USEC gives the watchdog's time (for this process, when WATCHDOG_PID names it).
    static std::unique_ptr<ServiceNotifier> from_environment();
    ServiceNotifier(std::string socket_path, std::uint64_t watchdog_us);
    ~ServiceNotifier() override;
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    void ready() { send("READY=1"); }
    void status(const std::string& text) { send("STATUS=" + text); }
    void stopping() { send("STOPPING=1"); }

    // Watch: the machine's waits feed the watchdog, a third of its time apart.
    void serviced(std::uint64_t now_us) override;

private:
    void send(const std::string& message);

    std::string socket_path_;  // "@..." for an abstract socket
    int fd_ = -1;
    std::uint64_t feed_every_ns_ = 0;  // 0: no watchdog
    std::uint64_t last_feed_ns_ = 0;
};

}  // namespace pc
