// Formatting for the pc:: routines that take a format (printf, cprintf, fprintf): one rule for
// all, the whole text however long it comes out.
#pragma once

#include <cstdarg>
#include <string>

namespace pc {

// Formats into `text`. Returns the length, or a negative number when the format cannot be used.
int format_text(std::string& text, const char* format, va_list args);

}  // namespace pc
