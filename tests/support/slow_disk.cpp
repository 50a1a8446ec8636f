// A disk slow to answer, for the sessions of the tests: preloaded into the program (LD_PRELOAD),
// it makes every fsync take SLOW_DISK_FSYNC_MS milliseconds longer, as a busy or failing disk
// would. A signal does not shorten the wait, as it does not hurry a disk.
#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    if (const char* text = std::getenv("SLOW_DISK_FSYNC_MS")) {
        const long delay_ms = std::strtol(text, nullptr, 10);
        timespec left{delay_ms / 1000, (delay_ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}
