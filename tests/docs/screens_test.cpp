// The pictures of the README (docs/screens/NAME.png) are what the program draws: each screen's key
// script (docs/screens/NAME.txt) is run again, on the simulated layout in a folder holding the
// example timetables (and, for a script on a layout file, examples/layouts), and its shot compared
// with the picture pixel by pixel. tools/make-screens makes them anew.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Image;
using testing_support::Session;

const fs::path SOURCE = VELKOR_SOURCE_DIR;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Screen : public ::testing::TestWithParam<const char*> {};

TEST_P(Screen, ThePictureIsWhatTheProgramDraws) {
    const std::string name = GetParam();
    const fs::path script = SOURCE / "docs" / "screens" / (name + ".txt");
    const fs::path picture = SOURCE / "docs" / "screens" / (name + ".png");
    ASSERT_TRUE(fs::exists(script)) << script;
    ASSERT_TRUE(fs::exists(picture)) << picture;
    Session s;
    for (const fs::directory_entry& example : fs::directory_iterator(SOURCE / "examples"))
        s.file(example.path().filename().string(), slurp(example.path()));
    // A line "# options: ..." gives the program more options.
    std::vector<std::string> args = {"--port=sim"};
    std::istringstream lines(slurp(script));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# options:", 0) != 0) continue;
        std::istringstream words(line.substr(10));
        for (std::string word; words >> word;) args.push_back(word);
        break;
    }
    for (const std::string& arg : args)
        if (arg.rfind("--layout=", 0) == 0)
            for (const fs::directory_entry& file : fs::directory_iterator(SOURCE / "examples" / "layouts"))
                s.file(file.path().filename().string(), slurp(file.path()));
    ASSERT_EQ(s.run(slurp(script), args), 3) << s.stderr_text();
    const Image shot = s.shot("screen.png");
    const Image want = testing_support::load_png(picture);
    ASSERT_EQ(shot.width, want.width);
    ASSERT_EQ(shot.height, want.height);
    int differ = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < want.height; y++)
        for (int x = 0; x < want.width; x++)
            if (shot.at(x, y) != want.at(x, y) && differ++ == 0) first_x = x, first_y = y;
    EXPECT_EQ(differ, 0) << "docs/screens/" << name << ".png differs from the screen in " << differ
                         << " pixels, the first at (" << first_x << ", " << first_y
                         << "); run tools/make-screens to make the pictures anew";
}

INSTANTIATE_TEST_SUITE_P(Readme, Screen,
                         ::testing::Values("window", "title", "menu", "run", "manual", "list", "viewer",
                                           "editor", "oval"));

}  // namespace
