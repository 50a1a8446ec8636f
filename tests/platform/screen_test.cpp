// The raster of the graphics screen, the text screen's teletype and the pictures made of them,
// tested on the screen objects directly.
#include "platform/parts/screen.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/picture/png.h"
#include "platform/picture/render.h"

namespace {

using pc::Graphics;
using pc::SCREEN_H;
using pc::SCREEN_W;

using Pixel = std::pair<int, int>;  // x, y

constexpr int TRIPLEX = 1;
constexpr int SMALL = 2;

std::set<Pixel> lit(const Graphics& g) {
    std::set<Pixel> pixels;
    for (int y = 0; y < SCREEN_H; ++y)
        for (int x = 0; x < SCREEN_W; ++x)
            if (g.pixel(x, y) != 0) pixels.insert({x, y});
    return pixels;
}

std::set<Pixel> rectangle(int left, int top, int right, int bottom) {
    std::set<Pixel> pixels;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) pixels.insert({x, y});
    return pixels;
}

struct Box {
    int left = SCREEN_W, top = SCREEN_H, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
    int height() const { return bottom - top + 1; }
    bool operator==(const Box&) const = default;
};

void PrintTo(const Box& b, std::ostream* os) {
    *os << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}

Box bounds(const Graphics& g, int left = 0, int top = 0, int right = SCREEN_W - 1,
           int bottom = SCREEN_H - 1) {
    Box box;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if (g.pixel(x, y) != 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// Every lit pixel lies in the ring between the two radii around (cx, cy), in `colour`.
void expect_within_ring(const Graphics& g, const std::set<Pixel>& pixels, int cx, int cy, double inner,
                        double outer, int colour) {
    for (auto [x, y] : pixels) {
        const double d = std::hypot(x - cx, y - cy);
        EXPECT_GT(d, inner) << x << "," << y;
        EXPECT_LT(d, outer) << x << "," << y;
        EXPECT_EQ(g.pixel(x, y), colour) << x << "," << y;
    }
}

class GraphicsTest : public ::testing::Test {
protected:
    std::unique_ptr<Graphics> owner = std::make_unique<Graphics>();
    Graphics& g = *owner;

    void line(int x0, int y0, int x1, int y1) {
        g.moveto(x0, y0);
        g.lineto(x1, y1);
    }
};

// ---------------------------------------------------------------------------------------------
// Lines

struct StraightLine {
    const char* name;
    int thickness;
    int x0, y0, x1, y1;
    int left, top, right, bottom;  // exactly these pixels are lit
};

class StraightLineTest : public GraphicsTest, public ::testing::WithParamInterface<StraightLine> {};

TEST_P(StraightLineTest, CoversExactlyItsRowsAndColumns) {
    const StraightLine& c = GetParam();
    g.setlinestyle(0, 3, c.thickness);
    line(c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(lit(g), rectangle(c.left, c.top, c.right, c.bottom));
}

INSTANTIATE_TEST_SUITE_P(Lines, StraightLineTest,
                         ::testing::Values(
                             // the top track of the layout and its end bar
                             StraightLine{"thick_horizontal", 3, 49, 34, 374, 34, 49, 33, 374, 35},
                             StraightLine{"thick_horizontal_reversed", 3, 374, 34, 49, 34, 49, 33, 374, 35},
                             StraightLine{"thick_vertical", 3, 424, 254, 424, 264, 423, 254, 425, 264},
                             // a station's tick, drawn upwards
                             StraightLine{"thick_tick_upwards", 3, 111, 262, 111, 256, 110, 256, 112, 262},
                             StraightLine{"thick_short_bar", 3, 344, 109, 354, 109, 344, 108, 354, 110},
                             StraightLine{"thin_horizontal", 1, 10, 20, 30, 20, 10, 20, 30, 20},
                             StraightLine{"thin_vertical", 1, 5, 30, 5, 10, 5, 10, 5, 30},
                             StraightLine{"thin_point", 1, 7, 7, 7, 7, 7, 7, 7, 7},
                             StraightLine{"thick_point", 3, 7, 7, 7, 7, 7, 6, 7, 8},
                             // clipped at the frame's edges
                             StraightLine{"thick_along_top_edge", 3, -20, 0, 20, 0, 0, 0, 20, 1},
                             StraightLine{"thick_across_the_frame", 3, -100000, 240, 100000, 240, 0, 239, 639,
                                          241},
                             StraightLine{"thin_far_outside", 1, 5, -70000, 5, 70000, 5, 0, 5, 479}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(GraphicsTest, ThinDiagonalRunsFromEndToEndOnePixelPerColumn) {
    line(10, 10, 110, 60);
    const std::set<Pixel> pixels = lit(g);
    EXPECT_TRUE(pixels.count({10, 10}));
    EXPECT_TRUE(pixels.count({110, 60}));
    EXPECT_EQ(pixels.size(), 101u);  // x-major: one pixel in each column
    for (auto [x, y] : pixels) EXPECT_LE(std::abs(2 * (y - 10) - (x - 10)), 1) << x << "," << y;
}

TEST_F(GraphicsTest, LinesLookTheSameDrawnFromEitherEnd) {
    for (int thickness : {1, 3}) {
        Graphics forward, backward;
        forward.setlinestyle(0, 0, thickness);
        backward.setlinestyle(0, 0, thickness);
        forward.moveto(13, 17);
        forward.lineto(200, 91);
        backward.moveto(200, 91);
        backward.lineto(13, 17);
        EXPECT_EQ(lit(forward), lit(backward)) << "thickness " << thickness;
    }
}

TEST_F(GraphicsTest, ThickDiagonalIsThreeWideAroundTheThinOne) {
    Graphics thin;
    thin.moveto(100, 100);
    thin.lineto(300, 250);
    g.setlinestyle(0, 0, 3);
    line(100, 100, 300, 250);
    const std::set<Pixel> wide = lit(g);
    for (const Pixel& p : lit(thin)) EXPECT_TRUE(wide.count(p)) << p.first << "," << p.second;
    // Across the line (measured perpendicular to it) the lit pixels stand within 1.5 pixels.
    const double length = std::hypot(200.0, 150.0);
    int widest = 0;
    for (int x = 110; x <= 290; ++x) {
        int run = 0;
        for (int y = 0; y < SCREEN_H; ++y) run += g.pixel(x, y) != 0;
        widest = std::max(widest, run);
        EXPECT_GE(run, 3) << "column " << x;
    }
    EXPECT_LE(widest, 5);
    for (auto [x, y] : wide) {
        const double across = std::fabs(-150.0 * (x - 100) + 200.0 * (y - 100)) / length;
        EXPECT_LE(across, 1.5 + 1e-9) << x << "," << y;
    }
}

TEST_F(GraphicsTest, LinetoContinuesFromWhereTheLastLineEnded) {
    g.moveto(20, 20);
    g.lineto(40, 20);
    g.lineto(40, 50);
    std::set<Pixel> expected = rectangle(20, 20, 40, 20);
    for (const Pixel& p : rectangle(40, 20, 40, 50)) expected.insert(p);
    EXPECT_EQ(lit(g), expected);
}

TEST_F(GraphicsTest, LinesAreDrawnInTheCurrentColour) {
    g.setcolor(4);
    line(0, 5, 9, 5);
    EXPECT_EQ(g.pixel(0, 5), 4);
    EXPECT_EQ(g.pixel(9, 5), 4);
    g.setcolor(0);  // drawing again in colour 0 removes it
    line(0, 5, 9, 5);
    EXPECT_TRUE(lit(g).empty());
}

// ---------------------------------------------------------------------------------------------
// Circles

TEST_F(GraphicsTest, ThinCircleIsCentredWhereAsked) {
    g.circle(111, 259, 5);
    const std::set<Pixel> pixels = lit(g);
    for (const Pixel& p : {Pixel{116, 259}, Pixel{106, 259}, Pixel{111, 254}, Pixel{111, 264}})
        EXPECT_TRUE(pixels.count(p)) << p.first << "," << p.second;
    expect_within_ring(g, pixels, 111, 259, 4.4, 5.6, 15);
    for (auto [x, y] : pixels) {
        // the same pixel mirrored through the centre, both ways
        EXPECT_TRUE(pixels.count({222 - x, y}));
        EXPECT_TRUE(pixels.count({x, 518 - y}));
        EXPECT_TRUE(pixels.count({111 + (y - 259), 259 + (x - 111)}));
    }
    EXPECT_EQ(bounds(g), (Box{106, 254, 116, 264}));
}

TEST_F(GraphicsTest, ThickCircleIsARingOfTheThreeRadiiAround) {
    g.setcolor(1);
    g.setlinestyle(0, 3, 3);
    g.circle(24, 229, 5);
    const std::set<Pixel> pixels = lit(g);
    // radius 4, 5 and 6 on each axis, nothing at 3 or 7
    for (int r : {4, 5, 6})
        for (const Pixel& p :
             {Pixel{24 + r, 229}, Pixel{24 - r, 229}, Pixel{24, 229 + r}, Pixel{24, 229 - r}})
            EXPECT_TRUE(pixels.count(p)) << "radius " << r;
    for (int r : {0, 3, 7}) {
        EXPECT_FALSE(pixels.count({24 + r, 229})) << "radius " << r;
        EXPECT_FALSE(pixels.count({24, 229 - r})) << "radius " << r;
    }
    // no hole along the diagonals
    for (int r = 4; r <= 5; ++r) {
        const int k = static_cast<int>(std::lround(r / std::sqrt(2.0)));
        EXPECT_TRUE(pixels.count({24 + k, 229 + k})) << "diagonal " << k;
    }
    expect_within_ring(g, pixels, 24, 229, 3.5, 6.5, 1);
    EXPECT_EQ(bounds(g), (Box{18, 223, 30, 235}));
}

TEST_F(GraphicsTest, CirclesAreClippedAtTheFrame) {
    g.setlinestyle(0, 3, 3);
    g.circle(0, 0, 5);
    g.circle(639, 479, 5);
    g.circle(-1000, -1000, 5);
    g.circle(320, 240, 100000);  // all outside
    const std::set<Pixel> pixels = lit(g);
    EXPECT_TRUE(pixels.count({5, 0}));
    EXPECT_TRUE(pixels.count({0, 5}));
    EXPECT_TRUE(pixels.count({634, 479}));
    for (auto [x, y] : pixels) EXPECT_TRUE((x < 10 && y < 10) || (x > 629 && y > 469)) << x << "," << y;
}

TEST_F(GraphicsTest, RingDrawnAgainInColourZeroLeavesNothing) {
    g.setlinestyle(0, 3, 3);
    g.setcolor(1);
    g.circle(200, 200, 5);
    g.setcolor(0);
    g.circle(200, 200, 5);
    EXPECT_TRUE(lit(g).empty());
}

// ---------------------------------------------------------------------------------------------
// Bars

TEST_F(GraphicsTest, BarFillsItsEdgesTooWithoutOutline) {
    g.setcolor(4);
    g.setfillstyle(1, 2);
    g.bar(300, 350, 370, 390);
    EXPECT_EQ(lit(g), rectangle(300, 350, 370, 390));
    EXPECT_EQ(g.pixel(300, 350), 2);
    EXPECT_EQ(g.pixel(370, 390), 2);
    EXPECT_EQ(g.pixel(335, 370), 2);
}

TEST_F(GraphicsTest, BarGivenReversedCornersFillsTheSameRectangle) {
    g.setfillstyle(1, 8);
    g.bar(170, 390, 100, 350);
    EXPECT_EQ(lit(g), rectangle(100, 350, 170, 390));
}

TEST_F(GraphicsTest, BarIsClippedAtTheFrame) {
    g.setfillstyle(1, 3);
    g.bar(-50, 470, 10, 600);
    EXPECT_EQ(lit(g), rectangle(0, 470, 10, 479));
}

TEST_F(GraphicsTest, BarWithTheEmptyPatternFillsWithTheBackground) {
    g.setfillstyle(1, 2);
    g.bar(0, 0, 20, 20);
    g.setfillstyle(0, 2);
    g.bar(5, 5, 10, 10);
    std::set<Pixel> expected = rectangle(0, 0, 20, 20);
    for (const Pixel& p : rectangle(5, 5, 10, 10)) expected.erase(p);
    EXPECT_EQ(lit(g), expected);
}

TEST_F(GraphicsTest, LaterBarCoversAnEarlierOne) {
    // The panel of manual control: grey fills wipe the green bar lit before.
    g.setfillstyle(1, 2);
    g.bar(100, 350, 170, 390);
    g.setfillstyle(1, 8);
    for (int x = 100; x <= 500; x += 100) g.bar(x, 350, x + 70, 390);
    for (const Pixel& p : rectangle(100, 350, 170, 390)) ASSERT_EQ(g.pixel(p.first, p.second), 8);
}

// ---------------------------------------------------------------------------------------------
// Text

struct Placement {
    const char* name;
    int font;
    int size;
    int max_left_bearing;  // how far right of x the first stroke of "T" may start
};

class TextPlacementTest : public GraphicsTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(TextPlacementTest, CapitalTopTouchesYAndTextStartsAtX) {
    const Placement& c = GetParam();
    g.settextstyle(c.font, 0, c.size);
    g.outtextxy(200, 150, "T");
    const Box box = bounds(g);
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(box.top, 150);
    EXPECT_GE(box.left, 200);
    EXPECT_LE(box.left, 200 + c.max_left_bearing);
    // Nothing of the text lies left of or above its corner.
    EXPECT_TRUE(bounds(g, 0, 0, 199, SCREEN_H - 1).empty());
    EXPECT_TRUE(bounds(g, 0, 0, SCREEN_W - 1, 149).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, TextPlacementTest,
    ::testing::Values(Placement{"bitmap_size_1", 0, 1, 1}, Placement{"bitmap_size_2", 0, 2, 2},
                      Placement{"triplex_size_4", TRIPLEX, 4, 3}, Placement{"triplex_size_5", TRIPLEX, 5, 4},
                      Placement{"triplex_size_10", TRIPLEX, 10, 8}, Placement{"small_size_1", SMALL, 1, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(GraphicsTest, BitmapFontSizeTwoDrawsSixteenPixelCellsOfTwoByTwoBlocks) {
    Graphics one;
    one.outtextxy(0, 0, "Ag");
    g.settextstyle(0, 0, 2);
    g.outtextxy(40, 30, "Ag");
    EXPECT_EQ(g.textwidth("Ag"), 32);
    EXPECT_EQ(one.textwidth("Ag"), 16);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(g.pixel(40 + x, 30 + y) != 0, one.pixel(x / 2, y / 2) != 0) << x << "," << y;
    EXPECT_EQ(lit(g).size(), 4 * lit(one).size());
}

TEST_F(GraphicsTest, BitmapTextLeavesTheRestOfItsCellsAlone) {
    g.setfillstyle(1, 2);
    g.bar(0, 0, 63, 7);
    g.setcolor(14);
    g.outtextxy(0, 0, "I I");
    for (const Pixel& p : rectangle(0, 0, 63, 7)) {
        const int v = g.pixel(p.first, p.second);
        ASSERT_TRUE(v == 2 || v == 14) << p.first << "," << p.second;
    }
    EXPECT_EQ(g.pixel(0, 0), 2);  // the glyph's blank corner
}

TEST_F(GraphicsTest, TextDoesNotMoveTheCurrentPosition) {
    g.moveto(10, 10);
    g.settextstyle(TRIPLEX, 0, 4);
    g.outtextxy(300, 300, "X");
    Graphics expected;
    expected.settextstyle(TRIPLEX, 0, 4);
    expected.outtextxy(300, 300, "X");
    expected.moveto(10, 10);
    expected.lineto(20, 10);
    g.lineto(20, 10);
    EXPECT_EQ(g.frame(), expected.frame());
}

TEST_F(GraphicsTest, StrokedGlyphsAreDrawnThinWhateverTheLineThickness) {
    Graphics thin;
    thin.settextstyle(TRIPLEX, 0, 5);
    thin.outtextxy(50, 50, "Hl");
    g.setlinestyle(0, 3, 3);
    g.settextstyle(TRIPLEX, 0, 5);
    g.outtextxy(50, 50, "Hl");
    EXPECT_EQ(g.frame(), thin.frame());
}

TEST_F(GraphicsTest, CharactersAFontLacksDrawNothingButAdvance) {
    for (int font : {TRIPLEX, SMALL}) {
        Graphics fresh;
        fresh.settextstyle(font, 0, 4);
        fresh.outtextxy(100, 100, "\xC8\x01\x7F");
        EXPECT_TRUE(lit(fresh).empty()) << "font " << font;
        EXPECT_EQ(fresh.textwidth("\xC8"), fresh.textwidth(" ")) << "font " << font;
        // A following letter stands where it would after a blank.
        Graphics after_missing, after_blank;
        for (Graphics* h : {&after_missing, &after_blank}) h->settextstyle(font, 0, 4);
        after_missing.outtextxy(100, 100, "\xC8X");
        after_blank.outtextxy(100, 100, " X");
        EXPECT_EQ(after_missing.frame(), after_blank.frame()) << "font " << font;
    }
}

TEST_F(GraphicsTest, TextIsClippedAtTheFrame) {
    for (int font : {0, TRIPLEX, SMALL}) {
        Graphics h;
        h.settextstyle(font, 0, font == 0 ? 3 : 10);
        h.outtextxy(600, 460, "WWWWW");
        h.outtextxy(-40, -20, "WWWWW");
        EXPECT_FALSE(lit(h).empty());
    }
}

TEST_F(GraphicsTest, TextwidthGrowsWithTheSizeTable) {
    // Sizes 1..10 scale the font's own size (size 4) by 3/5, 2/3, 3/4, 1, 4/3, 5/3, 2, 5/2, 3, 10/3.
    const double ratio[] = {3.0 / 5, 2.0 / 3, 3.0 / 4, 1.0, 4.0 / 3, 5.0 / 3, 2.0, 5.0 / 2, 3.0, 10.0 / 3};
    const char* text = "ZADAJ MENO SUBORU : ";
    for (int font : {TRIPLEX, SMALL}) {
        g.settextstyle(font, 0, 4);
        const double own = g.textwidth(text);
        for (int size = 1; size <= 10; ++size) {
            g.settextstyle(font, 0, size);
            EXPECT_NEAR(g.textwidth(text), own * ratio[size - 1], 1.0 + own * ratio[size - 1] * 0.01)
                << "font " << font << " size " << size;
        }
    }
    g.settextstyle(0, 0, 3);
    EXPECT_EQ(g.textwidth("abc"), 72);
}

TEST_F(GraphicsTest, TextwidthMatchesWhatIsDrawn) {
    for (int font : {TRIPLEX, SMALL}) {
        Graphics h;
        h.settextstyle(font, 0, 5);
        h.outtextxy(10, 100, "HIH");
        const Box box = bounds(h);
        // The last H's right stroke stands a side bearing short of the advance.
        EXPECT_LE(box.right, 10 + h.textwidth("HIH"));
        EXPECT_GE(box.right, 10 + h.textwidth("HIH") - 8);
    }
}

// The sizes the screens rely on: measured on what is drawn.

TEST_F(GraphicsTest, MenuLinesAtSizeFiveDoNotTouch) {
    const char* lines[] = {"GAME                'g' ",   "RUCNE OVLADANIE    'r' ",
                           "PRACE SO SUBORMI   'p ",     "QUIT to DOS        'ESC' ",
                           "VYBER SI :          ",       "ZOZNAM SUBOROV       'z' ",
                           "Opravdu chces koncit? (a/n)"};
    for (const char* text : lines) {
        Graphics h;
        h.settextstyle(TRIPLEX, 0, 5);
        h.outtextxy(49, 119, text);
        const Box box = bounds(h);
        EXPECT_GT(box.top, 119 - 70 + 70 / 2) << text;  // far below the line above
        EXPECT_LT(box.bottom, 119 + 70) << text;        // above the line below
        EXPECT_LT(box.height(), 70) << text;
        EXPECT_LE(box.right, 639) << text;  // fits on the screen from x = 49
        EXPECT_LE(49 + h.textwidth(text), 640) << text;
    }
}

TEST_F(GraphicsTest, TitleEndsAboveTheFirstCreditLine) {
    g.settextstyle(TRIPLEX, 0, 10);
    g.outtextxy(99, 49, "TALVIK");
    const Box box = bounds(g);
    EXPECT_EQ(box.top, 49);
    EXPECT_LT(box.bottom, 219);
    EXPECT_GT(box.bottom, 49 + 40);  // and is large
}

TEST_F(GraphicsTest, SmallFontAtSizeOneFitsTheTenPixelRows) {
    g.settextstyle(SMALL, 0, 1);
    g.outtextxy(100, 100, "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789");
    const Box caps = bounds(g);
    EXPECT_EQ(caps.top, 100);
    EXPECT_LE(caps.height(), 9);
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const double advance = g.textwidth(letters) / 52.0;
    EXPECT_GE(advance, 7.0);
    EXPECT_LE(advance, 9.0);
}

TEST_F(GraphicsTest, StrokedBlankIsAsWideAsAnAverageCharacter) {
    std::string printable;
    for (int c = 33; c <= 126; ++c) printable += static_cast<char>(c);
    for (int font : {TRIPLEX, SMALL}) {
        g.settextstyle(font, 0, 4);
        const std::string blanks(printable.size(), ' ');
        EXPECT_NEAR(g.textwidth(blanks.c_str()), g.textwidth(printable.c_str()), 2) << "font " << font;
    }
}

// The first lit column of the last glyph group: the quote after the run of blanks.
int quote_start(int font, int size, const char* text_through_quote) {
    Graphics h;
    h.settextstyle(font, 0, size);
    h.outtextxy(49, 49, text_through_quote);
    std::vector<bool> column(SCREEN_W, false);
    for (int y = 0; y < SCREEN_H; ++y)
        for (int x = 0; x < SCREEN_W; ++x)
            if (h.pixel(x, y) != 0) column[static_cast<std::size_t>(x)] = true;
    int last = SCREEN_W - 1;
    while (last > 0 && !column[static_cast<std::size_t>(last)]) --last;
    int start = last;
    while (start > 0 && column[static_cast<std::size_t>(start - 1)]) --start;
    return start;
}

TEST_F(GraphicsTest, RunsOfBlanksLineUpTheMenusKeyColumn) {
    // The letters are of different widths, so the column cannot line up to the pixel; it stays
    // within about half a character at the menus' size.
    const int game = quote_start(TRIPLEX, 5, "GAME                '");
    const int manual = quote_start(TRIPLEX, 5, "RUCNE OVLADANIE    '");
    const int files = quote_start(TRIPLEX, 5, "PRACE SO SUBORMI   '");
    EXPECT_LE(std::abs(game - manual), 12) << game << " " << manual;
    EXPECT_LE(std::abs(files - manual), 12) << files << " " << manual;
    EXPECT_GT(game, 49 + 300);  // the blanks do take room
}

TEST_F(GraphicsTest, PanelHeaderLabelsStandNearTheirColumns) {
    // "Smer :        Rychlost :    Caka :        Stanica :" over columns 120 pixels apart.
    g.settextstyle(SMALL, 0, 1);
    const int rychlost = g.textwidth("Smer :        ");
    const int caka = g.textwidth("Smer :        Rychlost :    ");
    EXPECT_NEAR(rychlost, 120, 20);
    EXPECT_NEAR(caka, 240, 40);
    // The manual panel's words over bars 100 pixels apart, each inside its 70-pixel bar.
    const char* row = "RYCHLO       POMALY       STOP         POMALY      RYCHLO";
    const int starts[] = {0, 13, 26, 39, 51};
    const int words[] = {6, 6, 4, 6, 6};
    for (int i = 0; i < 5; ++i) {
        const std::string before(row, static_cast<std::size_t>(starts[i]));
        const std::string through(row, static_cast<std::size_t>(starts[i] + words[i]));
        const int left = 103 + g.textwidth(before.c_str());
        const int right = 103 + g.textwidth(through.c_str());
        EXPECT_GE(left, 100 + 100 * i) << i;
        EXPECT_LE(right, 100 + 100 * i + 70 + 3) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Colours, state and the picture

TEST_F(GraphicsTest, ColourZeroShowsTheBackgroundAlsoWhereDrawnBeforeTheChange) {
    g.setcolor(4);
    line(0, 0, 9, 0);
    g.setcolor(0);
    line(0, 0, 4, 0);  // drawn in colour 0 before the background changes
    g.setbkcolor(2);
    std::vector<std::uint32_t> rgb(SCREEN_W * SCREEN_H);
    pc::render_graphics(g, rgb.data());
    EXPECT_EQ(rgb[0], pc::PALETTE[2]);
    EXPECT_EQ(rgb[4], pc::PALETTE[2]);
    EXPECT_EQ(rgb[5], pc::PALETTE[4]);
    EXPECT_EQ(rgb[9], pc::PALETTE[4]);
    EXPECT_EQ(rgb[SCREEN_W * SCREEN_H - 1], pc::PALETTE[2]);
    EXPECT_EQ(g.pixel(0, 0), 0);  // the frame holds 0; only the picture changes
    g.setbkcolor(1);
    pc::render_graphics(g, rgb.data());
    EXPECT_EQ(rgb[0], pc::PALETTE[1]);
    EXPECT_EQ(rgb[5], pc::PALETTE[4]);
}

TEST_F(GraphicsTest, PaletteIsTheStandardSixteenColours) {
    const std::uint32_t expected[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pc::PALETTE[static_cast<std::size_t>(i)], expected[i]) << i;
}

TEST_F(GraphicsTest, ResetClearsTheFrameAndRestoresEveryDefault) {
    g.setcolor(4);
    g.setbkcolor(2);
    g.setlinestyle(0, 3, 3);
    g.setfillstyle(0, 7);
    g.settextstyle(TRIPLEX, 0, 9);
    g.moveto(300, 300);
    g.bar(0, 0, 639, 479);
    g.setfillstyle(1, 7);
    g.bar(10, 10, 20, 20);
    g.reset();

    EXPECT_TRUE(lit(g).empty());
    EXPECT_EQ(g.getcolor(), 15);
    EXPECT_EQ(g.getbkcolor(), 0);
    // thin lines from (0, 0) in white
    g.lineto(5, 0);
    EXPECT_EQ(lit(g), rectangle(0, 0, 5, 0));
    EXPECT_EQ(g.pixel(3, 0), 15);
    // solid white fill
    g.bar(100, 100, 101, 101);
    EXPECT_EQ(g.pixel(100, 100), 15);
    // the 8 x 8 font at size 1
    EXPECT_EQ(g.textwidth("ABC"), 24);
}

TEST_F(GraphicsTest, GenerationGrowsWithEveryChange) {
    std::uint64_t last = g.generation();
    auto grew = [&] {
        const bool more = g.generation() > last;
        last = g.generation();
        return more;
    };
    line(0, 0, 5, 5);
    EXPECT_TRUE(grew());
    g.circle(50, 50, 5);
    EXPECT_TRUE(grew());
    g.bar(1, 1, 2, 2);
    EXPECT_TRUE(grew());
    g.outtextxy(100, 100, "A");
    EXPECT_TRUE(grew());
    g.put_pixel(3, 3, 7);
    EXPECT_TRUE(grew());
    g.draw_cell(1, 1, 'x', 7);
    EXPECT_TRUE(grew());
    g.setbkcolor(3);
    EXPECT_TRUE(grew());
    g.reset();
    EXPECT_TRUE(grew());
}

TEST_F(GraphicsTest, PutPixelIsClipped) {
    g.put_pixel(-1, 0, 5);
    g.put_pixel(0, -1, 5);
    g.put_pixel(SCREEN_W, 0, 5);
    g.put_pixel(0, SCREEN_H, 5);
    EXPECT_TRUE(lit(g).empty());
    g.put_pixel(639, 479, 5);
    EXPECT_EQ(g.pixel(639, 479), 5);
}

TEST_F(GraphicsTest, ConsoleCellPaintsItsGlyphAndClearsTheRestOfTheCell) {
    g.setfillstyle(1, 4);
    g.bar(0, 0, 639, 479);
    g.draw_cell(3, 29, 'A', 14);  // the last of the 30 rows
    int glyph = 0;
    for (int y = 29 * 16; y < 30 * 16; ++y)
        for (int x = 24; x < 32; ++x) {
            const int v = g.pixel(x, y);
            ASSERT_TRUE(v == 14 || v == 0) << x << "," << y;
            glyph += v == 14;
        }
    EXPECT_GT(glyph, 10);
    EXPECT_EQ(g.pixel(23, 29 * 16), 4);  // neighbours untouched
    EXPECT_EQ(g.pixel(32, 29 * 16), 4);
    EXPECT_EQ(g.pixel(24, 29 * 16 - 1), 4);
    // cells outside the 80 x 30 grid are not drawn
    const auto before = g.frame();
    g.draw_cell(80, 0, 'A', 14);
    g.draw_cell(0, 30, 'A', 14);
    g.draw_cell(-1, 0, 'A', 14);
    EXPECT_EQ(g.frame(), before);
}

TEST_F(GraphicsTest, ConsoleCellIsTheTextScreensGlyph) {
    pc::TextScreen text;
    text.put('g', 0x0F, false);
    std::vector<std::uint32_t> rgb(pc::TEXT_PIXEL_W * pc::TEXT_PIXEL_H);
    pc::render_text(text, rgb.data());
    g.draw_cell(0, 0, 'g', 15);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(g.pixel(x, y) == 15,
                      rgb[static_cast<std::size_t>(y) * pc::TEXT_PIXEL_W + x] == 0xFFFFFF)
                << x << "," << y;
}

// ---------------------------------------------------------------------------------------------
// The text screen

class TextScreenTest : public ::testing::Test {
protected:
    pc::TextScreen text;

    void write(const char* s, std::uint8_t attr = 0x07, bool returns = true) {
        for (const char* p = s; *p != '\0'; ++p) text.put(static_cast<unsigned char>(*p), attr, returns);
    }
    std::string row(int r) const {
        std::string line;
        for (int c = 0; c < pc::TEXT_COLS; ++c) line += static_cast<char>(text.cell(c, r).ch);
        return line;
    }
};

TEST_F(TextScreenTest, StartsBlankWithTheCursorHome) {
    EXPECT_EQ(text.cursor_col(), 0);
    EXPECT_EQ(text.cursor_row(), 0);
    EXPECT_EQ(text.cell(79, 24).ch, ' ');
    EXPECT_EQ(text.cell(79, 24).attr, 0x07);
}

TEST_F(TextScreenTest, WritesAdvanceAndWrapPastTheLastColumn) {
    text.set_cursor(78, 3);
    write("abc", 0x0E);
    EXPECT_EQ(text.cell(78, 3).ch, 'a');
    EXPECT_EQ(text.cell(79, 3).ch, 'b');
    EXPECT_EQ(text.cell(0, 4).ch, 'c');
    EXPECT_EQ(text.cell(0, 4).attr, 0x0E);
    EXPECT_EQ(text.cursor_col(), 1);
    EXPECT_EQ(text.cursor_row(), 4);
}

TEST_F(TextScreenTest, ControlCharacters) {
    text.set_cursor(10, 5);
    write("ab\rc");
    EXPECT_EQ(row(5).substr(0, 12), "c         ab");
    text.set_cursor(10, 5);
    write("\b\bX\a");
    EXPECT_EQ(text.cell(8, 5).ch, 'X');
    EXPECT_EQ(text.cursor_col(), 9);
    text.set_cursor(0, 6);
    write("\b");
    EXPECT_EQ(text.cursor_col(), 0);
    EXPECT_EQ(text.cursor_row(), 6);
}

TEST_F(TextScreenTest, NewlineReturnsOnlyWhenAsked) {
    text.set_cursor(5, 2);
    text.put('\n', 0x07, false);
    EXPECT_EQ(text.cursor_col(), 5);
    EXPECT_EQ(text.cursor_row(), 3);
    text.put('\n', 0x07, true);
    EXPECT_EQ(text.cursor_col(), 0);
    EXPECT_EQ(text.cursor_row(), 4);
}

TEST_F(TextScreenTest, PastTheLastRowTheScreenScrollsUp) {
    for (int r = 0; r < pc::TEXT_ROWS; ++r) {
        text.set_cursor(0, r);
        text.put(static_cast<unsigned char>('A' + r), 0x07, true);
    }
    text.set_cursor(0, 24);
    write("Y\n", 0x1E);
    EXPECT_EQ(text.cursor_row(), 24);
    EXPECT_EQ(text.cursor_col(), 0);
    EXPECT_EQ(text.cell(0, 0).ch, 'B');
    EXPECT_EQ(text.cell(0, 23).ch, 'Y');
    EXPECT_EQ(row(24), std::string(80, ' '));
    EXPECT_EQ(text.cell(0, 24).attr, 0x1E);  // the new line is blank in the colours written
    // wrapping off the last cell scrolls too
    text.set_cursor(79, 24);
    write("Z");
    EXPECT_EQ(text.cell(79, 23).ch, 'Z');
    EXPECT_EQ(text.cursor_row(), 24);
    EXPECT_EQ(text.cursor_col(), 0);
}

TEST_F(TextScreenTest, ClearFillsInTheAttributeAndHomesTheCursor) {
    write("hello");
    text.clear(0x1F);
    EXPECT_EQ(text.cursor_col(), 0);
    EXPECT_EQ(text.cursor_row(), 0);
    EXPECT_EQ(text.cell(2, 0).ch, ' ');
    EXPECT_EQ(text.cell(40, 12).attr, 0x1F);
}

TEST_F(TextScreenTest, CursorStaysOnTheScreen) {
    text.set_cursor(200, -3);
    EXPECT_EQ(text.cursor_col(), 79);
    EXPECT_EQ(text.cursor_row(), 0);
    write("x");  // no write outside the cells
    EXPECT_EQ(text.cell(79, 0).ch, 'x');
}

TEST_F(TextScreenTest, DumpIsTwentyFiveLinesOfEighty) {
    text.set_cursor(0, 0);
    write("Konec");
    text.set_cursor(2, 24);
    write("xy\t");
    const std::string dump = text.dump();
    ASSERT_EQ(dump.size(), 25u * 81u);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(dump[static_cast<std::size_t>(r * 81 + 80)], '\n');
    EXPECT_EQ(dump.substr(0, 6), "Konec ");
    EXPECT_EQ(dump.substr(24 * 81, 6), "  xy  ");  // a control code shows as a blank
}

TEST_F(TextScreenTest, GenerationGrowsWithEveryChange) {
    std::uint64_t last = text.generation();
    write("a");
    EXPECT_GT(text.generation(), last);
    last = text.generation();
    text.clear();
    EXPECT_GT(text.generation(), last);
}

TEST_F(TextScreenTest, RenderingShowsEachCellInItsColours) {
    text.put('M', 0x1E, true);  // yellow on blue
    std::vector<std::uint32_t> rgb(pc::TEXT_PIXEL_W * pc::TEXT_PIXEL_H);
    pc::render_text(text, rgb.data());
    int fg = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            const std::uint32_t v = rgb[static_cast<std::size_t>(y) * pc::TEXT_PIXEL_W + x];
            ASSERT_TRUE(v == pc::PALETTE[14] || v == pc::PALETTE[1]);
            fg += v == pc::PALETTE[14];
        }
    EXPECT_GT(fg, 10);
    EXPECT_EQ(rgb[8], pc::PALETTE[0]);  // the next cell: a blank in grey on black
    // The attribute's top bit is the blink bit: the background keeps its three colour bits.
    text.put(' ', 0x9E, true);
    pc::render_text(text, rgb.data());
    EXPECT_EQ(rgb[8], pc::PALETTE[1]);
    EXPECT_EQ(rgb[rgb.size() - 1], pc::PALETTE[0]);
}

// ---------------------------------------------------------------------------------------------
// PNG

std::vector<std::uint32_t> read_png(const std::string& path, int& width, int& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint32_t>(bytes[3 * i]) << 16 |
                 static_cast<std::uint32_t>(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    return rgb;
}

class PngTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("velkor_png_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(PngTest, GraphicsScreenRoundTrip) {
    auto g = std::make_unique<Graphics>();
    g->setbkcolor(2);
    g->setcolor(4);
    g->setlinestyle(0, 3, 3);
    g->moveto(49, 34);
    g->lineto(374, 34);
    g->settextstyle(TRIPLEX, 0, 5);
    g->setcolor(13);
    g->outtextxy(49, 119, "RUCNE OVLADANIE");
    std::vector<std::uint32_t> rgb(SCREEN_W * SCREEN_H);
    pc::render_graphics(*g, rgb.data());

    const std::string path = (dir / "shot.png").string();
    std::string error;
    ASSERT_TRUE(pc::write_png(path, SCREEN_W, SCREEN_H, rgb.data(), error)) << error;
    int width = 0, height = 0;
    const std::vector<std::uint32_t> back = read_png(path, width, height);
    EXPECT_EQ(width, SCREEN_W);
    EXPECT_EQ(height, SCREEN_H);
    EXPECT_EQ(back, rgb);
    EXPECT_EQ(back[0], pc::PALETTE[2]);
    EXPECT_EQ(back[34 * SCREEN_W + 100], pc::PALETTE[4]);
}

TEST_F(PngTest, TextScreenRoundTrip) {
    pc::TextScreen text;
    for (const char* p = "Cislo  Smer"; *p != '\0'; ++p) text.put(static_cast<unsigned char>(*p), 0x0E, true);
    std::vector<std::uint32_t> rgb(pc::TEXT_PIXEL_W * pc::TEXT_PIXEL_H);
    pc::render_text(text, rgb.data());
    const std::string path = (dir / "text.png").string();
    std::string error;
    ASSERT_TRUE(pc::write_png(path, pc::TEXT_PIXEL_W, pc::TEXT_PIXEL_H, rgb.data(), error)) << error;
    int width = 0, height = 0;
    EXPECT_EQ(read_png(path, width, height), rgb);
    EXPECT_EQ(height, 400);
}

TEST_F(PngTest, UnwritablePathIsReportedWithItsName) {
    std::vector<std::uint32_t> rgb(4, 0xFFFFFF);
    const std::string path = (dir / "no such folder" / "shot.png").string();
    std::string error;
    EXPECT_FALSE(pc::write_png(path, 2, 2, rgb.data(), error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
