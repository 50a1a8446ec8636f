// The file table: the slots, text mode over the host's streams, and the listing of the timetables.
#include "platform/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace pc {

namespace {

struct Mode {
    bool ok = false;
    bool read = false, write = false, text = true;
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

}  // namespace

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
        if (f.host) fclose(&f);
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
    if (slot && m.ok && name && *name && !irregular) {
        host = std::fopen(name, m.host);
        if (host) {
            struct stat st {};
            if (fstat(fileno(host), &st) != 0 || !S_ISREG(st.st_mode)) {
                std::fclose(host);
                host = nullptr;
            }
        }
    }
    if (!host) return nullptr;
    *slot = FILE{};
    slot->host = host;
    slot->text = m.text;
    slot->can_read = m.read;
    slot->can_write = m.write;
    slot->name = name;
    return slot;
}

int FileTable::fclose(FILE* file) {
    if (!valid(file)) return -1;
    // What the stream still held reaches the file here: a failure now loses it as surely as a
    // failed write.
    const bool closed = std::fclose(file->host) == 0;
    if (!closed && file->can_write) failed(*file);
    const bool whole = closed && !file->failed;
    *file = FILE{};
    return whole ? 0 : -1;
}

void FileTable::failed(FILE& file) {
    lost_ = true;
    if (file.failed) return;
    file.failed = true;
    std::fprintf(stderr, "velkor: cannot write the file '%s': %s; it holds only what was written before\n",
                 file.name.c_str(), std::strerror(errno));
    if (tell_) tell_(file.name);
}

int FileTable::fgetc(FILE* file) {
    if (!valid(file) || !file->can_read) return -1;
    if (file->pushed >= 0) {
        const int c = file->pushed;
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
            return '\n';
        }
        if (next != EOF) std::ungetc(next, file->host);
    }
    return c == EOF ? -1 : c;
}

void FileTable::unget(FILE* file, int c, int len) {
    if (!valid(file) || c < 0) return;
    file->pushed = c;
    file->pushed_len = len;
}

bool FileTable::fwrite_text(FILE* file, const char* bytes, std::size_t n) {
    if (!valid(file) || !file->can_write) return false;
    if (file->pushed >= 0 || file->last_op == 1) {
        // Back to the byte the reader stands at before writing.
        const long at = ftell(file);
        file->pushed = -1;
        file->pushed_len = 0;
        std::fseek(file->host, at, SEEK_SET);
    }
    file->last_op = 2;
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
    const long at = std::ftell(file->host);
    if (at < 0) return -1;
    return file->pushed >= 0 ? at - file->pushed_len : at;
}

int FileTable::fseek(FILE* file, long offset, int origin) {
    if (!valid(file)) return -1;
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (whence == SEEK_CUR && file->pushed >= 0) offset -= file->pushed_len;
    file->pushed = -1;
    file->pushed_len = 0;
    file->last_op = 0;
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
