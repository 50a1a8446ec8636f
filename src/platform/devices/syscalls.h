// The few system calls that the hardware port devices make, behind one interface, so that their
// call sequences can be checked without a printer port and without the right to do port I/O.
//
// Every call behaves as its POSIX namesake: -1 and errno on failure.
#pragma once

#include <cstdint>

namespace pc {

class Syscalls {
public:
    virtual ~Syscalls() = default;

    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual long read(int fd, void* buffer, unsigned long size) = 0;
    // CLOCK_MONOTONIC in nanoseconds: the clock of the kernel's GPIO edge events.
    virtual std::uint64_t monotonic_ns() = 0;

    // Direct x86 port I/O: the right to reach `count` ports from `from`, and byte accesses.
    virtual int ioperm(unsigned long from, unsigned long count, int on) = 0;
    virtual std::uint8_t inb(std::uint16_t port) = 0;
    virtual void outb(std::uint8_t value, std::uint16_t port) = 0;
};

// The operating system's own calls. On machines without x86 port I/O, ioperm fails with ENOSYS.
Syscalls& system_calls();

}  // namespace pc
