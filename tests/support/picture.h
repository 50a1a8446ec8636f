// What a screenshot should show, drawn by the platform's own graphics, and the comparisons of a
// screenshot with it: one colour inside a rectangle, or every pixel of the frame.
#pragma once

#include <string>

#include "platform/parts/screen.h"
#include "session.h"

namespace testing_support {

// A picture drawn by the platform's own graphics from what the screen should hold.
struct Picture {
    pc::Graphics g;
    Picture& colour(int c) {
        g.setcolor(c);
        return *this;
    }
    Picture& style(int font, int size) {
        g.settextstyle(font, 0, size);
        return *this;
    }
    Picture& text(int x, int y, const std::string& t) {
        g.outtextxy(x, y, t.c_str());
        return *this;
    }
};

// The pixels inside the rectangle where "the shot shows `colour`" and "the picture holds `colour`"
// disagree; empty when they agree everywhere.
inline std::string mask_difference(const Image& shot, const Picture& want, int colour, int left, int top,
                                   int right, int bottom) {
    int count = 0;
    std::string first;
    for (int y = top; y <= bottom; y++) {
        for (int x = left; x <= right; x++) {
            bool got = shot.colour(x, y) == colour;
            bool expected = want.g.pixel(x, y) == colour;
            if (got != expected) {
                if (count == 0) {
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                            (got ? "shows" : "lacks") + " colour " + std::to_string(colour);
                }
                count++;
            }
        }
    }
    if (count == 0) return "";
    return std::to_string(count) + " pixels differ, first at " + first;
}

// Every pixel of the shot against the picture, colour 0 of the picture standing for `background`.
inline std::string frame_difference(const Image& shot, const Picture& want, int background) {
    if (shot.width != pc::SCREEN_W || shot.height != pc::SCREEN_H)
        return "the shot is " + std::to_string(shot.width) + " x " + std::to_string(shot.height) +
               ", not the graphics screen";
    int count = 0;
    std::string first;
    for (int y = 0; y < pc::SCREEN_H; y++) {
        for (int x = 0; x < pc::SCREEN_W; x++) {
            int expected = want.g.pixel(x, y) == 0 ? background : want.g.pixel(x, y);
            int got = shot.colour(x, y);
            if (got != expected) {
                if (count == 0) {
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows " +
                            std::to_string(got) + " for " + std::to_string(expected);
                }
                count++;
            }
        }
    }
    if (count == 0) return "";
    return std::to_string(count) + " pixels differ, first at " + first;
}

}  // namespace testing_support
