// What the program did that reached the outside world, as one typed event: a key it read, a port
// access, the speaker, a file opened, a screen shown, the latch, the run's end, and what the port
// device itself reports. The machine emits each once; the trace (which writes it as a line), the
// monitor, the dry run, the exhibition and the scheduler's quiet detection are told the event
// itself, so no part reads another part's text.
//
// A watch is told a few events more that the trace has no line for (is_traced): how the program
// reads its files, the texts it draws, and the port device's failure.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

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

namespace events {

struct Key {
    int code;  // as the program read it
};
struct PortWrite {
    int port;
    int value;  // the 16-bit word
    bool held;  // a latched port holds the byte back from the train
    // What the train gets at the data register after this write: the program's byte, or, held
    // back, what the device held already (the all-stop of the latch or the hold); -1 at another
    // port, or while the device has been given nothing.
    int wire;
};
struct PortRead {
    int port;
    int value;
    // The status register as this read saw it (at 0x379, or in the high byte at 0x378); -1 for a
    // read of another port.
    int status = -1;
};
struct Sound {
    unsigned frequency;  // 0: nosound
};
struct Open {
    std::string name;  // as the program named it
    std::string mode;
    bool ok;
    std::string as;  // the file taken instead, when only the case of its letters differs; else empty
};
struct Screen {
    bool graphics;  // else the text screen
};
struct Exit {
    int status;
};
// The port latched: the train was stopped for `reason` and stays stopped until the person acts
// (printer_port.h).
struct Latch {
    std::string reason;
};
// The person's act lifted the latch.
struct Unlatch {};
// A stop key of the program's screen came while the program was not to take it at once: the
// all-stop went on the wire there (printer_port.h, the hold).
struct StopKey {
    int code;
};
// What the machine says in its own words, which no one takes apart: the run's end ("signal 15",
// "window-close", "script-end", "error ..."), a latch kept, a file that could not be written whole,
// an edit cut short.
struct Said {
    std::string text;
};
// What the port device reports of itself ("train at 5"), stamped with its own moment.
struct Device {
    std::string text;
};

// Told to the watches alone:
// a formatted read of an open file is a FieldRead itself;
using FieldRead = pc::FieldRead;
// a move of a file's position by fseek or rewind;
struct StreamMoved {
    long from;
    long to;
};
// a text the program put on its screen (outtextxy, the console's output); `erased` when drawn in
// the background colour, which takes a text away;
struct TextShown {
    std::string text;
    bool erased;
};
// the port device failed (`what`: the failure in a few words, as the window's title says it): from
// now on the train gets nothing.
struct PortFailed {
    std::string what;
};

}  // namespace events

using EventKind = std::variant<events::Key, events::PortWrite, events::PortRead, events::Sound, events::Open,
                               events::Screen, events::Exit, events::Latch, events::Unlatch, events::StopKey,
                               events::Said, events::Device, events::FieldRead, events::StreamMoved,
                               events::TextShown, events::PortFailed>;

struct Event {
    std::uint64_t at_us = 0;  // on the machine's clock
    EventKind what;
};

// Whether the event reached the outside world by the program's own doing (a key taken, a write, a
// sound, a file, a screen, the end): a read only looks, and the device speaks for itself.
bool is_outside(const Event& event);
bool is_port(const Event& event);
// Whether the trace has a line for the event: not for those told to the watches alone.
bool is_traced(const Event& event);

// The event as the trace words it, without its time ("outport 0x378 0x0045", "key 120"); a read's
// line without the count of folded repeats.
std::string event_text(const Event& event);

}  // namespace pc
