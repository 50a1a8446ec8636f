// What the file-work tests share: the keys that lead into the file menu and out of the program,
// the screen positions at 640 x 480, and comparisons of a screenshot with a picture drawn from what
// should be on the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/screen.h"
#include "program_steps.h"
#include "session.h"

namespace file_work {

using namespace program_steps;
using testing_support::Image;
using testing_support::Session;

// One key for the title screen, then 'p' at the main menu: the file menu reads its first choice
// at 4700 ms (title pass 1200, menu pass 750 and 1000, file menu pass 750 and 1000).
inline const std::string TO_FILE_MENU = leave_title("x") + menu_key("p");
// ESC at the file menu, ESC and 'a' at the main menu, a key for the closing title screen.
inline const std::string LEAVE = menu_key("Esc") + quit_from_menu("x");

// The design-space conversions on the 640 x 480 screen.
inline int sx(double x) {
    return static_cast<int>(639 * x / 640.0);
}
inline int sy(double y) {
    return static_cast<int>(479 * y / 480.0);
}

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

// A refused name's message on the blue prompt screen, in light green from (20, 250), compared below
// the console's echo of the typed name.
inline void expect_prompt_message(const Image& shot, const std::string& message) {
    Picture want;
    want.style(1, 4).colour(10).text(sx(20), sy(250), message);
    EXPECT_EQ(mask_difference(shot, want, 10, 0, 240, 639, 479), "") << message;
    EXPECT_EQ(shot.colour(600, 470), 1) << message;
}

// A line of the 80-column text screen with texts starting at the given columns (counted from 1).
inline std::string text_row(const std::vector<std::pair<int, std::string>>& pieces) {
    std::string row(80, ' ');
    for (const auto& [column, text] : pieces)
        row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return row;
}

inline const std::string BLANK_ROW(80, ' ');

}  // namespace file_work
