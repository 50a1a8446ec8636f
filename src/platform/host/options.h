// The platform's command line.
#pragma once

#include <string>
#include <vector>

namespace pc {

struct Options {
    std::string video = "sdl";  // "sdl" or "headless"
    std::string port = "sim";
    std::string script;  // empty: none
    std::string trace;   // empty: none
    bool realtime = false;
    int scale = 2;
    bool scale_given = false;  // --scale was given: else the window takes the largest that fits
    bool fullscreen = false;
    bool monitor = false;  // the monitor beside the window's picture
    // The folder to work in instead of the current one; with `own_folder`, the user's own
    // timetable folder (see folder.h).
    std::string folder;
    bool own_folder = false;
    bool help = false;
    bool version = false;
    // --run: the automatic run of this timetable, started at once; with `repeat`, again after each end.
    std::string run;
    bool repeat = false;
    bool check = false;  // --check: the dry run of the timetables in `files`
    std::string layout;  // --layout: the layout file to show and run on; empty: the built-in one
    // --check-layout: check the layout and, with `shot`, picture it as manual control shows it.
    bool check_layout = false;
    std::string shot;
    std::vector<std::string> files;
};

// Reads the options, in the forms getopt_long knows: --scale=3, --scale 3, a unique abbreviation
// such as --full, and -h. False with `error` set to one line that names the bad option and shows
// its right form.
bool parse_options(int argc, char* const* argv, Options& options, std::string& error);

// The text of --help.
std::string usage();

}  // namespace pc
