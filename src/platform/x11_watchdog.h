// The watch on the X server behind an SDL window. The server can go away under a running program
// (the session ends, the server dies); Xlib would then end the process on the spot with the train
// still running. With the watch set, the loss is only noted, so that the window can report it as a
// close and the machine stops the train and ends in order.
#pragma once

struct SDL_Window;

namespace pc {

// Sets *lost to true once the connection of `window`'s X display is gone. Needs libX11 1.7 or
// later; with an older one, another display system or an SDL built without X11, it does nothing.
void watch_x11_display(SDL_Window* window, bool* lost);

// The descriptor of the connection to `window`'s X display, which has something to read when an
// event comes; -1 on another display system or an SDL built without X11.
int x11_connection(SDL_Window* window);

}  // namespace pc
