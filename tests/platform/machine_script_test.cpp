// The key script: what each line does and when, and the errors that stop a session before it starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/parts/script.h"

namespace {

using Kind = pc::ScriptEvent::Kind;

// An event as "time kind value/file", for compact comparison.
std::vector<std::string> describe(const pc::Script& script) {
    std::vector<std::string> out;
    for (const pc::ScriptEvent& e : script.events) {
        std::string what;
        switch (e.kind) {
            case Kind::key:
                what = "key " + std::to_string(e.value);
                break;
            case Kind::shot:
                what = "shot " + e.file;
                break;
            case Kind::window_shot:
                what = "window-shot " + e.file;
                break;
            case Kind::dump:
                what = "dump " + e.file;
                break;
            case Kind::sensor:
                what = "sensor " + std::to_string(e.value);
                break;
            case Kind::latch:
                what = "latch " + e.file;
                break;
            case Kind::hold:
                what = "hold " + std::to_string(e.value);
                break;
            case Kind::emergency_stop:
                what = "emergency-stop";
                break;
        }
        out.push_back(std::to_string(e.at_us / 1000) + " " + what);
    }
    return out;
}

std::vector<std::string> events(const std::string& text) {
    pc::Script script;
    std::string error;
    EXPECT_TRUE(pc::parse_script(text, script, error)) << error;
    return describe(script);
}

TEST(KeyScript, KeysAndTheirMoments) {
    EXPECT_EQ(events("key a\nwait 250\nkey Enter Esc Space Tab Backspace\nwait 0\nkey x\n"),
              (std::vector<std::string>{"0 key 97", "250 key 13", "250 key 27", "250 key 32", "250 key 9",
                                        "250 key 8", "250 key 120"}));
    // A single character is itself, whatever it is; the names are not case-sensitive.
    EXPECT_EQ(
        events("key A , . 1 enter ESC\n"),
        (std::vector<std::string>{"0 key 65", "0 key 44", "0 key 46", "0 key 49", "0 key 13", "0 key 27"}));
    // Pause is the emergency stop, in its place among the keys.
    EXPECT_EQ(events("key x pause Space\n"),
              (std::vector<std::string>{"0 key 120", "0 emergency-stop", "0 key 32"}));
}

TEST(KeyScript, ExtendedKeysGiveZeroAndTheScanCode) {
    struct Case {
        const char* name;
        int scan;
    };
    const Case cases[] = {{"Up", 72},  {"Down", 80}, {"Left", 75}, {"Right", 77}, {"Home", 71},
                          {"End", 79}, {"PgUp", 73}, {"PgDn", 81}, {"Ins", 82},   {"Del", 83},
                          {"F1", 59},  {"F10", 68},  {"F11", 133}, {"F12", 134}};
    for (const Case& c : cases) {
        EXPECT_EQ(pc::key_codes(c.name), (std::vector<int>{0, c.scan})) << c.name;
    }
}

TEST(KeyScript, TypeTakesTheRestOfTheLineLiterally) {
    EXPECT_EQ(events("type a b#c\n"),
              (std::vector<std::string>{"0 key 97", "0 key 32", "0 key 98", "0 key 35", "0 key 99"}));
    // A script written with CR LF line ends types no CR.
    EXPECT_EQ(events("type ab\r\nkey Enter\r\n"),
              (std::vector<std::string>{"0 key 97", "0 key 98", "0 key 13"}));
}

TEST(KeyScript, ShotsDumpsSensorsAndComments) {
    pc::Script script;
    std::string error;
    ASSERT_TRUE(
        pc::parse_script("# a session\n\n  wait 1500  # the title\nshot title.png\nsensor 1\n"
                         "wait 20\ndump list.txt\nsensor 0\nwindow-shot all.png\nwait 700\n",
                         script, error))
        << error;
    EXPECT_EQ(describe(script),
              (std::vector<std::string>{"1500 shot title.png", "1500 sensor 1", "1520 dump list.txt",
                                        "1520 sensor 0", "1520 window-shot all.png"}));
    EXPECT_EQ(script.first_sensor_line, 5);
    EXPECT_EQ(script.end_us, 2220000u) << "a wait at the end lengthens the script";
}

TEST(KeyScript, ALatchLineTakesTheRestOfTheLineUpToACommentAsItsReason) {
    EXPECT_EQ(events("wait 40\nlatch  the bridge   restarted # a fault\nkey x\n"),
              (std::vector<std::string>{"40 latch the bridge restarted", "40 key 120"}));
}

TEST(KeyScript, AHoldLineStandsAtItsMomentAndTakesNoTime) {
    EXPECT_EQ(events("wait 40\nhold 1500\nkey x\n"),
              (std::vector<std::string>{"40 hold 1500", "40 key 120"}));
}

TEST(KeyScript, BadLinesNameTheirNumber) {
    struct Case {
        const char* text;
        const char* error_starts;
    };
    const Case cases[] = {
        {"key a\nfly away\n", "line 2: unknown command 'fly'"},
        {"wait\n", "line 1: wait takes one number"},
        {"wait 1s\n", "line 1: '1s' is not a number"},
        {"wait -5\n", "line 1: '-5' is not a number"},
        {"\n\nkey Enterr\n", "line 3: unknown key 'Enterr'"},
        {"key\n", "line 1: key needs at least one key"},
        {"type\n", "line 1: type needs the text"},
        {"shot\n", "line 1: shot takes one file name"},
        {"dump a b\n", "line 1: dump takes one file name"},
        {"window-shot\n", "line 1: window-shot takes one file name"},
        {"sensor 2\n", "line 1: sensor takes 0 or 1"},
        {"latch\n", "line 1: latch needs the reason"},
        {"latch # nothing\n", "line 1: latch needs the reason"},
        {"hold\n", "line 1: hold takes the milliseconds"},
        {"hold 0\n", "line 1: hold takes the milliseconds"},
        {"hold 3600001\n", "line 1: hold takes the milliseconds"},
        {"hold 1.5\n", "line 1: hold takes the milliseconds"},
        // Waits that add up past the script's moments, which are microseconds in 64 bits.
        {"wait 1000000000000\nwait 1\n", "line 2: the waits add up to more than"},
        {"wait 1000000000001\n", "line 1: '1000000000001' is not a number"},
        {"Key a\n", "line 1: unknown command 'Key'"},
    };
    for (const Case& c : cases) {
        pc::Script script;
        std::string error;
        EXPECT_FALSE(pc::parse_script(c.text, script, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error_starts, 0), 0u) << "got: " << error;
    }
}

}  // namespace
