// The pc:: routines of the files, on the installed machine: the streams, their formatted reading
// (parts/scan.h) and writing, and the listing of the timetables.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/computer.h"
#include "platform/parts/format.h"
#include "platform/parts/scan.h"
#include "platform/pc.h"

namespace pc {

namespace {

Computer& m() {
    return current_computer();
}

// The file table, for a call that changes something: the program is doing something.
FileTable& file_work() {
    Computer& machine = current_computer();
    machine.busy();
    return machine.files();
}

// What fscanf reads through: the file table, with the world served while the reading goes on (the
// device's duties, the window's events), and no more characters once a stop request is waiting (a
// signal, the window closed), so that a long read holds off neither the train's duties nor the stop.
class Reader final : public ScanReader {
public:
    Reader(Computer& machine, FileTable& table) : machine_(machine), table_(table) {}
    bool valid(const FILE* file) const { return table_.valid(file); }
    int fgetc(FILE* file) override {
        machine_.keep_up();
        return machine_.stop_pending() || machine_.reads_nothing(file) ? -1 : table_.fgetc(file);
    }
    void unget(FILE* file, int c, int len) override { table_.unget(file, c, len); }
    int last_len(const FILE* file) const override { return table_.last_len(file); }

private:
    Computer& machine_;
    FileTable& table_;
};

}  // namespace

FILE* fopen(const char* name, const char* mode) {
    return m().fopen(name, mode);
}
int fclose(FILE* file) {
    return file_work().fclose(file);
}

int fscanf(FILE* file, const char* format, ...) {
    Computer& machine = m();
    Reader files{machine, file_work()};
    if (!files.valid(file) || !format) return END_OF_FILE;
    va_list args;
    va_start(args, format);
    FieldRead seen;
    seen.format = format;
    seen.from = machine.tell(file);
    const Scanned scanned = scan(files, file, format, args);
    va_end(args);
    // A stop request cut the reading short: the run ends here, before anything else is read.
    machine.check_stop();
    seen.whole = scanned.whole;
    seen.value = scanned.value;
    seen.to = machine.tell(file);
    seen.result = scanned.result;
    machine.field_read(seen);
    return seen.result;
}

int fprintf(FILE* file, const char* format, ...) {
    FileTable& files = file_work();
    std::string text;
    va_list args;
    va_start(args, format);
    const int n = format_text(text, format, args);
    va_end(args);
    if (n < 0) return n;
    if (!files.fwrite_text(file, text.data(), text.size())) return -1;
    return n;
}

long ftell(FILE* file) {
    return m().tell(file);
}
int fseek(FILE* file, long offset, int origin) {
    Computer& machine = m();
    machine.busy();
    return machine.seek(file, offset, origin);
}
void rewind(FILE* file) {
    fseek(file, 0, FROM_START);
}

int list_timetable_files() {
    return m().list_timetable_files();
}

}  // namespace pc
