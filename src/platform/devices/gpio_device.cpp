// The train on a computer's own GPIO pins (a Raspberry Pi's header) through the kernel's GPIO
// character device, with its v2 ioctls: eight output lines for the command byte, bit 0 first, and
// one input line for the arrival sensor, all in one request that the device holds for as long as
// it lives.
//
// The request makes the eight lines outputs already holding 0, so they show the all-stop from the
// moment they are ours. The input is asked for with a pull-down and with its edges: the kernel
// then reports every change of the line, timed at its interrupt, on the request's descriptor, and
// a wait for the sensor sleeps until the line changes. The device's own filter (arrival_filter.h)
// takes a level once it has held 1 ms by those times. A chip without an interrupt for the line
// gives no edges: the device reads the input at every status read and filters the reads the same
// way.
//
// The kernel's own debounce is not asked for: it looks at the line only on its timer ticks (up to
// 10 ms apart), the first tick after the last edge, so a spike that a tick happens to meet stands
// for a whole tick, as long as a real contact, and a contact of a few milliseconds that no tick
// meets is lost; nothing after it could tell the two apart again.
//
// The station lines choose which station's sensor the input shows, so a new command can change the
// input at once: the filter starts again at every new command, and a level counts only once it has
// held 1 ms after it.
//
// Most GPIO chips set several lines one after another, so a new command goes on the lines as the
// serial bridge puts it on its pins: the run line goes off first and on last, and between the
// steps the lines never run the train with a mix of the old and the new command's bits.
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/devices/arrival_filter.h"
#include "platform/devices/devices.h"
#include "platform/devices/hardware_port.h"
#include "platform/lpt.h"

namespace pc {

namespace {

constexpr std::uint64_t COMMAND_MASK = 0xff;       // the request's lines 0..7: the command bits
constexpr std::uint64_t RUN_MASK = lpt::RUN;       // the run line among them
constexpr std::uint64_t ARRIVAL_MASK = 1ull << 8;  // the request's line 8: the arrival input
constexpr const char* CONSUMER = "velkor";

const char* const FORM = "e.g. gpio:gpiochip0:17,27,22,23,24,25,16,13/26";

const char* open_remedy(int error_number) {
    switch (error_number) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such GPIO chip: list the chips with gpiodetect (Debian package gpiod) or ls "
                   "/dev/gpiochip*";
        case EACCES:
        case EPERM:
            return "add yourself to the gpio group: sudo usermod -aG gpio $USER, then log in again";
        default:
            return "check the chip's name (gpiodetect lists them)";
    }
}

const char* request_remedy(int error_number) {
    switch (error_number) {
        case EACCES:
        case EPERM:
            return "add yourself to the gpio group: sudo usermod -aG gpio $USER, then log in again";
        case EINVAL:
        case ENOTTY:
            return "the kernel lacks the GPIO character device's v2 interface: it needs Linux 5.10 or later";
        default:
            return "check the lines with gpioinfo (Debian package gpiod)";
    }
}

// Retries a call that a signal interrupted.
int retried(Syscalls& calls, int fd, unsigned long request, void* argument) {
    int result;
    do result = calls.ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

class GpioDevice final : public HardwarePort {
public:
    GpioDevice(Syscalls& calls, int line_fd, bool edges, std::string name)
        : HardwarePort(std::move(name)), calls_(calls), fd_(line_fd), edges_(edges) {}

    ~GpioDevice() override {
        // The machine has put the all-stop on already; the lines are left at it whatever happened.
        if (on_lines_ != 0) put_all_stop();
        calls_.close(fd_);
    }

    void write_data(std::uint64_t now_us, std::uint8_t value) override {
        const std::uint64_t command = value;
        if (command == on_lines_) return;
        // What the input did until now belongs to the command before. A failure to read it must
        // not keep the command, above all the all-stop, off the lines: the next status read says it.
        if (edges_) {
            try {
                take_edges(now_us);
            } catch (const DeviceError&) {
            }
        }
        filter_.restart(now_us, edges_);
        if ((command ^ on_lines_) & ~RUN_MASK) {
            if (on_lines_ & RUN_MASK) set(RUN_MASK, 0);
            set(COMMAND_MASK & ~RUN_MASK, command);
        }
        if ((command ^ on_lines_) & RUN_MASK) set(RUN_MASK, command);
    }

    std::uint8_t read_data(std::uint64_t) override {
        return static_cast<std::uint8_t>(get(COMMAND_MASK, "reading the command lines") & COMMAND_MASK);
    }

    std::uint8_t read_status(std::uint64_t now_us) override {
        bool arrived;
        if (edges_) {
            take_edges(now_us);
            arrived = filter_.take(now_us);
        } else {
            arrived = filter_.read(now_us, input());
        }
        return seen_status(arrived ? lpt::ARRIVED : 0);
    }

    // With edges, the status changes by itself only at an edge (the descriptor wakes the wait) or
    // when a level shown has held (this moment).
    std::optional<std::uint64_t> next_change_us(std::uint64_t) const override {
        return edges_ ? filter_.settles_at() : std::nullopt;
    }
    int wait_descriptor() const override { return edges_ ? fd_ : -1; }

    void stop_from_signal() noexcept override { put_all_stop(); }

private:
    // The run line off, then every line: async-signal-safe, and true when both took.
    bool put_all_stop() noexcept {
        gpio_v2_line_values run_off{};
        run_off.mask = RUN_MASK;
        const bool stopped = calls_.ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &run_off) == 0;
        gpio_v2_line_values all_off{};
        all_off.mask = COMMAND_MASK;
        return calls_.ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &all_off) == 0 && stopped;
    }

    // Sets the lines of `mask` to the bits of `command`. When the chip refuses, the lines are put
    // at the all-stop if it lets them, so that a train does not run on while the program goes on
    // with the port's writes discarded.
    void set(std::uint64_t mask, std::uint64_t command) {
        gpio_v2_line_values values{};
        values.mask = mask;
        values.bits = command & mask;
        if (retried(calls_, fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) {
            DeviceError failure = access_failure("setting the command lines");
            if (put_all_stop()) on_lines_ = 0;
            throw failure;
        }
        on_lines_ = (on_lines_ & ~mask) | (command & mask);
    }
    std::uint64_t get(std::uint64_t mask, const char* what) {
        gpio_v2_line_values values{};
        values.mask = mask;
        if (retried(calls_, fd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) throw access_failure(what);
        return values.bits;
    }
    bool input() { return (get(ARRIVAL_MASK, "reading the arrival line") & ARRIVAL_MASK) != 0; }

    // The edges the kernel has reported since the last look, each at its moment on the machine's
    // clock; at the first look, the level the input has then.
    void take_edges(std::uint64_t now_us) {
        std::array<gpio_v2_line_event, 16> events;
        for (;;) {
            const long got = calls_.read(fd_, events.data(), sizeof events);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) break;
            if (got < 0) throw access_failure("reading the arrival line's changes");
            // The kernel's moments are on CLOCK_MONOTONIC; the machine's clock may be another, so
            // each edge is put back from now by how long ago it was.
            const std::uint64_t clock_ns = calls_.monotonic_ns();
            const std::size_t count = static_cast<std::size_t>(got) / sizeof events[0];
            for (std::size_t i = 0; i < count; i++) {
                const gpio_v2_line_event& e = events[i];
                const std::uint64_t ago_us =
                    e.timestamp_ns < clock_ns ? (clock_ns - e.timestamp_ns) / 1000 : 0;
                filter_.edge(now_us - std::min(ago_us, now_us), e.id == GPIO_V2_LINE_EVENT_RISING_EDGE);
            }
            if (count < events.size()) break;
        }
        if (!primed_) {
            primed_ = true;
            filter_.edge(now_us, input());
        }
    }

    Syscalls& calls_;
    int fd_;
    bool edges_;           // the kernel reports the input's edges on fd_
    bool primed_ = false;  // the input's level has been read once (with edges)
    ArrivalFilter filter_;
    std::uint64_t on_lines_ = 0;  // what the command lines show: 0 from the request on
};

// The request of the nine lines, with or without the input's edges.
gpio_v2_line_request make_request(const GpioLines& lines, bool edges) {
    gpio_v2_line_request request{};
    for (int bit = 0; bit < 8; bit++) request.offsets[bit] = lines.command[bit];
    request.offsets[8] = lines.arrival;
    request.num_lines = 9;
    std::strncpy(request.consumer, CONSUMER, sizeof request.consumer - 1);
    gpio_v2_line_config& config = request.config;
    config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    gpio_v2_line_config_attribute* attr = config.attrs;
    attr->attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    attr->attr.values = 0;  // the all-stop
    attr->mask = COMMAND_MASK;
    ++attr;
    attr->attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    attr->attr.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
    if (edges) attr->attr.flags |= GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    attr->mask = ARRIVAL_MASK;
    ++attr;
    config.num_attrs = static_cast<std::uint32_t>(attr - config.attrs);
    return request;
}

// Who holds the first of the lines that is in use, for the message: "line 17 is in use by 'x'".
std::string holder(Syscalls& calls, int chip_fd, const GpioLines& lines) {
    unsigned offsets[9];
    std::copy(lines.command, lines.command + 8, offsets);
    offsets[8] = lines.arrival;
    for (unsigned offset : offsets) {
        gpio_v2_line_info info{};
        info.offset = offset;
        if (retried(calls, chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) < 0) continue;
        if (!(info.flags & GPIO_V2_LINE_FLAG_USED)) continue;
        const std::string consumer(info.consumer, strnlen(info.consumer, sizeof info.consumer));
        // The kernel names a holder that gave no name "?".
        return "line " + std::to_string(offset) + " is in use" +
               (consumer.empty() || consumer == "?" ? std::string(" by the kernel or another program")
                                                    : " by '" + consumer + "'");
    }
    return "a line is in use";
}

}  // namespace

bool parse_gpio_lines(const std::string& where, GpioLines& lines, std::string& why) {
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        why = "give the chip, a colon and the lines";
        return false;
    }
    const std::string chip = where.substr(0, colon);
    const std::string pins = where.substr(colon + 1);
    if (chip.find('/') != std::string::npos)
        lines.chip_path = chip;
    else if (chip.find_first_not_of("0123456789") == std::string::npos)
        lines.chip_path = "/dev/gpiochip" + chip;
    else
        lines.chip_path = "/dev/" + chip;

    const std::size_t slash = pins.find('/');
    if (slash == std::string::npos) {
        why = "the arrival input is missing after a '/'";
        return false;
    }
    if (pins.find('/', slash + 1) != std::string::npos) {
        why = "one '/' comes before the arrival input, and one input after it";
        return false;
    }
    // Reads "N" from [first, last) into `offset`.
    auto number = [&](const char* first, const char* last, unsigned& offset) {
        const auto [end, problem] = std::from_chars(first, last, offset);
        if (first == last || problem != std::errc() || end != last || offset >= 10000) {
            why = "'" + std::string(first, last) + "' is not a line number";
            return false;
        }
        return true;
    };
    const char* at = pins.data();
    const char* const outputs_end = pins.data() + slash;
    int count = 0;
    for (;;) {
        const char* comma = std::find(at, outputs_end, ',');
        unsigned offset = 0;
        if (count < 8 && !number(at, comma, offset)) return false;
        if (count < 8) lines.command[count] = offset;
        count++;
        if (comma == outputs_end) break;
        at = comma + 1;
    }
    if (count != 8) {
        why = std::to_string(count) + " command line" + (count == 1 ? " is" : "s are") +
              " given before the '/': give eight, bit 0 first";
        return false;
    }
    if (!number(pins.data() + slash + 1, pins.data() + pins.size(), lines.arrival)) return false;
    unsigned all[9];
    std::copy(lines.command, lines.command + 8, all);
    all[8] = lines.arrival;
    for (int i = 0; i < 9; i++) {
        for (int j = 0; j < i; j++) {
            if (all[i] == all[j]) {
                why = "line " + std::to_string(all[i]) + " is given twice";
                return false;
            }
        }
    }
    return true;
}

std::unique_ptr<PortDevice> open_gpio_device(const std::string& name, const std::string& where,
                                             Syscalls& calls, std::string& error) {
    GpioLines lines;
    std::string why;
    if (!parse_gpio_lines(where, lines, why)) {
        error = "velkor: bad GPIO lines in '" + name + "': " + why +
                ": give the chip, then the eight command lines, bit 0 first, a '/' and the arrival input, " +
                FORM;
        return nullptr;
    }
    const int chip = calls.open(lines.chip_path.c_str(), O_RDWR | O_CLOEXEC);
    if (chip < 0) {
        const int e = errno;
        error = setup_failure("open", name, e, open_remedy(e));
        return nullptr;
    }
    // Closes the chip on every way out of the set-up; the lines' request outlives it.
    struct Closer {
        Syscalls& calls;
        int fd;
        ~Closer() { calls.close(fd); }
    } closer{calls, chip};

    gpiochip_info info{};
    if (retried(calls, chip, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
        const int e = errno;
        error = setup_failure("use", name, e, "that is not a GPIO chip: give gpiochipN or /dev/gpiochipN");
        return nullptr;
    }
    const std::string chip_name(info.name, strnlen(info.name, sizeof info.name));
    for (unsigned offset :
         {lines.command[0], lines.command[1], lines.command[2], lines.command[3], lines.command[4],
          lines.command[5], lines.command[6], lines.command[7], lines.arrival}) {
        if (offset >= info.lines) {
            error = "velkor: " + name + ": line " + std::to_string(offset) + " is not on " + chip_name +
                    (info.lines == 0 ? ", which has no lines"
                                     : ", whose lines are 0 to " + std::to_string(info.lines - 1)) +
                    ": gpioinfo " + chip_name + " lists them";
            return nullptr;
        }
    }

    bool edges = true;
    gpio_v2_line_request request = make_request(lines, true);
    int result = retried(calls, chip, GPIO_V2_GET_LINE_IOCTL, &request);
    if (result < 0 && errno != EBUSY && errno != EACCES && errno != EPERM) {
        // A chip without an interrupt for the input: the device reads it instead.
        edges = false;
        request = make_request(lines, false);
        result = retried(calls, chip, GPIO_V2_GET_LINE_IOCTL, &request);
    }
    // The edges are read as they come, without waiting for one.
    int nonblocking = 1;
    if (result >= 0 && edges && retried(calls, request.fd, FIONBIO, &nonblocking) < 0) {
        const int e = errno;
        calls.close(request.fd);
        error = setup_failure("take the lines of", name, e, request_remedy(e));
        return nullptr;
    }
    if (result < 0) {
        const int e = errno;
        if (e == EBUSY) {
            error = "velkor: cannot take the lines of " + name + ": " + holder(calls, chip, lines) +
                    ": stop the program that holds it, or choose other lines (gpioinfo " + chip_name +
                    " shows who holds which)";
        } else {
            error = setup_failure("take the lines of", name, e, request_remedy(e));
        }
        return nullptr;
    }
    return std::make_unique<GpioDevice>(calls, request.fd, edges, name);
}

}  // namespace pc
