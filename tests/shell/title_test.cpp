// The title screen as a user meets it at start-up: the seven texts built up one by one, their
// colours shifting each pass, and the key taken only at the end of a pass.
#include <gtest/gtest.h>

#include <string>

#include "screens.h"
#include "session.h"

namespace {

using namespace shell_tests;

// Where each text starts on the 640 x 480 screen, and how far down its band reaches.
struct Text {
    const char* what;
    int x, y, height;
};
constexpr Text TEXTS[7] = {
    {"TALVIK", 99, 49, 70},          {"credit line 1", 49, 219, 40},  {"credit line 2", 249, 289, 40},
    {"credit line 3", 449, 359, 16}, {"credit line 4", 449, 379, 16}, {"credit line 5", 399, 399, 16},
    {"credit line 6", 449, 419, 16},
};

// The band of text i: from its row down to just above the next text, across the screen.
std::map<int, int> band(const Image& image, int i) {
    return colours(image, 0, TEXTS[i].y, 639, TEXTS[i].y + TEXTS[i].height - 1);
}

// Every text in its one colour, with its top-left corner where it belongs; colour 0: not drawn.
void expect_texts(const Image& image, const int (&expected)[7], const std::string& when) {
    for (int i = 0; i < 7; i++) {
        const Text& t = TEXTS[i];
        auto found = band(image, i);
        if (expected[i] == 0) {
            EXPECT_TRUE(found.empty()) << when << ": " << t.what << " shows " << describe(found);
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << when << ": " << t.what << " shows " << describe(found);
        EXPECT_EQ(found.begin()->first, expected[i]) << when << ": " << t.what;
        auto b = bounds(image, expected[i], 0, t.y, 639, t.y + t.height - 1);
        EXPECT_EQ(b.top, t.y) << when << ": " << t.what;
        EXPECT_GE(b.left, t.x) << when << ": " << t.what;
        EXPECT_LE(b.left, t.x + 6) << when << ": " << t.what;
        EXPECT_LE(b.right, 639 - 20) << when << ": " << t.what << " runs off the right edge";
    }
}

TEST(TitleScreen, BuildsTheTextsOneEvery100msThenShiftsTheirColoursEachPass) {
    Session s;
    s.run(
        "wait 50\nshot t0050.png\n"      // nothing yet
        "wait 100\nshot t0150.png\n"     // TALVIK
        "wait 100\nshot t0250.png\n"     // and the first credit line
        "wait 300\nshot t0550.png\n"     // five texts
        "wait 200\nshot t0750.png\n"     // all seven, colours 1..7
        "wait 1000\nshot t1750.png\n"    // second pass, halfway
        "wait 8600\nshot t10350.png\n"   // ninth pass complete: 9..15
        "wait 800\nshot t11150.png\n"    // tenth pass, three texts on
        "wait 400\nshot t11550.png\n"    // tenth pass complete: back to 1..7
        "wait 50\nkey q\n"               // during the pass's closing wait
        "wait 300\nshot t11900.png\n");  // the title stays until the pass ends
    const struct {
        const char* shot;
        int colours[7];
        const char* when;
    } shots[] = {
        {"t0050.png", {0, 0, 0, 0, 0, 0, 0}, "at 50 ms"},
        {"t0150.png", {1, 0, 0, 0, 0, 0, 0}, "at 150 ms"},
        {"t0250.png", {1, 2, 0, 0, 0, 0, 0}, "at 250 ms"},
        {"t0550.png", {1, 2, 3, 4, 5, 0, 0}, "at 550 ms"},
        {"t0750.png", {1, 2, 3, 4, 5, 6, 7}, "first pass"},
        {"t1750.png", {2, 3, 4, 5, 6, 6, 7}, "second pass, halfway"},
        {"t10350.png", {9, 10, 11, 12, 13, 14, 15}, "ninth pass"},
        {"t11150.png", {1, 2, 3, 12, 13, 14, 15}, "tenth pass begun"},
        {"t11550.png", {1, 2, 3, 4, 5, 6, 7}, "tenth pass"},
        {"t11900.png", {1, 2, 3, 4, 5, 6, 7}, "after the key"},
    };
    for (const auto& shot : shots) expect_texts(s.shot(shot.shot), shot.colours, shot.when);

    auto keys = s.events("key");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys[0].args, std::vector<std::string>{"113"});
    EXPECT_EQ(keys[0].time_ms, 12000);  // the end of the tenth pass
}

TEST(TitleScreen, TakesAKeyWaitingAtTheStartAfterOneWholePass) {
    Session s;
    s.run(leave_title() + "wait 1150\nshot before.png\nwait 100\nshot after.png\n");
    auto keys = s.events("key");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].args, std::vector<std::string>{"32"});
    EXPECT_EQ(keys[0].time_ms, TITLE_PASS_MS);
    const int first[7] = {1, 2, 3, 4, 5, 6, 7};
    expect_texts(s.shot("before.png"), first, "before the key is taken");
    // Then the menu's fresh screen: the title is gone.
    EXPECT_TRUE(colours(s.shot("after.png"), 0, 0, 639, 479).empty());
}

}  // namespace
