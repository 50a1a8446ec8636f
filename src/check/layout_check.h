// The look at a layout file before any session (`velkor --layout=FILE --check-layout`): what it
// holds, whether the simulated train reaches every station on it, a note for each segment that runs
// into the track screens' own texts, and, with `--shot=FILE.png`, a
// picture of it as the manual-control screen shows it, drawn by the program itself on a machine
// of its own without a window. So a person can draw their plan in a text editor and look at it.
#pragma once

#include <cstdio>
#include <string>

#include "platform/layout.h"

namespace pc {

// `name`: the layout file as given (empty: the built-in layout); `layout`: what the program's
// tables hold of it. Writes its report to `out` and the picture to `shot` (empty: none). Returns
// 0, 1 when a station cannot be reached, 2 when the picture cannot be written (said on `err`).
int check_layout(const std::string& name, const SimLayout& layout, int (*program)(), const std::string& shot,
                 std::FILE* out, std::FILE* err);

}  // namespace pc
