// The file table: the slots, text mode over the host's streams, and the listing of the timetables.
#include "platform/parts/files.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/folder.h"

namespace pc {

namespace {

struct Mode {
    bool ok = false;
    bool read = false, write = false, text = true;
    bool anew = false;  // "w": the file is made, or written anew from its start
    const char* host = "";
};

Mode parse_mode(const char* mode) {
    Mode m;
    if (!mode || !*mode) return m;
    const char base = mode[0];
    bool plus = false;
    for (const char* p = mode + 1; *p; p++) {
        if (*p == '+' && !plus)
            plus = true;
        else if (*p == 't')
            m.text = true;
        else if (*p == 'b')
            m.text = false;
        else
            return m;
    }
    switch (base) {
        case 'r':
            m.host = plus ? "r+b" : "rb";
            m.read = true;
            m.write = plus;
            break;
        case 'w':
            m.host = plus ? "w+b" : "wb";
            m.write = true;
            m.read = plus;
            m.anew = true;
            break;
        case 'a':
            m.host = plus ? "a+b" : "ab";
            m.write = true;
            m.read = plus;
            break;
        default:
            return m;
    }
    m.ok = true;
    return m;
}

// ASCII letters only, as DOS folds them.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

bool timetable_name(const std::string& name) {
    return name.size() > 4 && same_ignoring_case(name.substr(name.size() - 4), ".dat");
}

// The size of what reached the file behind `host`, or -1.
long long size_on_disk(std::FILE* host) {
    struct stat st {};
    return host && fstat(fileno(host), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The folder a path names its file in: "." for a plain name.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Puts the folder's entries (a rename into it) on the disk.
void sync_folder_of(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

// Where the link `name` leads (its file, resolved), and whether that stays in the link's own folder
// or below it.
enum class Reach { inside, outside, nowhere };
Reach follow_link(const std::string& name, std::string& place) {
    char real[PATH_MAX];
    char home[PATH_MAX];
    if (realpath(name.c_str(), real) == nullptr || realpath(folder_of(name).c_str(), home) == nullptr)
        return Reach::nowhere;
    place = real;
    const std::string folder = std::strcmp(home, "/") == 0 ? "" : home;
    const bool within = place.size() > folder.size() + 1 && place.compare(0, folder.size(), folder) == 0 &&
                        place[folder.size()] == '/';
    return within ? Reach::inside : Reach::outside;
}

// Whether `name` is a link that leads out of its folder (or nowhere).
bool link_out_of_folder(const std::string& name) {
    struct stat st {};
    std::string place;
    return lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && follow_link(name, place) != Reach::inside;
}

// Takes the lock by which a file being written anew is held: false when another holds it. Where
// the system has no such locks (ENOLCK, EINVAL), nothing can be held, and the writing goes on.
bool take_lock(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// A descriptor closed at the end of its scope, unless it is given away.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int d) : fd(d) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// The folder's lock, held while an opening looks at what stands beside a file and makes its own:
// so that two programs cannot both take a file left there for an old one and remove the other's
// new one. It is held for moments only; one that stays held (a program stopped in the middle) is
// waited for no longer than a second, and then the folder counts as busy.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)) {
        if (fd_.fd < 0) return;  // a folder that may not be read cannot be locked: nothing to wait for
        for (int attempt = 0; attempt < 1000; attempt++) {
            if (take_lock(fd_.fd)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        busy_ = true;
    }
    bool busy() const { return busy_; }

private:
    Descriptor fd_;
    bool busy_ = false;
};

// Everything of `fd`'s file from its start, or false with errno set.
bool read_all(int fd, std::string& bytes) {
    bytes.clear();
    char chunk[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
}

// Writes all of `bytes` at `fd`'s offset `at`: false with errno set when it could not.
bool write_all(int fd, const std::string& bytes, off_t at) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts `bytes` on the disk in the user's state folder, as the file `name` with `what` and the
// process id after it ("plan.dat.old-4711"): where it is, or "" with `why` set when it could not be.
std::string keep_copy(const std::string& name, const char* what, const std::string& bytes, std::string& why) {
    namespace fs = std::filesystem;
    const fs::path folder = state_folder();
    if (folder.empty()) {
        why = "there is no home folder";
        return {};
    }
    std::error_code ec;
    if (fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);
    const std::string path = (folder / (base_of(name) + what + "-" + std::to_string(getpid()))).string();
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0 || !write_all(fd.fd, bytes, 0) || fsync(fd.fd) != 0) {
        why = (fd.fd < 0 ? "cannot make '" + path + "': " : "cannot write '" + path + "': ") +
              std::strerror(errno);
        if (fd.fd >= 0) ::unlink(path.c_str());
        return {};
    }
    return path;
}

// Said when a file is not opened to be written anew, for `why`.
void say_refused(const std::string& name, const std::string& why) {
    std::fprintf(stderr, "velkor: the file '%s' is not opened for writing: %s\n", name.c_str(), why.c_str());
}

const char* const HELD_ELSEWHERE =
    "another VELKOR is writing it now; it can be written once that one has finished with it";

}  // namespace

std::string unfinished_name(const std::string& name) {
    return name + ".unfinished";
}

std::string FileTable::host_name(const std::string& name) {
    namespace fs = std::filesystem;
    struct stat st {};
    if (name.empty() || lstat(name.c_str(), &st) == 0 || errno != ENOENT) return name;
    const fs::path asked(name);
    std::error_code ec;
    const std::string wanted = asked.filename().string();
    const fs::path folder = asked.has_parent_path() ? asked.parent_path() : fs::path(".");
    std::string chosen;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (same_ignoring_case(candidate, wanted) && (chosen.empty() || candidate < chosen))
            chosen = candidate;
    }
    if (chosen.empty()) return name;
    return asked.has_parent_path() ? (asked.parent_path() / chosen).string() : chosen;
}

bool FileTable::valid(const FILE* file) const {
    // Compared slot by slot: a pointer from elsewhere is never ordered against the table's.
    if (!file) return false;
    return std::any_of(files_.begin(), files_.end(), [file](const FILE& f) { return &f == file && f.host; });
}

void FileTable::release(FILE& file) {
    if (file.lock >= 0) ::close(file.lock);
    file = FILE{};
}

bool FileTable::give_back(FILE& file) {
    // What the stream still holds of the new bytes must never follow the old ones.
    __fpurge(file.host);
    const int fd = fileno(file.host);
    return ftruncate(fd, 0) == 0 && write_all(fd, file.old, 0) && fsync(fd) == 0;
}

void FileTable::close_all() {
    for (FILE& f : files_) {
        if (!f.host) continue;
        if ((f.beside.empty() && !f.in_place) || f.failed) {
            fclose(&f);
            continue;
        }
        // The program did not finish this file: it does not take the old one's place.
        lost_ = true;
        std::fflush(f.host);
        if (f.in_place) {
            // What was written goes beside the old bytes' copy; the file gets its old bytes again.
            std::string written, why;
            std::string kept;
            if (read_all(fileno(f.host), written) && !written.empty())
                kept = keep_copy(f.name, ".unfinished", written, why);
            const bool back = give_back(f);
            const int error = errno;
            std::fclose(f.host);
            std::string said = "velkor: the file '" + f.name + "' was not finished: ";
            if (back) {
                if (!f.kept.empty()) ::unlink(f.kept.c_str());
                said += "it has its old bytes again";
            } else {
                said += "its old bytes could not be written back (" + std::string(std::strerror(error)) +
                        "): " + (f.kept.empty() ? "they are lost" : "they are in '" + f.kept + "'");
            }
            if (!kept.empty())
                said += "; what was written of it is in '" + kept + "'";
            else if (written.empty())
                said += "; nothing of it was written";
            else
                said += "; what was written of it is lost (" + why + ")";
            std::fprintf(stderr, "%s\n", said.c_str());
            if (tell_unfinished_) tell_unfinished_(f.name, kept);
            release(f);
            continue;
        }
        const std::string kept = keep_unfinished(f);
        std::fclose(f.host);
        const char* old = f.replaces ? "it stays as it was" : "it was not made";
        if (!kept.empty())
            std::fprintf(stderr,
                         "velkor: the file '%s' was not finished: %s; what was written of it is in '%s'\n",
                         f.name.c_str(), old, kept.c_str());
        else
            std::fprintf(stderr, "velkor: the file '%s' was not finished: %s; nothing of it was written\n",
                         f.name.c_str(), old);
        if (tell_unfinished_) tell_unfinished_(f.name, kept);
        release(f);
    }
}

FILE* FileTable::fopen(const char* name, const char* mode) {
    FILE* slot = nullptr;
    for (FILE& f : files_) {
        if (!f.host) {
            slot = &f;
            break;
        }
    }
    const Mode m = parse_mode(mode);
    std::FILE* host = nullptr;
    // Only regular files are timetables: a directory is never opened, and a FIFO or a device would
    // block the open or the reads with the train under way, so they are refused before opening.
    struct stat before {};
    const bool irregular = name && stat(name, &before) == 0 && !S_ISREG(before.st_mode);
    if (slot && m.ok && name && *name && !irregular && m.anew) {
        host = open_anew(name, *slot, m.read);
    } else if (slot && m.ok && name && *name && !irregular && !(m.write && link_out_of_folder(name))) {
        host = std::fopen(name, m.host);
        if (host) {
            struct stat st {};
            if (fstat(fileno(host), &st) != 0 || !S_ISREG(st.st_mode)) {
                std::fclose(host);
                host = nullptr;
            }
        }
    }
    if (!host) {
        if (slot) release(*slot);
        return nullptr;
    }
    FILE opened;
    opened.place = std::move(slot->place);
    opened.beside = std::move(slot->beside);
    opened.replaces = slot->replaces;
    opened.in_place = slot->in_place;
    opened.old = std::move(slot->old);
    opened.kept = std::move(slot->kept);
    opened.lock = std::exchange(slot->lock, -1);
    *slot = std::move(opened);
    slot->host = host;
    slot->text = m.text;
    slot->can_read = m.read;
    slot->can_write = m.write;
    slot->name = name;
    if (slot == unseen_reread_) unseen_reread_ = nullptr;  // a new stream, where a closed one was
    return slot;
}

std::FILE* FileTable::open_anew(const std::string& name, FILE& slot, bool read_too) {
    // A link is followed while it leads to a file of its own folder: the file it leads to is the
    // one replaced. One that leads out of the folder is never written through (the folder's names
    // are all the program may write), and one that leads nowhere names no place to write.
    std::string place = name;
    struct stat there {};
    bool exists = lstat(name.c_str(), &there) == 0;
    if (exists && S_ISLNK(there.st_mode)) {
        const Reach reach = follow_link(name, place);
        if (reach == Reach::nowhere) return nullptr;
        if (reach == Reach::outside) {
            say_refused(name, "it is a link that leads out of its folder, to '" + place +
                                  "'; nothing is written through it");
            return nullptr;
        }
        exists = stat(place.c_str(), &there) == 0;
    }
    if (exists && !S_ISREG(there.st_mode)) return nullptr;
    // A file that may not be written is not replaced either.
    if (exists && access(place.c_str(), W_OK) != 0) return nullptr;

    const FolderLock folder(folder_of(place));
    if (folder.busy()) {
        say_refused(name, HELD_ELSEWHERE);
        return nullptr;
    }
    // The file as it stands is held while it is written anew, in place or beside it.
    Descriptor lock;
    if (exists) {
        lock.fd = ::open(place.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (lock.fd >= 0 && !take_lock(lock.fd)) {
            say_refused(name, HELD_ELSEWHERE);
            return nullptr;
        }
        struct stat held {};
        if (lock.fd >= 0 &&
            (fstat(lock.fd, &held) != 0 || held.st_ino != there.st_ino || held.st_dev != there.st_dev))
            return nullptr;  // replaced meanwhile
    }
    // A file known by other names too (hard links) keeps them all only when it is written in place:
    // a new file renamed over this name would leave the others with the old bytes.
    if (exists && there.st_nlink > 1)
        return open_in_place(name, place, there, slot, read_too, lock.fd, "it has other hard links");
    const std::string beside = unfinished_name(place);
    // What an earlier edit left unfinished gives way to this one, unless that edit is still going
    // on; anything but a file there (a link, a folder) is not the program's, and stays.
    struct stat left {};
    if (lstat(beside.c_str(), &left) == 0) {
        if (!S_ISREG(left.st_mode)) return nullptr;
        const Descriptor earlier(::open(beside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (earlier.fd >= 0 && !take_lock(earlier.fd)) {
            say_refused(name, HELD_ELSEWHERE);
            return nullptr;
        }
        if (::unlink(beside.c_str()) != 0 && errno != ENOENT) {
            if (exists && (errno == EACCES || errno == EPERM))
                return open_in_place(name, place, there, slot, read_too, lock.fd,
                                     "its folder may not be written");
            return nullptr;
        }
    }
    Descriptor fd(::open(beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    const int why = errno;
    if (fd.fd < 0) {
        // A folder that may not be written, holding a file that may: the file is written in place.
        if (exists && (why == EACCES || why == EPERM))
            return open_in_place(name, place, there, slot, read_too, lock.fd,
                                 "its folder may not be written");
        return nullptr;
    }
    take_lock(fd.fd);  // no one else takes it: the folder's lock is held
    if (exists) {
        // The new file takes the old one's owner and group, then its permissions. Where it cannot
        // have both (a member of the file's group who is not its owner), the old file is written in
        // place instead, which keeps all three.
        if (fchown(fd.fd, there.st_uid, there.st_gid) != 0) {
            ::unlink(beside.c_str());
            return open_in_place(name, place, there, slot, read_too, lock.fd,
                                 "a new file could not keep its owner and group");
        }
        fchmod(fd.fd, there.st_mode & 07777);
    }
    std::FILE* host = fdopen(fd.fd, read_too ? "w+b" : "wb");
    if (!host) {
        ::unlink(beside.c_str());
        return nullptr;
    }
    fd.release();
    slot.place = place;
    slot.beside = beside;
    slot.replaces = exists;
    slot.lock = lock.release();
    return host;
}

std::FILE* FileTable::open_in_place(const std::string& name, const std::string& place,
                                    const struct stat& there, FILE& slot, bool read_too, int& lock,
                                    const char* why) {
    Descriptor fd(::open(place.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != there.st_ino ||
        st.st_dev != there.st_dev)
        return nullptr;
    const int flags = fcntl(fd.fd, F_GETFL);
    if (flags < 0 || fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    if (lock < 0 && !take_lock(fd.fd)) {
        say_refused(name, HELD_ELSEWHERE);
        return nullptr;
    }
    std::string old;
    if (!read_all(fd.fd, old)) return nullptr;
    std::string no_copy;
    const std::string kept = keep_copy(name, ".old", old, no_copy);
    if (ftruncate(fd.fd, 0) != 0) {
        if (!kept.empty()) ::unlink(kept.c_str());
        return nullptr;
    }
    std::FILE* host = fdopen(fd.fd, read_too ? "w+b" : "wb");
    if (!host) {
        const int error = errno;
        write_all(fd.fd, old, 0);
        if (!kept.empty()) ::unlink(kept.c_str());
        errno = error;
        return nullptr;
    }
    fd.release();
    if (!kept.empty())
        std::fprintf(stderr,
                     "velkor: the file '%s' is written in place (%s): its old bytes are kept in '%s' until "
                     "the new ones are complete, and given back if they are not\n",
                     name.c_str(), why, kept.c_str());
    else
        std::fprintf(
            stderr,
            "velkor: the file '%s' is written in place (%s): its old bytes are kept by the program "
            "until the new ones are complete, and given back if they are not (no copy on disk: %s)\n",
            name.c_str(), why, no_copy.c_str());
    slot.place = place;
    slot.replaces = true;
    slot.in_place = true;
    slot.old = std::move(old);
    slot.kept = kept;
    slot.lock = std::exchange(lock, -1);
    return host;
}

std::string FileTable::keep_unfinished(FILE& file) {
    if (size_on_disk(file.host) > 0) return file.beside;
    ::unlink(file.beside.c_str());
    return {};
}

int FileTable::fclose(FILE* file) {
    if (!valid(file)) return -1;
    if (file->in_place) {
        // Complete once on the disk: the copy of the old bytes is no longer needed. A file that
        // failed has had its old bytes back already (see failed()).
        bool whole = !file->failed && std::fflush(file->host) == 0 && fsync(fileno(file->host)) == 0;
        if (!whole && !file->failed) failed(*file);
        const bool closed = std::fclose(file->host) == 0;
        file->host = nullptr;
        if (!closed && whole) {
            failed(*file);
            whole = false;
        }
        if (whole && !file->kept.empty()) ::unlink(file->kept.c_str());
        release(*file);
        return whole ? 0 : -1;
    }
    if (!file->beside.empty()) {
        // Complete: on the disk, then in the old file's place at once. Otherwise the old file stays
        // and what was written stays beside it (said when the writing failed).
        bool whole = !file->failed && std::fflush(file->host) == 0 && fsync(fileno(file->host)) == 0;
        if (!whole && !file->failed) failed(*file);
        if (!whole) keep_unfinished(*file);
        const bool closed = std::fclose(file->host) == 0;
        file->host = nullptr;
        if (!closed && whole) {
            failed(*file);
            whole = false;
        }
        if (whole && std::rename(file->beside.c_str(), file->place.c_str()) != 0) {
            failed(*file);
            whole = false;
        }
        if (whole) sync_folder_of(file->place);
        release(*file);
        return whole ? 0 : -1;
    }
    // What the stream still held reaches the file here: a failure now loses it as surely as a
    // failed write.
    const bool closed = std::fclose(file->host) == 0;
    if (!closed && file->can_write) failed(*file);
    const bool whole = closed && !file->failed;
    release(*file);
    return whole ? 0 : -1;
}

void FileTable::failed(FILE& file) {
    const int why = errno;
    lost_ = true;
    if (file.failed) return;
    file.failed = true;
    if (file.in_place) {
        // The file takes no more writes: it gets its old bytes again at once.
        const bool back = file.host && give_back(file);
        const int error = errno;
        if (back) {
            if (!file.kept.empty()) ::unlink(file.kept.c_str());
            std::fprintf(stderr, "velkor: cannot write the file '%s': %s; it has its old bytes again\n",
                         file.name.c_str(), std::strerror(why));
        } else {
            std::fprintf(
                stderr,
                "velkor: cannot write the file '%s': %s; its old bytes could not be written back (%s): %s\n",
                file.name.c_str(), std::strerror(why), std::strerror(error),
                file.kept.empty() ? "they are lost" : ("they are in '" + file.kept + "'").c_str());
        }
    } else if (file.beside.empty()) {
        std::fprintf(stderr,
                     "velkor: cannot write the file '%s': %s; it holds only what was written before\n",
                     file.name.c_str(), std::strerror(why));
    } else {
        const char* old = file.replaces ? "it stays as it was" : "it was not made";
        struct stat beside {};
        const bool holds = file.host ? size_on_disk(file.host) > 0
                                     : stat(file.beside.c_str(), &beside) == 0 && beside.st_size > 0;
        if (holds)
            std::fprintf(
                stderr, "velkor: cannot write the file '%s': %s; %s, and what was written of it is in '%s'\n",
                file.name.c_str(), std::strerror(why), old, file.beside.c_str());
        else
            std::fprintf(stderr,
                         "velkor: cannot write the file '%s': %s; %s, and nothing of it could be written\n",
                         file.name.c_str(), std::strerror(why), old);
    }
    if (tell_) tell_(file.name);
}

int FileTable::fgetc(FILE* file) {
    if (!valid(file) || !file->can_read) return -1;
    if (file->pushed >= 0) {
        const int c = file->pushed;
        if (file->at >= 0) file->at += file->pushed_len;
        file->last_len = file->pushed_len;
        file->pushed = -1;
        file->pushed_len = 0;
        return c;
    }
    if (file->last_op == 2) std::fseek(file->host, 0, SEEK_CUR);
    file->last_op = 1;
    int c = std::fgetc(file->host);
    file->last_len = 1;
    if (c == '\r' && file->text) {
        const int next = std::fgetc(file->host);
        if (next == '\n') {
            file->last_len = 2;
            if (file->at >= 0) file->at += 2;
            return '\n';
        }
        if (next != EOF) std::ungetc(next, file->host);
    }
    if (c == EOF) return -1;
    if (file->at >= 0) file->at += 1;
    return c;
}

void FileTable::unget(FILE* file, int c, int len) {
    if (!valid(file) || c < 0) return;
    file->pushed = c;
    file->pushed_len = len;
    if (file->at >= 0) file->at -= len;
}

bool FileTable::fwrite_text(FILE* file, const char* bytes, std::size_t n) {
    if (!valid(file) || !file->can_write) return false;
    if (file->failed) return false;
    if (file->pushed >= 0 || file->last_op == 1) {
        // Back to the byte the reader stands at before writing.
        const long at = position(file);
        file->pushed = -1;
        file->pushed_len = 0;
        std::fseek(file->host, at, SEEK_SET);
    }
    file->last_op = 2;
    file->at = -1;
    bool written = true;
    for (std::size_t i = 0; i < n && written; i++) {
        if (bytes[i] == '\n' && file->text && std::fputc('\r', file->host) == EOF) written = false;
        if (written && std::fputc(static_cast<unsigned char>(bytes[i]), file->host) == EOF) written = false;
    }
    // What the program writes reaches the disk at once: the editor writes each field as soon as it
    // is chosen, and a power cut or a killed program must not take the fields entered so far.
    if (written && std::fflush(file->host) == 0) return true;
    failed(*file);
    return false;
}

long FileTable::ftell(FILE* file) {
    return file == unseen_reread_ ? 0 : position(file);
}

int FileTable::fseek(FILE* file, long offset, int origin) {
    if (unseen_ && valid(file)) {
        if (file == unseen_reread_ && origin == 1) origin = 0;  // from where it tells 0
        if (origin == 0 && offset == 0) {
            // Nobody sees what the reread draws: the stream stays where it stands and reads nothing.
            if (file != unseen_reread_) unseen_at_ = position(file);
            unseen_reread_ = file;
            return 0;
        }
        if (file == unseen_reread_) {
            unseen_reread_ = nullptr;
            if (origin == 0 && offset == unseen_at_) return 0;  // back where it stood, which it never left
        }
    }
    return move(file, offset, origin);
}

long FileTable::position(FILE* file) {
    if (!valid(file)) return -1;
    // Asking the host costs a system call; the reads move the offset on by what they take.
    if (file->at >= 0) return file->at;
    const long at = std::ftell(file->host);
    if (at < 0) return -1;
    file->at = file->pushed >= 0 ? at - file->pushed_len : at;
    return file->at;
}

int FileTable::move(FILE* file, long offset, int origin) {
    if (!valid(file)) return -1;
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (whence == SEEK_CUR && file->pushed >= 0) offset -= file->pushed_len;
    file->pushed = -1;
    file->pushed_len = 0;
    file->last_op = 0;
    file->at = -1;
    return std::fseek(file->host, offset, whence) == 0 ? 0 : -1;
}

int FileTable::list_timetables(std::string& listing) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!timetable_name(name)) continue;
        std::error_code type_ec;
        if (!std::filesystem::is_regular_file(it->path(), type_ec)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    // Five columns of 16 characters; a longer name takes as many columns as it needs. The blanks
    // after the last name of a row are not written, so a full row never wraps on its own.
    constexpr int COLUMN = 16;
    constexpr int COLUMNS = 5;
    int used = 0;
    std::string row;
    for (const std::string& name : names) {
        const int span = static_cast<int>(name.size()) / COLUMN + 1;
        if (used > 0 && used + span > COLUMNS) {
            row += '\n';
            listing += row;
            row.clear();
            used = 0;
        }
        if (used > 0) row.append(static_cast<std::size_t>(used * COLUMN) - row.size(), ' ');
        row += name;
        used += span;
    }
    if (!names.empty()) {
        row += '\n';
        listing += row;
    }
    return static_cast<int>(names.size());
}

}  // namespace pc
