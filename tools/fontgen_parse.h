// The parsers of the font generator: Hershey .jhf glyph records and PSF console fonts, from the
// bytes of a file (the generator reads and decompresses the files). Kept in a header of their own
// so that the tests can feed them data of their own.
//
// Hershey .jhf glyph records: columns 1-5 the glyph's number, 6-8 the count of coordinate pairs,
// then the pairs, two characters each, every coordinate being the character's code minus 'R'. The
// first pair is the glyph's left and right extent; " R" lifts the pen. A record longer than a line
// goes on at the start of the next line. y grows downwards; capitals stand from -12 to the baseline
// at 9.
//
// Two repairs of the data: a glyph whose extents are empty although it has strokes (the triplex
// 'J', number 3010, has left = right) gets extents of its strokes' width plus 2 units on each side,
// so that it no longer runs into its neighbour; and each stroked font's blank gets the average
// advance of the font's printable characters (33..126), so that runs of blanks stand about as wide
// as the same number of characters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fontgen {

inline constexpr int FIRST_CHAR = 32;
inline constexpr int LAST_CHAR = 126;
inline constexpr int GLYPH_COUNT = LAST_CHAR - FIRST_CHAR + 1;
inline constexpr int PEN_UP = -128;

[[noreturn]] inline void fail(const std::string& message) {
    throw std::runtime_error(message);
}

struct Glyph {
    int number = 0;
    int left = 0;
    int right = 0;
    std::vector<std::pair<int, int>> points;  // x == PEN_UP: the pen goes up
};

struct StrokeFont {
    std::vector<Glyph> glyphs;  // characters FIRST_CHAR..LAST_CHAR
    int cap_top = 0;
    int baseline = 0;
    double blank = 0;
};

inline StrokeFont parse_jhf(const std::vector<unsigned char>& bytes, const std::string& path) {
    std::size_t i = 0;
    auto at_end = [&] { return i >= bytes.size(); };
    // The next character of the record, stepping over line ends (a record may go on over lines).
    auto next = [&]() -> int {
        while (!at_end() && (bytes[i] == '\n' || bytes[i] == '\r')) ++i;
        if (at_end()) fail(path + ": a glyph record ends early");
        return bytes[i++];
    };
    auto field = [&](int width) {
        std::string text;
        for (int k = 0; k < width; ++k) text += static_cast<char>(next());
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string::npos) fail(path + ": empty number field");
        char* end = nullptr;
        const long value = std::strtol(text.c_str() + start, &end, 10);
        if (*end != '\0' && *end != ' ') fail(path + ": bad number field '" + text + "'");
        return static_cast<int>(value);
    };

    StrokeFont font;
    while (static_cast<int>(font.glyphs.size()) < GLYPH_COUNT) {
        while (!at_end() && (bytes[i] == '\n' || bytes[i] == '\r')) ++i;
        if (at_end()) fail(path + ": fewer than " + std::to_string(GLYPH_COUNT) + " glyphs");
        Glyph glyph;
        glyph.number = field(5);
        const int pairs = field(3);
        if (pairs < 1) fail(path + ": glyph " + std::to_string(glyph.number) + " has no extents");
        for (int k = 0; k < pairs; ++k) {
            const int cx = next();
            const int cy = next();
            if (k == 0) {
                glyph.left = cx - 'R';
                glyph.right = cy - 'R';
            } else if (cx == ' ' && cy == 'R') {
                glyph.points.emplace_back(PEN_UP, 0);
            } else {
                glyph.points.emplace_back(cx - 'R', cy - 'R');
            }
        }
        // The rest of the line, if any, belongs to no glyph.
        while (!at_end() && bytes[i] != '\n') ++i;
        font.glyphs.push_back(glyph);
    }

    for (Glyph& glyph : font.glyphs) {
        int lo = 1000;
        int hi = -1000;
        for (auto [x, y] : glyph.points)
            if (x != PEN_UP) lo = std::min(lo, x), hi = std::max(hi, x);
        if (glyph.right <= glyph.left && lo <= hi) {
            glyph.left = lo - 2;
            glyph.right = hi + 2;
        }
    }

    // The cap height from the capital H.
    const Glyph& h = font.glyphs['H' - FIRST_CHAR];
    int top = 1000;
    int bottom = -1000;
    for (auto [x, y] : h.points)
        if (x != PEN_UP) top = std::min(top, y), bottom = std::max(bottom, y);
    if (top > bottom) fail(path + ": the glyph for H has no strokes");
    font.cap_top = top;
    font.baseline = bottom;

    double sum = 0;
    for (int c = FIRST_CHAR + 1; c <= LAST_CHAR; ++c) {
        const Glyph& g = font.glyphs[c - FIRST_CHAR];
        sum += g.right - g.left;
    }
    font.blank = sum / (LAST_CHAR - FIRST_CHAR);
    return font;
}

// PSF1 (magic 36 04) or PSF2 (magic 72 b5 4a 86) console font: 256 glyphs of 8 x `height`.
inline std::vector<unsigned char> parse_psf(const std::vector<unsigned char>& bytes, const std::string& path,
                                            int height) {
    std::size_t offset = 0;
    std::size_t glyphs = 0;
    std::size_t glyph_bytes = 0;
    int width = 8;
    int rows = 0;
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    };
    if (bytes.size() >= 4 && bytes[0] == 0x36 && bytes[1] == 0x04) {
        offset = 4;
        glyphs = (bytes[2] & 0x01) ? 512 : 256;
        glyph_bytes = bytes[3];
        rows = bytes[3];
    } else if (bytes.size() >= 32 && u32(0) == 0x864ab572u) {
        offset = u32(8);
        glyphs = u32(16);
        glyph_bytes = u32(20);
        rows = static_cast<int>(u32(24));
        width = static_cast<int>(u32(28));
    } else {
        fail(path + ": not a PSF font");
    }
    if (width != 8 || rows != height || glyph_bytes != static_cast<std::size_t>(height))
        fail(path + ": expected glyphs of 8 x " + std::to_string(height) + ", found " +
             std::to_string(width) + " x " + std::to_string(rows));
    if (glyphs < 256 || bytes.size() < offset + 256 * glyph_bytes) fail(path + ": fewer than 256 glyphs");
    return {bytes.begin() + static_cast<long>(offset),
            bytes.begin() + static_cast<long>(offset + 256 * glyph_bytes)};
}

}  // namespace fontgen
