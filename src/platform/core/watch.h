// Someone who follows the machine as the program works it: the monitor beside the window, the dry
// run of a timetable. A watch is told what reaches the port and the trace, and how the program reads
// its files; it never changes what the program sees, except that a dry run may press a key where the
// program would otherwise wait for ever.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/events.h"

namespace pc {

// One formatted read of a file (one pc::fscanf call).
struct FieldRead {
    const char* format = "";
    long from = 0;       // the stream's position before the read ...
    long to = 0;         // ... and after it
    int result = 0;      // what fscanf returned: the fields stored, or END_OF_FILE
    bool whole = false;  // the whole format was matched (every literal after the field found)
    int value = 0;       // the first field stored: a character's code or a number
};

class Watch {
public:
    virtual ~Watch() = default;

    // Every event the machine emits (events.h), in order: what the trace writes a line for.
    virtual void event(const Event& /*event*/) {}
    // The byte the data register now holds.
    virtual void data_written(std::uint64_t /*now_us*/, int /*byte*/) {}
    // The status register as the program read it (at 0x379, or in the high byte at 0x378).
    virtual void status_read(std::uint64_t /*now_us*/, int /*status*/) {}
    // A formatted read of an open file, and a move of its position by fseek or rewind.
    virtual void field_read(std::uint64_t /*now_us*/, const FieldRead& /*read*/) {}
    virtual void stream_moved(long /*from*/, long /*to*/) {}
    // The port latched: the train was stopped for `reason` and stays stopped until the person
    // acts (printer_port.h); and the person's act lifted it.
    virtual void latched(std::uint64_t /*now_us*/, const std::string& /*reason*/) {}
    virtual void lifted(std::uint64_t /*now_us*/) {}
    // A text the program put on its screen (outtextxy, the console's output); `erased` when drawn in
    // the background colour, which takes a text away.
    virtual void text_shown(std::uint64_t /*now_us*/, const char* /*text*/, bool /*erased*/) {}
    // The port device failed (`what`: the failure in a few words, as the window's title says it);
    // from now on the train gets nothing.
    virtual void port_failed(std::uint64_t /*now_us*/, const std::string& /*what*/) {}
    // The program waits and nothing can change any more on the virtual clock: the run would end
    // here. A key code to press instead, or -1.
    virtual int stalled(std::uint64_t /*now_us*/) { return -1; }
    // On the real clock, the machine services the outside world: in every wait of the program, at
    // least every 100 ms while the program runs as it should.
    virtual void serviced(std::uint64_t /*now_us*/) {}
    // On the real clock, the machine's thread blocks until `until_ns` on the host's monotonic clock
    // (UINT64_MAX: until something wakes it), and it woke: meanwhile it waits as it should, however
    // long that takes, rather than hangs. Called on the machine's thread.
    virtual void waits(std::uint64_t /*until_ns*/) {}
    virtual void woke() {}
};

}  // namespace pc
