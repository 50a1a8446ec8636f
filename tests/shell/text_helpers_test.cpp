// The position forms and the number text shared by every screen, in-process on a headless machine:
// the pixels the design positions give on the 640 x 480 screen, and numbers drawn as their plain
// decimal text.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "shell/shell.h"

namespace {

using Frame = std::array<std::uint8_t, pc::SCREEN_W * pc::SCREEN_H>;

class TextHelpers : public ::testing::Test {
protected:
    pc::HeadlessMachine m;

    void SetUp() override {
        int driver = pc::DETECT, mode = 0;
        pc::initgraph(&driver, &mode, "");
    }
};

// The worked examples of the forms, and the ends of the design space.
TEST_F(TextHelpers, DesignPositionsLandOnTheirPixels) {
    struct Case {
        const char* what;
        int got, pixel;
    };
    const Case cases[] = {
        {"scale_x(50)", velkor::scale_x(50), 49},
        {"scale_x(455)", velkor::scale_x(455), 454},
        {"scale_x(640)", velkor::scale_x(640), 639},
        {"scale_x(0)", velkor::scale_x(0), 0},
        {"scale_y(50)", velkor::scale_y(50), 49},
        {"scale_y(400)", velkor::scale_y(400), 399},
        {"scale_y(480)", velkor::scale_y(480), 479},
        {"frac_w(430/640)", velkor::frac_w(430.0 / 640), 429},
        {"frac_w(50/480), a y taken from the width", velkor::frac_w(50.0 / 480), 66},
        {"frac_w(80/480), a y taken from the width", velkor::frac_w(80.0 / 480), 106},
        {"frac_h(400/480)", velkor::frac_h(400.0 / 480), 399},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.pixel) << c.what;
}

// gprintf draws exactly what the text of the number would draw at the same place: no padding, a
// minus sign for negatives, every value of the 16-bit range and beyond.
TEST_F(TextHelpers, NumbersAreDrawnAsTheirDecimalText) {
    struct Case {
        int n;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {-5, "-5"},
        {7, "7"},
        {14, "14"},
        {32000, "32000"},
        {32767, "32767"},
        {-32768, "-32768"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
    };
    const int fonts[][2] = {{pc::DEFAULT_FONT, 1}, {pc::SMALL_FONT, 1}};
    for (const auto& font : fonts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " in font " + std::to_string(font[0]));
            pc::setgraphmode(pc::VGAHI);
            pc::settextstyle(font[0], pc::HORIZ_DIR, font[1]);
            pc::setcolor(pc::WHITE);
            pc::outtextxy(290, 330, c.text);
            const Frame text = m.graphics().frame();

            pc::setgraphmode(pc::VGAHI);
            pc::settextstyle(font[0], pc::HORIZ_DIR, font[1]);
            pc::setcolor(pc::WHITE);
            velkor::gprintf(290, 330, c.n);
            EXPECT_TRUE(m.graphics().frame() == text);
            // And in the current colour.
            pc::setcolor(pc::BLACK);
            velkor::gprintf(290, 330, c.n);
            int lit = 0;
            for (std::uint8_t p : m.graphics().frame()) lit += p != 0;
            EXPECT_EQ(lit, 0) << "drawn again in colour 0, the number is gone";
        }
    }
}

}  // namespace
