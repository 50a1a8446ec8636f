// A fake of the kernel's GPIO character device for the GPIO port device's tests: one chip with 54
// lines behind pc::Syscalls, as the v2 ioctls show it.
#pragma once

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "failure_table.h"
#include "platform/devices/syscalls.h"
#include "platform/lpt.h"

namespace testing_support {

namespace lpt = pc::lpt;

inline constexpr int CHIP_FD = 10;
inline const char* const SPEC = "gpio:gpiochip0:17,27,22,23,24,25,5,6/26";
inline const char* const WHERE = "gpiochip0:17,27,22,23,24,25,5,6/26";
inline const unsigned PINS[9] = {17, 27, 22, 23, 24, 25, 5, 6, 26};

// The kernel's side of one GPIO chip with 54 lines, as the v2 ioctls show it. It checks each
// request as the kernel does (zeroed padding, a known attribute, flags that fit), keeps the lines'
// levels, and writes down the command lines' byte after every change (`history`; on `report_fd`
// too, with write(2) alone, for a session that ends in a crash). An input asked for with its edges
// has each change queued as an edge event, timed on CLOCK_MONOTONIC (the test's clock moved by
// CLOCK_BASE_US, so that a device that mixes the two clocks is caught); the request's descriptor
// is a pipe's, readable while events wait, so that a wait on the real clock can poll it. A train
// stands in for the layout: given a run to a station, the input rises `travel_us` later and stays
// up until another station is commanded; `log` has its arrivals among the lines' changes.
class FakeGpio final : public pc::Syscalls, public FailureTable {
public:
    // --- what the test sets
    // failures (FailureTable): "open", "CHIPINFO", "GET_LINE", "SET", "GET", "READ" -> errno
    std::set<int> failing_sets;               // the SET calls (counted from 0) that fail with EIO
    bool edges_ok = true;                     // false: a request with edges fails with ENXIO
    std::map<unsigned, std::string> held_by;  // lines already in use, with their consumer
    bool train = false;                       // the train moves the input
    std::uint64_t travel_us = 3000;
    std::uint64_t clock_us = 0;            // the time, unless `clock` gives it
    std::function<std::uint64_t()> clock;  // a session's: the machine's clock
    int report_fd = -1;

    // --- what the test looks at
    std::vector<std::string> calls;
    std::vector<int> history;      // the command lines' byte after each change, from the request on
    std::vector<std::string> log;  // "lines 0x45", "arrived 5"
    std::vector<gpio_v2_line_request> requests;
    bool requested = false;  // the lines are held by the device
    bool chip_open = false;
    int line_fd = -1;  // the request's descriptor
    static constexpr std::uint64_t CLOCK_BASE_US = 7000000;

    int lines_byte() const { return static_cast<int>(outputs_ & 0xff); }
    std::uint64_t now() const { return clock ? clock() : clock_us; }
    // The input's level on the wire from now on.
    void set_input(bool level) { set_input_at(now(), level); }
    void set_input_at(std::uint64_t at_us, bool level) {
        if (level == raw_) return;
        raw_ = level;
        if (edges_ && requested) {
            gpio_v2_line_event e{};
            e.timestamp_ns = (at_us + CLOCK_BASE_US) * 1000;
            e.id = level ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
            e.offset = 26;
            events_.push_back(e);
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &byte, 1);
        }
    }

    int open(const char* path, int flags) override {
        calls.push_back(std::string("open ") + path);
        if (fails("open")) return -1;
        if (std::string(path) != "/dev/gpiochip0") {
            errno = ENOENT;
            return -1;
        }
        if ((flags & O_ACCMODE) != O_RDWR || !(flags & O_CLOEXEC)) {
            errno = EINVAL;
            return -1;
        }
        chip_open = true;
        return CHIP_FD;
    }
    int close(int fd) override {
        calls.push_back("close " + std::to_string(fd));
        if (fd == CHIP_FD) chip_open = false;
        if (fd == line_fd && requested) {
            requested = false;
            ::close(line_fd);
            ::close(wake_fd_);
            events_.clear();
        }
        return 0;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        if (fd == CHIP_FD) return chip_ioctl(request, argument);
        if (fd == line_fd && requested) return line_ioctl(request, argument);
        errno = EBADF;
        return -1;
    }
    long read(int fd, void* buffer, unsigned long size) override {
        if (fd != line_fd || !requested || !edges_) {
            errno = EBADF;
            return -1;
        }
        if (fails("READ")) return -1;
        input();
        char drained[64];
        while (::read(line_fd, drained, sizeof drained) > 0) {
        }
        const std::size_t room = size / sizeof(gpio_v2_line_event);
        std::size_t n = 0;
        auto* out = static_cast<gpio_v2_line_event*>(buffer);
        while (n < room && !events_.empty()) {
            out[n++] = events_.front();
            events_.pop_front();
        }
        if (!events_.empty()) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t w = ::write(wake_fd_, &byte, 1);
        }
        if (n == 0) {
            errno = EAGAIN;
            return -1;
        }
        return static_cast<long>(n * sizeof(gpio_v2_line_event));
    }
    std::uint64_t monotonic_ns() override { return (now() + CLOCK_BASE_US) * 1000; }
    int ioperm(unsigned long, unsigned long, int) override {
        calls.push_back("ioperm");
        errno = ENOSYS;
        return -1;
    }
    std::uint8_t inb(std::uint16_t) override {
        calls.push_back("inb");
        return 0;
    }
    void outb(std::uint8_t, std::uint16_t) override { calls.push_back("outb"); }

private:
    static bool zero(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; i++)
            if (b[i]) return false;
        return true;
    }

    int chip_ioctl(unsigned long request, void* argument) {
        if (request == GPIO_GET_CHIPINFO_IOCTL) {
            calls.push_back("CHIPINFO");
            if (fails("CHIPINFO")) return -1;
            auto* info = static_cast<gpiochip_info*>(argument);
            std::memset(info, 0, sizeof *info);
            std::strcpy(info->name, "gpiochip0");
            std::strcpy(info->label, "pinctrl-bcm2711");
            info->lines = 54;
            return 0;
        }
        if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
            auto* info = static_cast<gpio_v2_line_info*>(argument);
            calls.push_back("LINEINFO " + std::to_string(info->offset));
            if (!zero(info->name, sizeof info->name) || info->flags || info->num_attrs ||
                info->offset >= 54) {
                errno = EINVAL;
                return -1;
            }
            const auto held = held_by.find(info->offset);
            if (held != held_by.end()) {
                info->flags = GPIO_V2_LINE_FLAG_USED;
                std::strncpy(info->consumer, held->second.c_str(), sizeof info->consumer - 1);
            }
            return 0;
        }
        if (request == GPIO_V2_GET_LINE_IOCTL) return get_line(*static_cast<gpio_v2_line_request*>(argument));
        errno = ENOTTY;
        return -1;
    }

    int get_line(gpio_v2_line_request& r) {
        bool debounce = false, edges = false;
        for (std::uint32_t a = 0; a < r.config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; a++) {
            debounce |= r.config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
            if (r.config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS)
                edges |= (r.config.attrs[a].attr.flags &
                          (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)) != 0;
        }
        calls.push_back(std::string("GET_LINE") + (debounce ? " debounced" : "") + (edges ? " edges" : ""));
        requests.push_back(r);
        if (fails("GET_LINE")) return -1;
        if (r.num_lines == 0 || r.num_lines > GPIO_V2_LINES_MAX || !zero(r.padding, sizeof r.padding) ||
            !zero(r.config.padding, sizeof r.config.padding) ||
            r.config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) {
            errno = EINVAL;
            return -1;
        }
        for (std::uint32_t i = 0; i < r.num_lines; i++) {
            if (r.offsets[i] >= 54) {
                errno = EINVAL;
                return -1;
            }
            if (held_by.count(r.offsets[i])) {
                errno = EBUSY;
                return -1;
            }
        }
        // Each line's flags and first output level, as the attributes give them.
        std::uint64_t output = 0, level = 0;
        for (std::uint32_t i = 0; i < r.num_lines; i++) {
            std::uint64_t flags = r.config.flags;
            bool value = false;
            for (std::uint32_t a = 0; a < r.config.num_attrs; a++) {
                const gpio_v2_line_config_attribute& c = r.config.attrs[a];
                if (!(c.mask & (1ull << i))) continue;
                if (c.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS) flags = c.attr.flags;
                if (c.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) value = (c.attr.values >> i) & 1;
            }
            const bool in = flags & GPIO_V2_LINE_FLAG_INPUT, out = flags & GPIO_V2_LINE_FLAG_OUTPUT;
            if (in == out) {
                errno = EINVAL;
                return -1;
            }
            if (out && (flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING))) {
                errno = EINVAL;  // only an input has edges
                return -1;
            }
            if (out) output |= 1ull << i;
            if (out && value) level |= 1ull << i;
        }
        if (edges && !edges_ok) {
            errno = ENXIO;  // the line has no interrupt to report its edges
            return -1;
        }
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        line_fd = pipe_fds[0];
        wake_fd_ = pipe_fds[1];
        edges_ = edges;
        output_mask_ = output;
        outputs_ = level;
        requested = true;
        r.fd = line_fd;
        changed();
        return 0;
    }

    int line_ioctl(unsigned long request, void* argument) {
        auto* values = static_cast<gpio_v2_line_values*>(argument);
        if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
            calls.push_back("SET " + hex(values->mask) + " " + hex(values->bits));
            if (fails("SET")) return -1;
            if (failing_sets.count(sets_++)) {
                errno = EIO;
                return -1;
            }
            if (values->mask & ~output_mask_) {
                errno = EPERM;  // an input cannot be set
                return -1;
            }
            outputs_ = (outputs_ & ~values->mask) | (values->bits & values->mask);
            changed();
            return 0;
        }
        if (request == FIONBIO) {
            calls.push_back("FIONBIO");
            return *static_cast<int*>(argument) == 1 ? 0 : (errno = EINVAL, -1);
        }
        if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
            if (fails("GET")) return -1;
            std::uint64_t bits = outputs_ & values->mask;
            if ((values->mask & (1ull << 8)) && input()) bits |= 1ull << 8;
            values->bits = bits;
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }

    // The input as a read finds it now.
    bool input() {
        if (train && (lines_byte() & lpt::RUN) && target_ != lpt::NO_STATION && !raw_ &&
            now() >= command_at_ + travel_us) {
            set_input_at(command_at_ + travel_us, true);
            log.push_back("arrived " + std::to_string(target_));
        }
        return raw_;
    }

    // The command lines changed: the train takes its new command, the change is written down.
    void changed() {
        const int byte = lines_byte();
        history.push_back(byte);
        log.push_back("lines " + hex(static_cast<std::uint64_t>(byte)));
        if (report_fd >= 0) {
            const unsigned char b = static_cast<unsigned char>(byte);
            [[maybe_unused]] const ssize_t n = ::write(report_fd, &b, 1);
        }
        if (train && (byte & lpt::RUN) && (byte & lpt::STATION) != target_) {
            target_ = byte & lpt::STATION;
            command_at_ = now();
            set_input(false);  // the station lines now choose another station's sensor
        }
    }
    static std::string hex(std::uint64_t v) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
        return text;
    }

    std::uint64_t output_mask_ = 0;
    std::uint64_t outputs_ = 0;
    bool edges_ = false;  // the input's edges are queued
    int wake_fd_ = -1;    // the pipe's end that makes line_fd readable
    std::deque<gpio_v2_line_event> events_;
    bool raw_ = false;  // the level on the wire
    int sets_ = 0;
    int target_ = -1;
    std::uint64_t command_at_ = 0;
};

}  // namespace testing_support
