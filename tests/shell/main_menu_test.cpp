// The main menu as a user meets it: the colour cycle, when a key is noticed and read, the refusal
// beep, the quit question and the way out through the title screen. None of this touches the port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens.h"
#include "session.h"

namespace {

using namespace shell_tests;

// A key waiting at start-up ends the title after its first pass; the menu's first turn starts then.
constexpr long MENU = TITLE_PASS_MS;
constexpr long PASS = MENU_PASS_MS;
constexpr long READ = MENU_READ_DELAY_MS;

constexpr int LINE_X = 49;
constexpr int LINE_Y[5] = {49, 119, 189, 259, 349};
constexpr int QUESTION_Y = 399;
constexpr int BAND = 40;  // taller than a line of the menu's text, shorter than the gap to the next

std::map<int, int> line_band(const Image& image, int y) {
    return colours(image, 0, y, 639, y + BAND - 1);
}

// Each menu line in its colour (0: not drawn), starting at its place, and the quit question's band
// as `question` says (0: empty).
void expect_menu(const Image& image, const int (&expected)[5], int question, const std::string& when) {
    for (int j = 0; j < 5; j++) {
        auto found = line_band(image, LINE_Y[j]);
        if (expected[j] == 0) {
            EXPECT_TRUE(found.empty()) << when << ": line " << j + 1 << " shows " << describe(found);
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << when << ": line " << j + 1 << " shows " << describe(found);
        EXPECT_EQ(found.begin()->first, expected[j]) << when << ": line " << j + 1;
        auto b = bounds(image, expected[j], 0, LINE_Y[j], 639, LINE_Y[j] + BAND - 1);
        EXPECT_EQ(b.top, LINE_Y[j]) << when << ": line " << j + 1;
        EXPECT_GE(b.left, LINE_X) << when << ": line " << j + 1;
        EXPECT_LE(b.left, LINE_X + 6) << when << ": line " << j + 1;
    }
    auto q = line_band(image, QUESTION_Y);
    if (question == 0) {
        EXPECT_TRUE(q.empty()) << when << ": the question's place shows " << describe(q);
    } else {
        ASSERT_EQ(q.size(), 1u) << when << ": the question's place shows " << describe(q);
        EXPECT_EQ(q.begin()->first, question) << when;
        auto b = bounds(image, question, 0, QUESTION_Y, 639, QUESTION_Y + BAND - 1);
        EXPECT_EQ(b.top, QUESTION_Y) << when;
        EXPECT_GE(b.left, LINE_X) << when;
        EXPECT_LE(b.left, LINE_X + 6) << when;
        EXPECT_LE(b.right, 639) << when;
    }
}

// The one colour other than black in the rows from top to bottom; -1 for none or several.
int only_colour(const Image& image, int top, int bottom) {
    auto found = colours(image, 0, top, 639, bottom);
    return found.size() == 1 ? found.begin()->first : -1;
}

// The beeps of the trace as (start, stop) times.
std::vector<std::pair<long, long>> beeps(const Session& s) {
    std::vector<std::pair<long, long>> found;
    const auto& trace = s.trace();
    for (std::size_t i = 0; i < trace.size(); i++) {
        if (trace[i].event != "sound") continue;
        EXPECT_EQ(trace[i].args, std::vector<std::string>{"500"}) << trace[i].text;
        long stop = -1;
        for (std::size_t j = i + 1; j < trace.size(); j++) {
            if (trace[j].event == "nosound") {
                stop = trace[j].time_ms;
                break;
            }
        }
        found.emplace_back(trace[i].time_ms, stop);
    }
    return found;
}

std::vector<std::pair<long, std::string>> keys(const Session& s) {
    std::vector<std::pair<long, std::string>> found;
    for (const TraceLine& t : s.events("key")) found.emplace_back(t.time_ms, t.args.empty() ? "" : t.args[0]);
    return found;
}

// Nothing the program itself does here reaches the port (a session cut short by the end of its
// script is then made safe by the platform: that write does not count).
void expect_port_untouched(const Session& s) {
    for (const TraceLine& t : s.trace()) {
        if (t.event == "script-end") break;
        EXPECT_TRUE(t.event != "outport" && t.event != "inport") << t.text;
    }
}

TEST(MainMenu, DrawsItsLinesOneEvery150msInColoursOneToFive) {
    Session s;
    std::string script = leave_title() + wait_ms(MENU + 75) + "shot m0.png\n";
    for (int j = 1; j <= 5; j++) script += wait_ms(MENU_LINE_MS) + "shot m" + std::to_string(j) + ".png\n";
    // Two passes later every line has moved on by two colours.
    script += wait_ms(2 * PASS) + "shot m7.png\n";
    s.run(script);
    const int drawn[6][5] = {
        {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 2, 0, 0, 0}, {1, 2, 3, 0, 0}, {1, 2, 3, 4, 0}, {1, 2, 3, 4, 5},
    };
    for (int j = 0; j <= 5; j++) {
        expect_menu(s.shot("m" + std::to_string(j) + ".png"), drawn[j], 0,
                    "at " + std::to_string(75 + MENU_LINE_MS * j) + " ms of the menu");
    }
    const int third[5] = {3, 4, 5, 6, 7};
    expect_menu(s.shot("m7.png"), third, 0, "third pass");
    expect_port_untouched(s);
}

// A key typed during a pass is noticed when the pass has drawn its fifth line and read 1000 ms
// later; meanwhile the colours stand still.
TEST(MainMenu, NoticesAKeyAtTheEndOfThePassAndReadsItASecondLater) {
    Session s;
    const long typed = MENU + PASS + 200;  // in the second pass
    const long read = MENU + 2 * PASS + READ;
    s.run(leave_title() + wait_ms(typed) + "key Esc\n" + wait_ms(read - typed - 10) +
          "shot waiting.png\nwait 60\nshot asked.png\n");
    auto k = keys(s);
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[1], std::make_pair(read, std::string("27")));
    const int second[5] = {2, 3, 4, 5, 6};
    expect_menu(s.shot("waiting.png"), second, 0, "waiting to read the key");
    expect_menu(s.shot("asked.png"), second, MAGENTA, "the quit question");
}

// Every key the menu does not offer is refused with a beep of 500 Hz for 100 ms, an arrow key
// twice (its leading 0 and its scan code); the keys typed meanwhile wait and are read in order.
TEST(MainMenu, RefusesOtherKeysWithABeep) {
    struct Case {
        const char* key;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {"G", {"71"}},     {"R", {"82"}},       {"P", {"80"}},       {"x", {"120"}},
        {"Enter", {"13"}}, {"Up", {"0", "72"}}, {"F1", {"0", "59"}},
    };
    const long typed = MENU + 300;
    const long read = MENU + PASS + READ;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Session s;
        s.run(leave_title() + wait_ms(typed) + "key " + c.key + " Esc\nwait 3000\nshot asked.png\n");
        auto k = keys(s);
        ASSERT_EQ(k.size(), 2 + c.codes.size());
        std::vector<std::pair<long, long>> expected_beeps;
        for (std::size_t i = 0; i < c.codes.size(); i++) {
            long t = read + 100 * static_cast<long>(i);
            EXPECT_EQ(k[1 + i], std::make_pair(t, c.codes[i]));
            expected_beeps.emplace_back(t, t + 100);
        }
        EXPECT_EQ(beeps(s), expected_beeps);
        // The ESC typed behind the refused key is read once the beeps are over.
        EXPECT_EQ(k.back(),
                  std::make_pair(read + 100 * static_cast<long>(c.codes.size()), std::string("27")));
        const int first[5] = {1, 2, 3, 4, 5};
        expect_menu(s.shot("asked.png"), first, MAGENTA, "after the refusal");
        expect_port_untouched(s);
    }
}

// ESC asks; 'n' (after a refused 'A') starts a new turn on a cleared screen whose colours start at
// 1 again; a second ESC and 'a' show the title once more, and a last key ends the program.
TEST(MainMenu, QuitQuestionThenTitleThenExit) {
    Session s;
    const long esc = MENU + 3 * PASS + 100;  // in the fourth pass: colours 4..8
    const long asked = MENU + 4 * PASS + READ;
    const long turn = asked + 500;  // 'n', after 'A' was refused
    const long esc2 = turn + 200;   // in the first pass of the new turn
    const long asked2 = turn + PASS + READ;
    const long yes = asked2 + 300;
    s.run(leave_title() + wait_ms(esc) + "key Esc\n" + wait_ms(asked + 50 - esc) +
          "shot asked.png\n"
          "wait 350\nkey A\n"
          "wait 100\nkey n\n"
          "wait 75\nshot cleared.png\n"
          "wait 125\nkey Esc\n" +
          wait_ms(asked2 + 50 - esc2) +
          "shot asked2.png\n"
          "wait 250\nkey a\n"
          "wait 50\nshot bye0.png\n"
          "wait 700\nshot bye.png\n"
          "wait 550\nkey z\n"
          "wait 50\nshot still.png\n");
    EXPECT_EQ(s.status(), 0) << s.stderr_text();

    const int fourth[5] = {4, 5, 6, 7, 8};
    expect_menu(s.shot("asked.png"), fourth, MAGENTA, "the quit question");
    EXPECT_EQ(beeps(s), (std::vector<std::pair<long, long>>{{turn - 100, turn}}));
    EXPECT_TRUE(colours(s.shot("cleared.png"), 0, 0, 639, 479).empty()) << "the new turn clears the screen";
    const int first[5] = {1, 2, 3, 4, 5};
    expect_menu(s.shot("asked2.png"), first, MAGENTA, "the question again, in the new turn");
    EXPECT_TRUE(colours(s.shot("bye0.png"), 0, 0, 639, 479).empty())
        << "the title starts on a cleared screen";

    // The title again, its colours from 1 on, until the key that ends the program.
    Image bye = s.shot("bye.png");
    EXPECT_EQ(only_colour(bye, 49, 118), 1) << "TALVIK";
    EXPECT_EQ(only_colour(bye, 219, 258), 2) << "credit line 1";
    EXPECT_EQ(only_colour(bye, 419, 434), 7) << "credit line 6";
    Image still = s.shot("still.png");
    EXPECT_EQ(only_colour(still, 49, 118), 2) << "the title's second pass is drawing";

    const std::vector<std::pair<long, std::string>> expected_keys = {
        {MENU, "32"},   {asked, "27"}, {turn - 100, "65"},  {turn, "110"},
        {asked2, "27"}, {yes, "97"},   {yes + 2400, "122"},
    };
    EXPECT_EQ(keys(s), expected_keys);
    ASSERT_GE(s.trace().size(), 2u);
    const TraceLine& end = s.trace().back();
    EXPECT_EQ(end.event, "exit");
    EXPECT_EQ(end.args, std::vector<std::string>{"0"});
    EXPECT_EQ(end.time_ms, yes + 2400);
    expect_port_untouched(s);
}

}  // namespace
