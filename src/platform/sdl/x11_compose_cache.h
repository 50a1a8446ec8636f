// Xlib's table of compose sequences, kept between starts. As SDL opens its X11 video, Xlib opens
// its input method and reads the table of the locale's compose sequences (dead keys, the Compose
// key): the en_US.UTF-8 one, which most UTF-8 locales use, has some 5,700 lines, and reading it
// is about half of the time from the program's start to its first frame. Given a folder of the
// user's own in XCOMPOSECACHE, Xlib writes the table it read there and maps it at the next start
// instead (for a day; then it reads the source again).
#pragma once

namespace pc {

// Names the program's cache folder for Xlib's table ($XDG_CACHE_HOME/velkor/compose, made for the
// user alone where it is missing), before SDL opens its video. Leaves a folder the user named in
// XCOMPOSECACHE alone, and does nothing for root or a program running with another's rights: Xlib
// keeps no table for them.
void keep_compose_table();

}  // namespace pc
