// The window's scale when none is given: the largest whole one at which the window, its title bar
// included, fits in the display's usable area, for the screens people have.
#include <gtest/gtest.h>

#include "platform/sdl/sdl_picture.h"

namespace {

TEST(WindowScale, TheLargestWholeScaleThatFitsTheUsableArea) {
    struct Case {
        const char* screen;
        int usable_w, usable_h;
        int beside;  // the monitor's panel
        int scale;
    };
    const Case cases[] = {
        {"a 1366 x 768 laptop", 1366, 768, 0, 1},
        {"... less its desktop's panel", 1366, 736, 0, 1},
        {"1024 x 768", 1024, 768, 0, 1},
        {"1280 x 1024, the window as wide as the screen", 1280, 1024, 0, 2},
        {"1280 x 1024 less a panel: the title bar would go below", 1280, 990, 0, 1},
        {"full HD less a panel", 1920, 1048, 0, 2},
        {"2560 x 1440", 2560, 1440, 0, 2},
        {"4K", 3840, 2160, 0, 4},
        {"smaller than the picture: never below 1", 800, 600, 0, 1},
        {"full HD with the monitor beside", 1920, 1048, 280, 2},
        {"1600 x 1200 with the monitor beside: too narrow for 2", 1600, 1200, 280, 1},
        {"1366 x 768 with the monitor beside", 1366, 768, 280, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pc::fitting_scale(c.usable_w, c.usable_h, c.beside), c.scale) << c.screen;
}

}  // namespace
