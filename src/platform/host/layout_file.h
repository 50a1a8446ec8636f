// A layout file (--layout=FILE): the person's own railway, which every track screen, the simulated
// train, the monitor and the dry run follow instead of the program's built-in plan.
//
// Text, one item a line; '#' starts a comment, blank lines are ignored; whole numbers in the
// 640 x 480 design space of the screen (x 0..639, y 0..479):
//
//     segment X1 Y1 X2 Y2     a straight piece of track from (X1, Y1) to (X2, Y2); at most 24
//     station N X Y           station N (0..14, each once) at (X, Y) on a horizontal or vertical
//                             segment
//
// The segments must make one track: each joins the rest where an end of one lies on another (an
// end bar across the end of a line joins it so). A station's tick is worked out from its segment as
// the track's tables store it: on a horizontal track it starts 3 units below the point, on a
// vertical one 3 units to its left.
#pragma once

#include <cstddef>
#include <string>

#include "platform/layout.h"

namespace pc {

inline constexpr int LAYOUT_SEGMENTS = 24;
inline constexpr int LAYOUT_STATIONS = 15;
// A layout is a few dozen lines; a file that goes on past this many bytes is not one (a disk
// image or a film given by mistake), and is refused before it fills the memory.
inline constexpr std::size_t LAYOUT_MAX_BYTES = 1u << 20;

// Reads the layout text `text` of the file `name` into `layout`: its segments in the file's order,
// and LAYOUT_STATIONS stations by number, those the file lacks not present. False when anything
// is wrong, with `error` one line naming the file, the line and what is wrong; `layout` is then
// left as it was.
bool parse_layout(const std::string& text, const std::string& name, SimLayout& layout, std::string& error);

// The same from the file `path`, which must be a regular file the program can read, of at most
// LAYOUT_MAX_BYTES.
bool read_layout_file(const std::string& path, SimLayout& layout, std::string& error);

}  // namespace pc
