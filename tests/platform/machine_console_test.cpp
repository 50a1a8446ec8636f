// The console: a word read line by line with its echo, standard output on both screens, and the
// direct console output of the text screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

// The text of one row of the text screen, blanks at the end cut.
std::string row(const pc::TextScreen& t, int r) {
    std::string s;
    for (int c = 0; c < pc::TEXT_COLS; c++) s += static_cast<char>(t.cell(c, r).ch);
    // A row of nothing but blanks gives npos, and npos + 1 wraps to 0, so the result is an empty
    // string rather than an error.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The graphics screen that the console would leave: `text` from the top-left cell, in white.
pc::Graphics console_picture(const std::string& text, int first_row = 0) {
    // The picture neither wraps nor scrolls by itself: a caller that expects a wrapped line must
    // put the line end into `text` at column 80.
    pc::Graphics g;
    int col = 0, r = first_row;
    for (char ch : text) {
        if (ch == '\n') {
            col = 0;
            r++;
            continue;
        }
        g.draw_cell(col++, r, static_cast<unsigned char>(ch), 15);
    }
    return g;
}

// Each unequal pair adds 1, so 0 means that the whole screens agree, including the places where
// nothing should have been drawn.
int differing_pixels(const pc::Graphics& a, const pc::Graphics& b) {
    int n = 0;
    for (int y = 0; y < pc::SCREEN_H; y++)
        for (int x = 0; x < pc::SCREEN_W; x++) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

void graphics_mode() {
    int driver = pc::DETECT, mode = 0;
    pc::initgraph(&driver, &mode, "");
}

// --- reading a word ---------------------------------------------------------------------------

struct WordCase {
    // The width counts the characters of the word without its closing zero. It must stay at 30 or
    // below, because the test looks at s[width + 1] in a buffer of 32.
    const char* name;
    const char* script;
    int width;
    const char* word;
};

// The parameterized cases run under the suite name Lines/ReadWord, so the plain TESTs named
// ReadWord below can share the name without sharing this fixture.
class ReadWord : public ::testing::TestWithParam<WordCase> {};

TEST_P(ReadWord, StoresOneBoundedWord) {
    const WordCase& c = GetParam();
    pc::HeadlessMachine m{c.script};
    char s[32];
    // The filling makes a stray write visible. With width 5, "abcde" takes s[0] to s[4] and the
    // zero s[5], so s[6] must still be '#'.
    std::memset(s, '#', sizeof s);
    const std::string format = "%" + std::to_string(c.width) + "s";
    ASSERT_EQ(pc::scanf(format.c_str(), s), 1);
    EXPECT_STREQ(s, c.word);
    EXPECT_EQ(s[c.width + 1], '#') << "wrote past the word and its zero";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadWord,
    ::testing::Values(
        WordCase{"plain", "type plan\nkey Enter\n", 19, "plan"},
        WordCase{"backspace_edits", "type plx\nkey Backspace Backspace\ntype an\nkey Enter\n", 19, "pan"},
        WordCase{"backspace_on_empty_line", "key Backspace Backspace\ntype ok\nkey Enter\n", 19, "ok"},
        WordCase{"leading_blanks", "type    plan\nkey Enter\n", 19, "plan"},
        WordCase{"empty_lines_skipped", "key Enter Space Enter\ntype plan\nkey Enter\n", 19, "plan"},
        WordCase{"first_word_only", "type plan b c\nkey Enter\n", 19, "plan"},
        WordCase{"overlong_word_cut", "type abcdefghijklmnopqrstuvwxyz\nkey Enter\n", 19,
                 "abcdefghijklmnopqrs"},
        WordCase{"exactly_the_width", "type abcde\nkey Enter\n", 5, "abcde"},
        WordCase{"extended_keys_ignored", "type a\nkey Up F1 Left\ntype b\nkey Enter\n", 19, "ab"},
        WordCase{"control_keys_ignored", "type a\nkey Esc\ntype b\nkey Enter\n", 19, "ab"},
        WordCase{"tab_ends_the_word", "type abc\nkey Tab\ntype def\nkey Enter\n", 19, "abc"},
        WordCase{"leading_tabs", "key Tab Space Tab\ntype plan\nkey Enter\n", 19, "plan"},
        WordCase{"tab_alone_is_an_empty_line", "key Tab Enter\ntype plan\nkey Enter\n", 19, "plan"},
        WordCase{"a_path", "type ../dir/plan.dat\nkey Enter\n", 19, "../dir/plan.dat"}),
    [](const ::testing::TestParamInfo<WordCase>& p) { return std::string(p.param.name); });

// At width 5 the first read keeps "abcde". Both "fgh" and "more" go with their line, so the second
// read starts on fresh keys and does not return "fgh".
TEST(ReadWord, TheRestOfTheLineIsDropped) {
    pc::HeadlessMachine m{"type abcdefgh more\nkey Enter\ntype next\nkey Enter\n"};
    char s[8];
    ASSERT_EQ(pc::scanf("%5s", s), 1);
    EXPECT_STREQ(s, "abcde");
    ASSERT_EQ(pc::scanf("%5s", s), 1);
    EXPECT_STREQ(s, "next");
}

// A trace entry holds the machine's time and the key code: 97 and 98 for the letters, 13 for
// Enter. All three carry 100, since only the wait moves the clock here.
TEST(ReadWord, KeysAreTracedAsTheyAreRead) {
    pc::HeadlessMachine m{"wait 100\ntype ab\nkey Enter\n"};
    char s[8];
    pc::scanf("%7s", s);
    EXPECT_EQ(m.trace(), (std::vector<std::string>{"100 key 97", "100 key 98", "100 key 13"}));
}

// Without a width nothing bounds the write into `s`. The refusal returns 0, names the format on
// standard error, and leaves both the buffer and the waiting keys alone, so getch still finds the
// 'p'.
TEST(ReadWord, AFormatWithoutAWidthIsRefused) {
    pc::HeadlessMachine m{"type plan\nkey Enter\n"};
    char s[8] = "same";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pc::scanf("%s", s), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("%s"), std::string::npos);
    EXPECT_STREQ(s, "same");
    EXPECT_EQ(pc::getch(), 'p') << "the refused read took keys";
}

// No Enter ever comes, so the read can neither finish nor wait for more. It leaves by the
// exception instead of returning the partial word.
TEST(ReadWord, TheScriptEndingInTheMiddleOfALineEndsTheRun) {
    pc::HeadlessMachine m{"type pla\n"};
    char s[8];
    EXPECT_THROW(pc::scanf("%7s", s), pc::Shutdown);
}

// --- the echo ---------------------------------------------------------------------------------

TEST(Echo, OnTheGraphicsScreenAtTheConsoleCursorWithBackspaceErasing) {
    // The 'x' is drawn and then erased before "an" follows. Comparing all the pixels also catches
    // remains of the 'x' under the 'a', which the stored word alone would not show.
    pc::HeadlessMachine m{"type plx\nkey Backspace\ntype an\nkey Enter\n"};
    graphics_mode();
    pc::printf("\n\n");
    char s[20];
    ASSERT_EQ(pc::scanf("%19s", s), 1);
    EXPECT_STREQ(s, "plan");
    EXPECT_EQ(differing_pixels(m.graphics(), console_picture("\n\nplan")), 0);
    // The line end left the cursor at the start of the next row.
    pc::printf("ok");
    EXPECT_EQ(differing_pixels(m.graphics(), console_picture("\n\nplan\nok")), 0);
}

// The prompt fills columns 0 to 5, so the echo starts at column 6. The 'b' is rubbed out and 'c'
// takes its cell, and Enter moves the cursor to the start of row 1.
TEST(Echo, OnTheTextScreenInThePlainAttribute) {
    pc::HeadlessMachine m{"type ab\nkey Backspace\ntype c\nkey Enter\n"};
    pc::restorecrtmode();
    pc::printf("meno: ");
    char s[20];
    ASSERT_EQ(pc::scanf("%19s", s), 1);
    EXPECT_STREQ(s, "ac");
    EXPECT_EQ(row(m.text(), 0), "meno: ac");
    EXPECT_EQ(m.text().cell(6, 0).attr, 0x07);
    EXPECT_EQ(m.text().cursor_row(), 1);
    EXPECT_EQ(m.text().cursor_col(), 0);
}

// The tab ends the word but not the line: keys up to Enter are still echoed, so the screen shows
// "ab c" while only "ab" is stored.
TEST(Echo, ATabShowsAsABlank) {
    pc::HeadlessMachine m{"type ab\nkey Tab\ntype c\nkey Enter\n"};
    pc::restorecrtmode();
    pc::printf("meno: ");
    char s[20];
    ASSERT_EQ(pc::scanf("%19s", s), 1);
    EXPECT_STREQ(s, "ab");
    EXPECT_EQ(row(m.text(), 0), "meno: ab c");
}

// --- standard output on the graphics screen ---------------------------------------------------

TEST(GraphicsConsole, EveryModeChangePutsTheCursorHome) {
    // The expected pictures hold only the text printed after the last mode change, so each
    // comparison checks that the old text is gone as well as that the cursor is home.
    pc::HeadlessMachine m;
    graphics_mode();
    pc::printf("abc\nd");
    pc::setgraphmode(pc::VGAHI);
    pc::printf("p\n");
    EXPECT_EQ(differing_pixels(m.graphics(), console_picture("p")), 0);
    pc::restorecrtmode();
    graphics_mode();
    pc::printf("z");
    EXPECT_EQ(differing_pixels(m.graphics(), console_picture("z")), 0);
}

TEST(GraphicsConsole, LongLinesWrapAndTheLastRowScrolls) {
    pc::HeadlessMachine m;
    graphics_mode();
    pc::printf("%s", std::string(85, 'w').c_str());
    EXPECT_EQ(differing_pixels(m.graphics(), console_picture(std::string(80, 'w') + "\n" + "wwwww")), 0);

    graphics_mode();
    pc::printf("top\n");
    for (int i = 1; i < 30; i++) pc::printf("%d\n", i);  // the 30th line end scrolls by one row
    pc::printf("end");
    // "top" and the numbers 1 to 29 make 30 line ends. After the scroll "top" is gone, the numbers
    // stand on rows 0 to 28, and "end" is on row 29.
    std::string want;
    for (int i = 1; i < 30; i++) want += std::to_string(i) + "\n";
    EXPECT_EQ(differing_pixels(m.graphics(), console_picture(want + "end")), 0);
}

// --- the text screen --------------------------------------------------------------------------

// Formatted output is never cut: standard output and cprintf write the whole text, as fprintf does.
TEST(TextConsole, LongFormattedTextsArriveWhole) {
    // The two routines take variable arguments, so lambdas without captures give them one plain
    // signature that fits a function pointer.
    struct Case {
        const char* what;
        int (*write)(const char*, const char*);
    };
    const Case cases[] = {
        {"printf", [](const char* f, const char* s) { return pc::printf(f, s); }},
        {"cprintf", [](const char* f, const char* s) { return pc::cprintf(f, s); }},
    };
    for (const Case& c : cases) {
        pc::HeadlessMachine m;
        pc::restorecrtmode();
        const std::string text = std::string(1500, 'a') + "Z";
        EXPECT_EQ(c.write("%s!", text.c_str()), 1502) << c.what;
        // With 80 columns, character 1500 falls on row 18, column 60, and the '!' right after it.
        // The 1502 characters fit on the screen, so no scrolling shifts these cells.
        EXPECT_EQ(m.text().cell(1500 % 80, 1500 / 80).ch, 'Z') << c.what;
        EXPECT_EQ(m.text().cell(1501 % 80, 1501 / 80).ch, '!') << c.what;
    }
}

TEST(TextConsole, PrintfBeginsLinesAndCprintfKeepsTheColumn) {
    pc::HeadlessMachine m;
    pc::restorecrtmode();
    pc::textcolor(14);
    pc::printf("Subor %s :\n\nx", "a.dat");
    EXPECT_EQ(row(m.text(), 0), "Subor a.dat :");
    EXPECT_EQ(m.text().cell(0, 0).attr, 0x07) << "standard output took the text colour";
    pc::gotoxy(20, 5);
    // For cprintf a line feed only moves down and a carriage return only moves to column 0.
    // "pravo" covers columns 19 to 23, so "Tlac" starts at column 24 of the next row, and '>' then
    // lands at its left edge.
    pc::cprintf("pravo\nTlac\r>");
    EXPECT_EQ(row(m.text(), 4), std::string(19, ' ') + "pravo");
    EXPECT_EQ(row(m.text(), 5), ">" + std::string(23, ' ') + "Tlac");
    EXPECT_EQ(m.text().cell(19, 4).attr, 0x0e);
    EXPECT_EQ(m.text().cell(0, 5).attr, 0x0e);
}

TEST(TextConsole, StandardOutputShowsInTheColoursTheScreenWasClearedWith) {
    pc::HeadlessMachine m;
    pc::restorecrtmode();
    pc::textcolor(14);
    pc::clrscr();  // in yellow
    // The new colour applies to cprintf alone. Standard output keeps the attribute already in each
    // cell, here the 0x0e left by clrscr, so the text below must not turn green.
    pc::textcolor(2);
    pc::printf("Subor\n\nx");
    EXPECT_EQ(m.text().cell(0, 0).attr, 0x0e);
    EXPECT_EQ(m.text().cell(0, 2).attr, 0x0e);
    // A cell cprintf wrote keeps its colours under standard output too.
    pc::gotoxy(1, 5);
    pc::cprintf("ab");
    pc::gotoxy(1, 5);
    pc::printf("c");
    EXPECT_EQ(m.text().cell(0, 4).ch, 'c');
    EXPECT_EQ(m.text().cell(0, 4).attr, 0x02);
    EXPECT_EQ(m.text().cell(1, 4).attr, 0x02);
    // A line scrolled in at the bottom takes the colours of the line it follows.
    pc::gotoxy(1, 25);
    pc::printf("z\n");
    EXPECT_EQ(row(m.text(), 23), "z");
    EXPECT_EQ(m.text().cell(0, 24).attr, 0x0e);
    EXPECT_EQ(m.text().cell(79, 24).attr, 0x0e);
}

TEST(TextConsole, GotoxyCountsFromOneAndIgnoresPlacesOffTheScreen) {
    pc::HeadlessMachine m;
    pc::restorecrtmode();
    pc::gotoxy(1, 1);
    pc::cprintf("a");
    pc::gotoxy(80, 24);
    pc::cprintf("z");
    // Only this move is valid. Column 0, column 81 and row 26 are off the screen, and each of
    // those calls leaves the cursor where it was, so 'm' appears at column index 39 of row index
    // 2.
    pc::gotoxy(40, 3);
    pc::gotoxy(0, 5);
    pc::gotoxy(81, 1);
    pc::gotoxy(1, 26);
    pc::cprintf("m");
    EXPECT_EQ(row(m.text(), 0), "a");
    EXPECT_EQ(row(m.text(), 2), std::string(39, ' ') + "m");
    EXPECT_EQ(row(m.text(), 23), std::string(79, ' ') + "z");
}

// The cursor stands on the second row when clrscr is called, so finding 'x' on the first row
// proves that clearing also sends it home. Coming back from graphics must give an empty screen,
// not the earlier text.
TEST(TextConsole, ClrscrAndRestorecrtmodeClear) {
    pc::HeadlessMachine m;
    pc::restorecrtmode();
    pc::printf("one\ntwo");
    pc::clrscr();
    EXPECT_EQ(row(m.text(), 0), "");
    EXPECT_EQ(row(m.text(), 1), "");
    pc::printf("x");
    EXPECT_EQ(row(m.text(), 0), "x");
    graphics_mode();
    pc::restorecrtmode();
    EXPECT_EQ(row(m.text(), 0), "");
    EXPECT_EQ(m.text().cursor_col(), 0);
}

}  // namespace
