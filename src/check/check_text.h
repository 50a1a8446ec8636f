// The timetable as the check quotes it: the file's bytes with the line of an offset in them, a
// byte as the report shows it, and the report's words for moments, bytes and counts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace pc::check {

inline bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool is_text(int c) {
    return (c >= 32 && c < 127) || is_blank(c);
}

// A character of the file as the report shows it ("' '", "\n", "\x1a", "p").
std::string shown(int c);
// Milliseconds as the report says them ("12.300 s").
std::string seconds(std::uint64_t ms);
// A byte in hex ("0x45").
std::string hex(int byte);
// A count and its noun ("1 step", "3 steps").
std::string plural(long long n, const char* one, const char* many);

// The file's bytes and the line of an offset in it. The offsets asked for move on with the run, so
// the line is counted from the last one asked for, not from the start.
class Text {
public:
    explicit Text(std::string bytes) : bytes_(std::move(bytes)) {}

    long size() const { return static_cast<long>(bytes_.size()); }
    // The byte at `at`, or -1 past the end.
    int at(long i) const {
        return i >= 0 && i < size() ? static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]) : -1;
    }
    bool starts_with(const char* prefix) const { return bytes_.rfind(prefix, 0) == 0; }

    int line_of(long offset) {
        offset = std::clamp(offset, 0L, size());
        const auto from = bytes_.begin() + std::min(offset, cursor_);
        const auto to = bytes_.begin() + std::max(offset, cursor_);
        const auto lines = static_cast<int>(std::count(from, to, '\n'));
        cursor_line_ += offset >= cursor_ ? lines : -lines;
        cursor_ = offset;
        return cursor_line_;
    }

    // The line holding `offset`, without its line end, as the report quotes it.
    std::string line_at(long offset) const {
        offset = std::clamp(offset, 0L, size());
        long start = offset, end = offset;
        while (start > 0 && bytes_[static_cast<std::size_t>(start - 1)] != '\n') start--;
        while (end < size() && bytes_[static_cast<std::size_t>(end)] != '\n' &&
               bytes_[static_cast<std::size_t>(end)] != '\r')
            end++;
        std::string quoted;
        for (long i = start; i < end && quoted.size() < 40; i++) {
            const int c = at(i);
            quoted += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : shown(c);
        }
        if (end - start > 40) quoted += "...";
        return "'" + quoted + "'";
    }

private:
    std::string bytes_;
    long cursor_ = 0;
    int cursor_line_ = 1;
};

}  // namespace pc::check
