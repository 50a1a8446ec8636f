// A backend shows the machine's screen to a person and brings their keys in: the SDL window
// (backend_sdl.cpp), or nothing at all in a headless session (headless_backend.h, where the key
// script and the virtual clock stand in). It also says which clock the machine runs on, and saves
// the script's shots and dumps of what is shown.
//
// The machine's scheduler calls the backend from every wait of the program (delay, getch, kbhit,
// inport): to wait until the wait's next due moment, to take the events, and at most 60 times a
// second to present.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host_clock.h"
#include "platform/picture/display.h"

namespace pc {

// Where a backend delivers what the person does.
class InputSink {
public:
    virtual ~InputSink() = default;
    // One DOS key code: a character's code, or 0 and then a scan code for a function or arrow key
    // (the backend calls key() twice for those). `repeat`: the key's auto-repeat, not a press.
    virtual void key(int code, bool repeat) = 0;
    // The emergency stop, outside the program's keys (the Pause key, the monitor's STOP button):
    // the train stopped at once, and latched until the person acts; `what` says which was pressed.
    virtual void emergency_stop(const std::string& /*what*/) {}
    // The window was closed: the machine stops the train and ends the program.
    virtual void close_requested() = 0;
    // The display went away under a call of the backend's, which must not go back to where it was:
    // the machine stops the train, completes the trace and ends the process from here.
    virtual void display_lost() {}
};

class Backend {
public:
    virtual ~Backend() = default;

    // Where the backend delivers what happens outside its poll_events (the display lost in the
    // middle of a call); the sink outlives the backend.
    virtual void connect(InputSink& /*sink*/) {}

    // The machine's clock: virtual (it moves only as the program waits, and jumps over stretches in
    // which nothing can happen) or the real one.
    virtual bool virtual_clock() const = 0;
    // A window that a person looks at and types into: its events are taken promptly and its
    // picture presented; with none, a session whose script is used up ends.
    virtual bool window() const = 0;

    // Shows `display`; called when its generation changed, at most 60 times a second.
    virtual void present(const Display& display) = 0;
    // Delivers the events that arrived since the last call. Never blocks.
    virtual void poll_events(InputSink& sink) = 0;
    // The speaker: a square wave at `frequency` Hz, or silence for 0.
    virtual void speaker(unsigned frequency) = 0;
    // A line about the train for the window's title; may be ignored.
    virtual void set_status(const std::string& /*status*/) {}
    // Waits until the host's monotonic clock reads `monotonic_ns` (see host_clock.h), the next due
    // moment of the program's wait, or until `descriptor` (when not -1) has something to read.
    // A window ends the wait early too when the person does something (or the window needs
    // drawing): poll_events() then has events to deliver. A signal may end the wait early.
    // True when the wait ended for the descriptor alone.
    virtual bool wait_until(std::uint64_t monotonic_ns, int descriptor) {
        return wait_readable_until(descriptor, monotonic_ns);
    }
    // The key script's "shot FILE" (the screen as shown, as a PNG) and "dump FILE" (the text
    // screen's 25 lines). False with `error` set when the file cannot be written.
    virtual bool save_shot(const Display& display, const std::string& path, std::string& error) = 0;
    virtual bool save_dump(const Display& display, const std::string& path, std::string& error) = 0;
    // The key script's "window-shot FILE": the picture as the window shows it at scale 1, with
    // `panel` (when there is one) beside it, brought up to `now_us`. A backend that cannot draw the
    // panel saves the screen alone.
    virtual bool save_window_shot(const Display& display, SidePanel* /*panel*/, std::uint64_t /*now_us*/,
                                  const std::string& path, std::string& error) {
        return save_shot(display, path, error);
    }
};

struct SdlOptions {
    int scale = 0;  // 0: the largest whole scale that fits the display's usable area
    bool fullscreen = false;
    SidePanel* panel = nullptr;  // shown beside the picture when set (not owned)
};

// Opens the SDL window. On failure (no display) returns null and sets `error` to one line that says
// so and names --video=headless and xvfb-run.
std::unique_ptr<Backend> open_sdl_backend(const SdlOptions& options, std::string& error);

}  // namespace pc
