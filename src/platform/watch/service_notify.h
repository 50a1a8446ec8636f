// Telling systemd how the program is doing, when it runs as a service of Type=notify: the
// datagrams of the sd_notify protocol on the socket NOTIFY_SOCKET names ("READY=1" once the
// program is set up, "STATUS=..." for `systemctl status`, "STOPPING=1" at the end) and, when the
// unit has a WatchdogSec=, "WATCHDOG=1" at half the watchdog's time.
//
// The watchdog is fed by a thread of the notifier's own, on a clock of its own, however long the
// program's waits last (a sensor wait of the simulated train sleeps until the train arrives); but
// only while the program shows that it is alive: its thread serviced the world within the
// watchdog's time, or it is blocked in one of its waits and that wait's end has not passed by
// more than that. A program that stops waiting as it should (stuck in a loop, blocked for good
// outside its waits) stops feeding the watchdog, and systemd ends it with SIGABRT, whose handler
// puts the all-stop on the port before the program dies.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

    // Watch: the machine's thread shows that it is alive.
    void serviced(std::uint64_t now_us) override;
    void waits(std::uint64_t until_ns) override;
    void woke() override;

private:
    void send(const std::string& message);
    void feed();
    bool alive(std::uint64_t now_ns) const;

    std::string socket_path_;  // "@..." for an abstract socket
    int fd_ = -1;
    std::uint64_t watchdog_ns_ = 0;  // 0: no watchdog

    // What the machine's thread last showed: when it last serviced the world, and the end of the
    // wait it is blocked in (0: none; UINT64_MAX: until something wakes it).
    std::atomic<std::uint64_t> life_ns_{0};
    std::atomic<std::uint64_t> waits_until_ns_{0};

    std::mutex lock_;
    std::condition_variable told_;
    bool ending_ = false;
    std::thread feeder_;
};

}  // namespace pc
