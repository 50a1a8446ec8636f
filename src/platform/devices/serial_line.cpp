#include "platform/devices/serial_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/devices/hardware_port.h"

namespace pc {

int take_serial_line(const std::string& name, const std::string& path, speed_t speed,
                     const LineRemedy& remedy, std::string& error, LineAsFound& found) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = setup_failure("open", name, e, remedy(e).c_str());
        return -1;
    }
    const auto refuse = [&](const char* step, int e, const std::string& what_to_do) {
        ::close(fd);
        error = setup_failure(step, name, e, what_to_do.c_str());
        return -1;
    };
    // No other program may take the line while VELKOR has it (a second VELKOR, a terminal, a modem
    // probe). The exclusive mode does not bind root, so the line is locked too, before anything
    // touches it: a second VELKOR, root or not, leaves the first one's line alone and says why.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        return refuse(
            "take", e,
            e == EWOULDBLOCK ? "another program holds the line (another VELKOR?): end it first" : remedy(e));
    }
    int exclusive = 0;
    found.exclusive = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        const int e = errno;
        return refuse("take", e, remedy(e));
    }
    termios line{};
    bool ok = ::tcgetattr(fd, &line) == 0;
    if (ok) {
        found.settings = line;
        ::cfmakeraw(&line);
        line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        line.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
        line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        line.c_cc[VMIN] = 0;
        line.c_cc[VTIME] = 0;
        ok = ::cfsetispeed(&line, speed) == 0 && ::cfsetospeed(&line, speed) == 0 &&
             ::tcsetattr(fd, TCSANOW, &line) == 0;
    }
    if (!ok) {
        const int e = errno;
        return refuse("set up", e, remedy(e));
    }
    return fd;
}

void give_back_serial_line(const std::string& name, int fd, const LineAsFound& found) {
    // What is on its way out (an emergency stop) goes at the speed it was written at first.
    if (::tcsetattr(fd, TCSADRAIN, &found.settings) != 0)
        std::fprintf(stderr, "velkor: %s: cannot give the line its settings back: %s\n", name.c_str(),
                     std::strerror(errno));
    if (!found.exclusive) ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

}  // namespace pc
