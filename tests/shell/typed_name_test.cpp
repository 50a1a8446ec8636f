// The word that the exhibition and the dry run type at the file-name prompt for a timetable file
// (typed_name.h): the file's own name when the prompt takes it whole, a stand-in otherwise; and
// whatever it gives, the program's own prompt takes it and opens that word with ".dat".
#include "typed_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens.h"
#include "session.h"

namespace {

using namespace shell_tests;
using velkor::STAND_IN_NAME;
using velkor::typed_name;

struct Case {
    const char* file;
    const char* typed;
};
const Case CASES[] = {
    {"okruh.dat", "okruh"},
    {"PRIKLAD.DAT", "PRIKLAD"},  // from a DOS disk
    {"/home/pi/plans/Plan.Dat", "Plan"},
    {"plan.txt", "plan.txt"},  // the program adds ".dat" to it, which the session maps to the file
    {"abcdefghijklmno.dat", "abcdefghijklmno"},  // fifteen characters: the most the prompt takes
    {"abcdefghijklmnop.dat", STAND_IN_NAME},     // sixteen
    {"my plan.dat", STAND_IN_NAME},              // the prompt's word would end at the blank
    {"\xc4\xbe"
     "ad.dat",
     STAND_IN_NAME},  // not a word of the DOS keyboard
    {".dat", ".dat"},
    {"plans/", STAND_IN_NAME},
};

TEST(TypedName, IsTheFilesOwnNameWhenThePromptTakesItWhole) {
    for (const Case& c : CASES) EXPECT_EQ(typed_name(c.file), c.typed) << c.file;
}

TEST(TypedName, EveryWordItGivesIsOneTheProgramsPromptOpens) {
    const std::string to_the_prompt = leave_title() + wait_ms(1300) + menu_key("g") + wait_ms(1500);
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.file);
        const std::string word = typed_name(c.file);
        Session s;
        s.file(word + ".dat", "p,r,0,5\r\nk,");
        s.run(to_the_prompt + type_name(word) + "wait 500\n");
        std::vector<std::string> opened;
        for (const TraceLine& t : s.events("open")) {
            std::string line;
            for (const std::string& a : t.args) line += (line.empty() ? "" : " ") + a;
            opened.push_back(line);
        }
        EXPECT_EQ(opened, std::vector<std::string>{word + ".dat r ok"});
    }
}

}  // namespace
