// The operating system's own calls behind the Syscalls interface.
#include "platform/devices/syscalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define VELKOR_PORT_IO 1
#endif

namespace pc {

namespace {

class SystemCalls final : public Syscalls {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* argument) override {
        return ::ioctl(fd, request, argument);
    }
    long read(int fd, void* buffer, unsigned long size) override { return ::read(fd, buffer, size); }
    std::uint64_t monotonic_ns() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    }

#ifdef VELKOR_PORT_IO
    int ioperm(unsigned long from, unsigned long count, int on) override {
        return ::ioperm(from, count, on);
    }
    std::uint8_t inb(std::uint16_t port) override {
        return ::inb(port);
    }
    void outb(std::uint8_t value, std::uint16_t port) override {
        ::outb(value, port);
    }
#else
    int ioperm(unsigned long, unsigned long, int) override {
        errno = ENOSYS;
        return -1;
    }
    std::uint8_t inb(std::uint16_t) override {
        return 0;
    }
    void outb(std::uint8_t, std::uint16_t) override {}
#endif
};

}  // namespace

Syscalls& system_calls() {
    static SystemCalls calls;
    return calls;
}

}  // namespace pc
