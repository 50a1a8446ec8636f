// What the program did that reached the outside world, as one typed event: a key it read, a port
// access, the speaker, a file opened, a screen shown, the run's end, and what the port device
// itself reports. The machine emits each once; the trace (which writes it as a line), the
// monitor, the dry run, the exhibition and the scheduler's quiet detection are told the event
// itself, so no part reads another part's text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace pc {

namespace events {

struct Key {
    int code;  // as the program read it
};
struct PortWrite {
    int port;
    int value;  // the 16-bit word
    bool held;  // a latched port holds the byte back from the train
};
struct PortRead {
    int port;
    int value;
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
// What the machine says in its own words, which no one takes apart: the run's end ("signal 15",
// "window-close", "script-end", "error ..."), the latch ("latch REASON", "unlatch"), a file that
// could not be written whole, an edit cut short.
struct Said {
    std::string text;
};
// What the port device reports of itself ("train at 5"), stamped with its own moment.
struct Device {
    std::string text;
};

}  // namespace events

using EventKind = std::variant<events::Key, events::PortWrite, events::PortRead, events::Sound, events::Open,
                               events::Screen, events::Exit, events::Said, events::Device>;

struct Event {
    std::uint64_t at_us = 0;  // on the machine's clock
    EventKind what;
};

// Whether the event reached the outside world by the program's own doing (a key taken, a write, a
// sound, a file, a screen, the end): a read only looks, and the device speaks for itself.
bool is_outside(const Event& event);
bool is_port(const Event& event);

// The event as the trace words it, without its time ("outport 0x378 0x0045", "key 120"); a read's
// line without the count of folded repeats.
std::string event_text(const Event& event);

}  // namespace pc
