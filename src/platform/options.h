// The platform's command line.
#pragma once

#include <string>

namespace pc {

struct Options {
    std::string video = "sdl";  // "sdl" or "headless"
    std::string port = "sim";
    std::string script;  // empty: none
    std::string trace;   // empty: none
    bool realtime = false;
    int scale = 2;
    bool fullscreen = false;
    bool help = false;
    bool version = false;
};

// Reads the options. False with `error` set to one line that names the bad option and what to do.
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error);

// The text of --help.
const char* usage();

}  // namespace pc
