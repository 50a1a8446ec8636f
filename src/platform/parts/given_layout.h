// The layout given at the start (--layout=FILE), which the pc::layout_* routines hand the program's
// tables. It is installed once, before anything reads the tables (the program, the simulated
// layout made from them, a dry run's own machines), and stays for the whole run.
#pragma once

#include "platform/layout.h"

namespace pc {

// Installs `layout` (null: none, the program shows its own) and returns the one installed before.
// The layout must outlive its installation.
const SimLayout* install_layout(const SimLayout* layout);

}  // namespace pc
