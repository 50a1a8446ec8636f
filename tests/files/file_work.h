// What the file-work tests share: the keys that lead into the file menu and out of the program,
// the screen positions at 640 x 480, the message of a refused name and the rows of the text
// screen, with the pictures to compare a screenshot with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "picture.h"
#include "program_steps.h"
#include "session.h"

namespace file_work {

using namespace program_steps;
using testing_support::frame_difference;
using testing_support::Image;
using testing_support::mask_difference;
using testing_support::Picture;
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
