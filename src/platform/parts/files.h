// The machine's files: a fixed table of text-mode streams over the host's files, and the listing
// of the timetables of the current directory.
//
// Text mode as on DOS: "\n" is written as CR LF, CR LF reads as "\n" (LF alone reads as itself),
// and ftell gives the byte offset in the file, so fseek to it comes back to the same byte. Only
// regular files are opened. Every write reaches the disk at once.
//
// A file opened to be written anew ("w", "w+") is written beside its place, in NAME.unfinished,
// and takes the place of NAME only once the program closes it whole: until then NAME stays as it
// was (or missing, for a new file), so an edit that never finishes (the program ended in the
// middle, a full disk) cannot leave a cut record or an emptied file there. What was written is
// kept in NAME.unfinished, which a line on standard error names; one that holds nothing is
// removed. The new file takes the old one's owner, group and mode.
//
// Where that cannot be (the folder may not be written, but the file may; or the new file could not
// be given the old one's owner and group, as for a member of the file's group who is not its owner),
// or must not be (the file has other hard links, which would keep the old bytes when a new file took
// this name), the file is written in place, as DOS did: emptied and written from its start, so it
// keeps its owner, group, mode and every name it has. Its old bytes are kept meanwhile, by the
// table and in a copy in the user's state folder (see state_folder()), both said on standard
// error: an edit that does not finish gives the file its old bytes back, and a program killed in
// the middle leaves them in the copy.
//
// A file being written anew is held by the table (a lock on it and on NAME.unfinished) until it is
// closed: another VELKOR that opens it to be written anew at the same time is refused, and said,
// so no two edits of one file cut or lose each other's work. A link is written through only while
// it leads to a file in its own folder (or below): one that leads out of the folder is refused, and
// said, and so is opening it to be written in any other mode.
//
// A FILE the program holds is a slot of the table; a pointer that is not one of the table's open
// slots is refused by every call.
#pragma once

#include <sys/stat.h>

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
    long at = -1;         // the offset ftell gives, while it is known without asking the host
    std::string name;     // as the program opened it, for messages
    bool failed = false;  // a write, flush or close has failed (and been said)
    // Written anew: `place` is where the file goes once complete (`name`, or the file a link there
    // leads to), `beside` where it is written meanwhile; `replaces` when a file stood at `place`
    // when it was opened.
    std::string place;
    std::string beside;
    bool replaces = false;
    // Written in place (see the top of this file): `old` is what the file held before, `kept` where
    // a copy of it is on disk ("" for nowhere).
    bool in_place = false;
    std::string old;
    std::string kept;
    // A descriptor that holds the lock on the file that stood at `place`, or -1.
    int lock = -1;
};

// Where a file opened to be written anew is written until it is complete.
std::string unfinished_name(const std::string& name);

inline constexpr int MAX_FILES = 20;

class FileTable {
public:
    FileTable() = default;
    ~FileTable() { close_all(); }
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    // A write, flush or close that fails (a full disk) fails the call (fprintf's -1, fclose's -1)
    // and is said once a file on standard error, naming the file; `on_failure` hears of it too.
    // From then on the file takes no more writes: what it holds would have a hole.
    void on_failure(std::function<void(const std::string& name)> tell) { tell_ = std::move(tell); }
    // A file being written anew was left unfinished by close_all() (the program did not close it):
    // `kept` is where what was written of it stays ("" when nothing was).
    void on_unfinished(std::function<void(const std::string& name, const std::string& kept)> tell) {
        tell_unfinished_ = std::move(tell);
    }
    // Something written to a file was lost, or a file was left unfinished.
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

    // A table whose reading nobody sees (the dry run's): a stream moved back to its start is left
    // where it stands, tells 0 and reads as ended (reads_nothing), as if the reread were over at
    // once; moved back to where it stood, it carries on from there.
    void set_unseen(bool unseen) { unseen_ = unseen; }
    // The stream reads as ended: unseen, it was moved back to its start.
    bool reads_nothing(const FILE* file) const { return file == unseen_reread_; }
    // Closes every open file, as the end of a run does: a file being written anew is left
    // unfinished (see the top of this file) and said so.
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
    // Where the stream stands and moving it, on the host's stream.
    long position(FILE* file);
    int move(FILE* file, long offset, int origin);
    void failed(FILE& file);
    // A file written anew that will not take its place: what was written stays beside it, or
    // nothing at all when nothing was. Returns where it stays ("" for nowhere).
    std::string keep_unfinished(FILE& file);
    // Opens `name` to be written anew, beside its place or in place; null when it cannot be.
    std::FILE* open_anew(const std::string& name, FILE& slot, bool read_too);
    // Opens the existing file `place` (the regular file `there`, locked by `lock` when that is not
    // -1) to be written anew in place, for the reason `why`; null when it cannot be.
    std::FILE* open_in_place(const std::string& name, const std::string& place, const struct stat& there,
                             FILE& slot, bool read_too, int& lock, const char* why);
    // A file written in place that will not be finished: its old bytes again. Says nothing;
    // returns false with errno set when they could not all be written.
    static bool give_back(FILE& file);
    // Empties a slot, letting go of what it holds besides its stream.
    static void release(FILE& file);

    std::array<FILE, MAX_FILES> files_{};
    std::function<void(const std::string&)> tell_;
    std::function<void(const std::string&, const std::string&)> tell_unfinished_;
    bool lost_ = false;
    bool unseen_ = false;
    // Unseen, the stream moved back to its start: it is left where it stood (at unseen_at_).
    const FILE* unseen_reread_ = nullptr;
    long unseen_at_ = 0;
};

}  // namespace pc
