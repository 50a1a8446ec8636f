// Formatting into a string that grows to the whole text.
#include "platform/parts/format.h"

#include <cstdio>

namespace pc {

int format_text(std::string& text, const char* format, va_list args) {
    char buf[1024];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    if (static_cast<std::size_t>(n) < sizeof buf) {
        text.assign(buf, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return n;
}

}  // namespace pc
