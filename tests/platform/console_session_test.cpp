// Whole sessions where the console's colours show: what standard output writes on the text screen
// takes the colours the screen was cleared with, not the text colour of cprintf.
#include <gtest/gtest.h>

#include <string>

#include "session.h"

namespace {

using testing_support::Image;
using testing_support::Session;

// The title's key, 'p' at the main menu, 'p' at the file menu: the viewer asks for a name.
const std::string TO_VIEWER = "key x p p\n";
// The file menu's ESC, the main menu's ESC and 'a', the closing title's key.
const std::string LEAVE = "key Esc Esc a x\n";

// How many pixels of text row r (counted from 1), columns a to b, show `colour`.
int cells(const Image& png, int colour, int r, int a, int b) {
    return png.count(colour, (a - 1) * 8, (r - 1) * 16, b * 8 - 1, r * 16 - 1);
}

// The viewer clears its screen before it sets its records' yellow: the first time in the console's
// plain grey, every later time in the yellow of the view before. Its two header lines are standard
// output and show in the colours of the cleared screen; the records are always yellow.
TEST(TextScreenColours, TheViewersHeaderTakesTheColoursOfTheClearedScreen) {
    Session s;
    s.file("plan.dat", "p,r,0,7\r\nk,");
    const std::string view = "type plan\nkey Enter\nwait 8000\n";
    ASSERT_EQ(
        s.run(TO_VIEWER + view + "shot first.png\nkey x p\n" + view + "shot second.png\nkey x\n" + LEAVE), 0)
        << s.stderr_text();
    const Image first = s.shot("first.png");
    const Image second = s.shot("second.png");
    ASSERT_EQ(second.height, 400) << "not the text screen";

    EXPECT_GT(cells(first, 7, 1, 26, 40), 0) << "\"Subor plan.dat :\", first view";
    EXPECT_GT(cells(first, 7, 4, 1, 64), 0) << "the column header, first view";
    EXPECT_EQ(cells(first, 14, 1, 1, 80) + cells(first, 14, 4, 1, 80), 0);

    EXPECT_GT(cells(second, 14, 1, 26, 40), 0) << "\"Subor plan.dat :\", second view";
    EXPECT_GT(cells(second, 14, 4, 1, 64), 0) << "the column header, second view";
    EXPECT_EQ(cells(second, 7, 1, 1, 80) + cells(second, 7, 4, 1, 80), 0)
        << "standard output wrote in its own grey over the yellow screen";
    EXPECT_GT(cells(second, 14, 5, 1, 5), 0) << "\"pravo\"";
}

}  // namespace
