// The fonts built into the program: two stroked faces and two bitmap faces. The data is generated
// at build time by tools/fontgen from Debian's font packages; the drawing is in screen.cpp.
#pragma once

#include <cstdint>

namespace pc::fonts {

// A point's x of PEN_UP lifts the pen before the next point.
inline constexpr std::int8_t PEN_UP = -128;

// One glyph of a stroked font, in font units (y grows downwards): its left and right extent and
// its points, `count` (x, y) pairs from pair `first` on.
struct StrokeGlyph {
    std::int16_t left;
    std::int16_t right;
    std::uint16_t first;
    std::uint16_t count;
};

struct StrokeFont {
    int first_char;  // the glyphs stand for first_char .. last_char
    int last_char;
    int cap_top;           // y of a capital's top
    int baseline;          // y of the baseline
    double blank_advance;  // the width given to a blank and to characters the font lacks
    const StrokeGlyph* glyphs;
    const std::int8_t* points;  // x, y, x, y, ...

    const StrokeGlyph* glyph(unsigned char c) const {
        return c >= first_char && c <= last_char ? &glyphs[c - first_char] : nullptr;
    }
};

extern const StrokeFont TRIPLEX;  // font 1
extern const StrokeFont SMALL;    // font 2

// Bitmap faces, one byte a row, the leftmost pixel in the top bit.
extern const std::uint8_t BITMAP8[256][8];     // font 0, the 8 x 8 graphics font
extern const std::uint8_t CONSOLE16[256][16];  // the console's 8 x 16 cells

}  // namespace pc::fonts
