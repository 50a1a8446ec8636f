// The test support's reading of screenshots: a place outside the picture and a shot of the wrong
// screen are reported, never read past the pixels.
#include "picture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using testing_support::Image;

Image blank(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    return image;
}

TEST(ShotReading, APlaceOutsideThePictureIsRefused) {
    const Image text = blank(640, 400);
    struct Place {
        int x, y;
    };
    for (const Place p : {Place{-1, 0}, Place{0, -1}, Place{640, 0}, Place{0, 400}, Place{639, 479}}) {
        EXPECT_THROW(text.at(p.x, p.y), std::out_of_range) << p.x << ", " << p.y;
    }
    EXPECT_EQ(text.colour(639, 399), 0);
    EXPECT_EQ(text.count(0, 630, 390, 700, 500), 100) << "a rectangle is cut to the picture";
}

TEST(ShotReading, AFrameComparisonNeedsAShotOfTheGraphicsScreen) {
    const testing_support::Picture empty;
    EXPECT_EQ(testing_support::frame_difference(blank(640, 400), empty, 0),
              "the shot is 640 x 400, not the graphics screen");
    EXPECT_EQ(testing_support::frame_difference(blank(640, 480), empty, 0), "");
}

}  // namespace
