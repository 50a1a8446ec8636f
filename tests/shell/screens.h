// What the shell's tests share: the sessions and their pieces of script, and what they look for on
// a screenshot: where a colour lies, and which colours a part of the screen shows.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "platform/pc.h"
#include "program_steps.h"
#include "session.h"

namespace shell_tests {

using namespace program_steps;
using enum pc::Colour;
using testing_support::Image;
using testing_support::Session;
using testing_support::TraceLine;

struct Bounds {
    int left = 640, top = 480, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

// The smallest rectangle around the pixels of `colour` inside the region (edges included).
inline Bounds bounds(const testing_support::Image& image, int colour, int left, int top, int right,
                     int bottom) {
    Bounds b;
    for (int y = top; y <= bottom; y++) {
        for (int x = left; x <= right; x++) {
            if (image.colour(x, y) == colour) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
        }
    }
    return b;
}

// The colours other than `background` inside the region, with their pixel counts.
inline std::map<int, int> colours(const testing_support::Image& image, int left, int top, int right,
                                  int bottom, int background = 0) {
    std::map<int, int> found;
    for (int y = top; y <= bottom; y++) {
        for (int x = left; x <= right; x++) {
            int c = image.colour(x, y);
            if (c != background) found[c]++;
        }
    }
    return found;
}

inline std::string describe(const std::map<int, int>& found) {
    std::string text;
    for (auto [colour, n] : found) text += std::to_string(colour) + ":" + std::to_string(n) + " ";
    return text.empty() ? "nothing" : text;
}

}  // namespace shell_tests
