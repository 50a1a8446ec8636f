// The file table: the slots, text mode over the host's streams, and the listing of the timetables.
#include "platform/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
    return fstat(fileno(host), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Puts the folder's entries (a rename into it) on the disk.
void sync_folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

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

void FileTable::close_all() {
    for (FILE& f : files_) {
        if (!f.host) continue;
        if (f.beside.empty() || f.failed) {
            fclose(&f);
            continue;
        }
        // The program did not finish this file: it does not take the old one's place.
        lost_ = true;
        std::fflush(f.host);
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
        f = FILE{};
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
        host = open_beside(name, *slot, m.read);
    } else if (slot && m.ok && name && *name && !irregular) {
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
        if (slot) *slot = FILE{};
        return nullptr;
    }
    FILE opened;
    opened.place = std::move(slot->place);
    opened.beside = std::move(slot->beside);
    opened.replaces = slot->replaces;
    *slot = std::move(opened);
    slot->host = host;
    slot->text = m.text;
    slot->can_read = m.read;
    slot->can_write = m.write;
    slot->name = name;
    return slot;
}

std::FILE* FileTable::open_beside(const std::string& name, FILE& slot, bool read_too) {
    // A link is followed, as opening the name would: the file it leads to is the one replaced.
    // One that leads nowhere names no place to write.
    std::string place = name;
    struct stat there {};
    bool exists = lstat(name.c_str(), &there) == 0;
    if (exists && S_ISLNK(there.st_mode)) {
        char real[PATH_MAX];
        if (realpath(name.c_str(), real) == nullptr) return nullptr;
        place = real;
        exists = stat(real, &there) == 0;
    }
    if (exists && !S_ISREG(there.st_mode)) return nullptr;
    // A file that may not be written is not replaced either.
    if (exists && access(place.c_str(), W_OK) != 0) return nullptr;
    const std::string beside = unfinished_name(place);
    // What an earlier edit left unfinished gives way to this one; anything but a file there (a
    // link, a folder) is not the program's, and stays.
    struct stat left {};
    if (lstat(beside.c_str(), &left) == 0 && (!S_ISREG(left.st_mode) || ::unlink(beside.c_str()) != 0))
        return nullptr;
    const int fd = ::open(beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (exists) {
        // The new file takes the old one's permissions and, where the program may, its owner.
        fchmod(fd, there.st_mode & 07777);
        [[maybe_unused]] const int owned = fchown(fd, there.st_uid, there.st_gid);
    }
    std::FILE* host = fdopen(fd, read_too ? "w+b" : "wb");
    if (!host) {
        ::close(fd);
        ::unlink(beside.c_str());
        return nullptr;
    }
    slot.place = place;
    slot.beside = beside;
    slot.replaces = exists;
    return host;
}

std::string FileTable::keep_unfinished(FILE& file) {
    if (size_on_disk(file.host) > 0) return file.beside;
    ::unlink(file.beside.c_str());
    return {};
}

int FileTable::fclose(FILE* file) {
    if (!valid(file)) return -1;
    if (!file->beside.empty()) {
        // Complete: on the disk, then in the old file's place at once. Otherwise the old file stays
        // and what was written stays beside it (said when the writing failed).
        bool whole = !file->failed && std::fflush(file->host) == 0 && fsync(fileno(file->host)) == 0;
        if (!whole && !file->failed) failed(*file);
        if (!whole) keep_unfinished(*file);
        if (std::fclose(file->host) != 0 && whole) {
            failed(*file);
            whole = false;
        }
        if (whole && std::rename(file->beside.c_str(), file->place.c_str()) != 0) {
            failed(*file);
            whole = false;
        }
        if (whole) sync_folder_of(file->place);
        *file = FILE{};
        return whole ? 0 : -1;
    }
    // What the stream still held reaches the file here: a failure now loses it as surely as a
    // failed write.
    const bool closed = std::fclose(file->host) == 0;
    if (!closed && file->can_write) failed(*file);
    const bool whole = closed && !file->failed;
    *file = FILE{};
    return whole ? 0 : -1;
}

void FileTable::failed(FILE& file) {
    const int why = errno;
    lost_ = true;
    if (file.failed) return;
    file.failed = true;
    if (file.beside.empty()) {
        std::fprintf(stderr,
                     "velkor: cannot write the file '%s': %s; it holds only what was written before\n",
                     file.name.c_str(), std::strerror(why));
    } else {
        const char* old = file.replaces ? "it stays as it was" : "it was not made";
        if (size_on_disk(file.host) > 0)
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
        const long at = ftell(file);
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
    if (!valid(file)) return -1;
    // Asking the host costs a system call; the reads move the offset on by what they take.
    if (file->at >= 0) return file->at;
    const long at = std::ftell(file->host);
    if (at < 0) return -1;
    file->at = file->pushed >= 0 ? at - file->pushed_len : at;
    return file->at;
}

int FileTable::fseek(FILE* file, long offset, int origin) {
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
