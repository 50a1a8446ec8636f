// Text in the 8 x 8 font read back from a picture's pixels, as a person reads the monitor's panel:
// a cell of 8 x 8 whose pixels of another colour than the cell's own are exactly a glyph of the
// font is that character.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/parts/fonts_data.h"

namespace testing_support {

// The text from (x, y) on, as far as cells read as characters; `at(x, y)` gives a pixel's colour
// within `width` x `height`.
template <class At>
std::string text_at(const At& at, int width, int height, int x, int y) {
    std::string out;
    for (int cx = x; cx >= 0 && cx + 8 <= width && y >= 0 && y + 8 <= height; cx += 8) {
        // The cell's own colour: of those it holds, the one whose other pixels make a glyph
        // (the most common first: a bold glyph may light more than half its cell).
        std::map<std::uint32_t, int> count;
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) count[at(cx + c, y + r)]++;
        std::vector<std::pair<int, std::uint32_t>> grounds;
        for (const auto& [colour, n] : count) grounds.emplace_back(-n, colour);
        std::sort(grounds.begin(), grounds.end());
        int found = -1;
        for (std::size_t g = 0; g < grounds.size() && found < 0; g++) {
            const std::uint32_t ground = grounds[g].second;
            for (int ch = 32; ch < 127 && found < 0; ch++) {
                bool same = true;
                for (int r = 0; r < 8 && same; r++)
                    for (int c = 0; c < 8 && same; c++)
                        same =
                            ((pc::fonts::BITMAP8[ch][r] & (0x80 >> c)) != 0) == (at(cx + c, y + r) != ground);
                if (same) found = ch;
            }
        }
        if (found < 0) break;
        out += static_cast<char>(found);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Every line of text that starts at `x`, top to bottom: a line with a letter or a digit in it, the
// rows of its cells then taken (a glyph's part a row or two off can look like a stroke of another).
template <class At>
std::vector<std::string> lines_at(const At& at, int width, int height, int x) {
    std::vector<std::string> lines;
    for (int y = 0; y + 8 <= height; y++) {
        const std::string t = text_at(at, width, height, x, y);
        if (std::none_of(t.begin(), t.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        lines.push_back(t);
        y += 7;
    }
    return lines;
}

inline bool shows(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

}  // namespace testing_support
