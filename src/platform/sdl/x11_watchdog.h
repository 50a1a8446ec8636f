// The watch on the X server behind an SDL window. The server can go away under a running program
// (the session ends, the server dies). Xlib learns it inside whatever call it is making and would
// then end the process on the spot (status 1, the train still running), or, once told to carry on,
// wait forever in calls that wait for an answer. With the watch set, the first call of any of the
// process's connections to the display that finds it gone never goes back into Xlib: it hands the
// end to `lost`, which stops the train and ends the process. A request the server refuses (the
// window destroyed by another program), which Xlib too would end the process for, ends it so.
//
// Beside the watch, the one other thing the window asks of X11 itself: a black background, which
// the server paints the moment the window is mapped.
#pragma once

struct SDL_Window;

namespace pc {

// From now on a lost connection of any display of the process, or a request it refuses, calls
// `lost(data)`, which must not return; when the run's end is already decided (it was ending
// anyway), the process ends at once with the decided status instead, and nothing is said.
// Otherwise one line on standard error says that the display was lost (or what it refused), unless
// a signal came with it and ends the run. With an SDL built without X11 it does nothing.
void watch_x11_displays(void (*lost)(void*), void* data);

// The descriptor of the connection to `window`'s X display, which has something to read when an
// event comes; -1 on another display system or an SDL built without X11.
int x11_connection(SDL_Window* window);

// Every descriptor of the process that is connected where `connection` is (SDL opens more than one
// connection to the X server), `connection` included: up to `room` of them in `found`; returns how
// many.
int connections_like(int connection, int* found, int room);

// Makes `window`'s background black, so that the X server shows it black as soon as it is mapped,
// before any picture is sent; before the window is shown. Does nothing on another display system.
void x11_black_background(SDL_Window* window);

}  // namespace pc
