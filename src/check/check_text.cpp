// How the check quotes the timetable and says its figures.
#include "check/check_text.h"

#include <cstdio>

namespace pc::check {

// A character of the file as the report shows it.
std::string shown(int c) {
    switch (c) {
        case ' ':
            return "' '";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    if (c < 32 || c > 126) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c & 0xff);
        return buf;
    }
    return std::string(1, static_cast<char>(c));
}

std::string seconds(std::uint64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%03llu s", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return buf;
}

std::string hex(int byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", byte & 0xff);
    return buf;
}

std::string plural(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace pc::check
