// Writing a shot or dump whole or not at all: into a file beside it, then renamed over it.
#include "platform/host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

// Writes through `write` into `file` and closes it; false with `error` set when anything failed.
bool write_and_close(std::FILE* file, const std::function<bool(std::FILE*, std::string&)>& write,
                     std::string& error) {
    errno = 0;
    bool ok = write(file, error);
    int why = ok ? 0 : errno;
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        ok = false;
        if (why == 0) why = errno;
    }
    if (std::fclose(file) != 0) {
        ok = false;
        if (why == 0) why = errno;
    }
    if (!ok && error.empty()) error = std::strerror(why != 0 ? why : EIO);
    return ok;
}

}  // namespace

std::FILE* open_for_writing(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    const int flags = fcntl(fd, F_GETFL);
    std::FILE* file = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "wb");
    if (file == nullptr) {
        const int why = errno;
        ::close(fd);
        errno = why;
    }
    return file;
}

std::string open_failure(int error) {
    if (error == ENXIO) return "it is a FIFO that no one reads; start its reader first";
    return std::strerror(error);
}

bool write_output_file(const std::string& path, const std::function<bool(std::FILE*, std::string&)>& write,
                       std::string& error) {
    error.clear();
    std::string target = path;
    struct stat there {};
    bool exists = lstat(path.c_str(), &there) == 0;
    bool in_place = false;
    if (exists && S_ISLNK(there.st_mode)) {
        // A link is followed, as opening the path would: the file it leads to is replaced, not the
        // link. A link that leads nowhere is written through in place.
        char real[PATH_MAX];
        if (realpath(path.c_str(), real) != nullptr) {
            target = real;
            exists = stat(real, &there) == 0;
        } else {
            in_place = true;
        }
    }
    // A device or a FIFO is written in place, and never removed.
    if (exists && !S_ISREG(there.st_mode)) in_place = true;
    if (in_place) {
        std::FILE* file = open_for_writing(target.c_str());
        if (file == nullptr) {
            error = open_failure(errno);
            return false;
        }
        return write_and_close(file, write, error);
    }

    // Beside the target, under a name no one else uses; the permissions the file would have got,
    // or those of the file it replaces.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; attempt++) {
        temporary = target + ".velkor-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (exists) fchmod(fd, there.st_mode & 07777);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    if (!write_and_close(file, write, error)) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace pc
