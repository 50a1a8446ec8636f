// The machine's files: a fixed table of text-mode streams over the host's files, and the listing
// of the timetables of the current directory.
//
// Text mode as on DOS: "\n" is written as CR LF, CR LF reads as "\n" (LF alone reads as itself),
// and ftell gives the byte offset in the file, so fseek to it comes back to the same byte. Only
// regular files are opened. Every write reaches the disk at once.
//
// A FILE the program holds is a slot of the table; a pointer that is not one of the table's open
// slots is refused by every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace pc {

// One open file: a slot of the file table.
struct FILE {
    std::FILE* host = nullptr;
    bool text = true;  // "\n" <-> CR LF
    bool can_read = false;
    bool can_write = false;
    int last_op = 0;      // 0 none, 1 read, 2 write: the host needs a seek between the two
    int pushed = -1;      // a character given back by fscanf, or -1
    int pushed_len = 0;   // how many bytes of the file it stood for
    int last_len = 0;     // how many bytes the last character read stood for (CR LF: 2)
    std::string name;     // as the program opened it, for messages
    bool failed = false;  // a write, flush or close has failed (and been said)
};

inline constexpr int MAX_FILES = 20;

class FileTable {
public:
    FileTable() = default;
    ~FileTable() { close_all(); }
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    // A write, flush or close that fails (a full disk) fails the call (fprintf's -1, fclose's -1)
    // and is said once a file on standard error, naming the file; `on_failure` hears of it too.
    void on_failure(std::function<void(const std::string& name)> tell) { tell_ = std::move(tell); }
    // Something written to a file was lost.
    bool lost() const { return lost_; }

    // Null when the table is full, the mode is not one of r w a (with + t b), or the file cannot
    // be opened as a regular file.
    FILE* fopen(const char* name, const char* mode);
    int fclose(FILE* file);
    // The next character (CR LF as "\n"), or -1.
    int fgetc(FILE* file);
    // Gives back a character that stood for `len` bytes of the file; the next fgetc takes it.
    void unget(FILE* file, int c, int len);
    int last_len(const FILE* file) const { return file->last_len; }
    bool fwrite_text(FILE* file, const char* bytes, std::size_t n);
    long ftell(FILE* file);
    int fseek(FILE* file, long offset, int origin);
    // True for an open slot of this table.
    bool valid(const FILE* file) const;
    void close_all();

    // The listing of the regular files of the current directory whose names end in ".dat" in any
    // case (DOS disks bring PRIKLAD.DAT), sorted byte by byte, in five columns of 16 characters,
    // each row ended by "\n". Returns how many it lists.
    static int list_timetables(std::string& listing);

    // The file that the program's `name` stands for: `name` itself when such a file exists;
    // otherwise the one in the same folder whose name differs from it only in the case of its
    // letters ("priklad.dat" finds PRIKLAD.DAT), of several the first in the listing's order;
    // otherwise `name`, under which a new file is made.
    static std::string host_name(const std::string& name);

private:
    void failed(FILE& file);

    std::array<FILE, MAX_FILES> files_{};
    std::function<void(const std::string&)> tell_;
    bool lost_ = false;
};

}  // namespace pc
