// A fake of the system calls that the printer-port devices make (ppdev's ioctls, x86 port I/O):
// it records every call, answers with the registers it holds, and fails a named call with an errno.
#pragma once

#include <fcntl.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "failure_table.h"
#include "platform/devices/syscalls.h"

namespace testing_support {

inline constexpr int FD = 7;

// Records every call; answers with the registers it holds; fails a named call with an errno.
class FakeSyscalls final : public pc::Syscalls, public FailureTable {
public:
    std::vector<std::string> calls;
    std::uint8_t data = 0, status = 0, control = 0;
    int open_flags = 0;

    int open(const char* path, int flags) override {
        open_flags = flags;
        calls.push_back(std::string("open ") + path + ((flags & O_ACCMODE) == O_RDWR ? " rw" : " ?"));
        return fails("open") ? -1 : FD;
    }
    int close(int fd) override {
        calls.push_back("close " + std::to_string(fd));
        return 0;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        const std::string name = request_name(request);
        auto* byte = static_cast<unsigned char*>(argument);
        std::string line = "ioctl " + std::to_string(fd) + " " + name;
        if (request == PPWDATA) line += " " + std::to_string(*byte);
        calls.push_back(line);
        if (fails(name)) return -1;
        if (request == PPWDATA) data = *byte;
        if (request == PPRDATA) *byte = data;
        if (request == PPRSTATUS) *byte = status;
        if (request == PPRCONTROL) *byte = control;
        return 0;
    }
    long read(int fd, void*, unsigned long) override {
        calls.push_back("read " + std::to_string(fd));
        errno = EBADF;
        return -1;
    }
    std::uint64_t monotonic_ns() override { return 0; }
    int ioperm(unsigned long from, unsigned long count, int on) override {
        calls.push_back("ioperm " + hex(from) + " " + std::to_string(count) + " " + std::to_string(on));
        return fails("ioperm") ? -1 : 0;
    }
    std::uint8_t inb(std::uint16_t port) override {
        calls.push_back("inb " + hex(port));
        return port == 0x378 ? data : port == 0x379 ? status : control;
    }
    void outb(std::uint8_t value, std::uint16_t port) override {
        calls.push_back("outb " + hex(value) + " " + hex(port));
        if (port == 0x378) data = value;
    }

private:
    static std::string request_name(unsigned long request) {
        switch (request) {
            case PPEXCL:
                return "PPEXCL";
            case PPCLAIM:
                return "PPCLAIM";
            case PPRELEASE:
                return "PPRELEASE";
            case PPWDATA:
                return "PPWDATA";
            case PPRDATA:
                return "PPRDATA";
            case PPRSTATUS:
                return "PPRSTATUS";
            case PPRCONTROL:
                return "PPRCONTROL";
            default:
                return "other";
        }
    }
    static std::string hex(unsigned long v) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%lx", v);
        return text;
    }
};

}  // namespace testing_support
