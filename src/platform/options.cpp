/*
 * Turns the argument vector into an Options and supplies the help text. parse_options starts from
 * the defaults, walks the arguments from left to right, and stops at the first bad one with a
 * one-line message in error. When an option that takes a value is repeated, the later value
 * replaces the earlier one. The check that spans two options waits until the loop is done, so it
 * does not depend on their order. Nothing is printed here: help and version only come back as
 * flags for the caller.
 */
#include "platform/options.h"

#include <charconv>
#include <cstring>

namespace pc {

const char* usage() {
    return "usage: velkor [--video=sdl|headless] [--port=DEVICE] [--script=FILE] [--trace=FILE]\n"
           "              [--realtime] [--scale=N] [--fullscreen] [--help] [--version]\n"
           "\n"
           "  --video=sdl       a window (the default)\n"
           "  --video=headless  no window, keys from --script, on a virtual clock\n"
           "  --port=DEVICE     sim (the default), sim:never, sim:instant, script,\n"
           "                    ppdev:/dev/parportN, io:0x378, serial:/dev/ttyX\n"
           "  --script=FILE     the key script of a headless run\n"
           "  --trace=FILE      write what reaches the port, keys, sounds and files to FILE\n"
           "  --realtime        a headless run on the real clock\n"
           "  --scale=N         the window's scale, 1 to 8 (default 2)\n"
           "  --fullscreen      the window fills the screen\n";
}

// On failure options keeps whatever was read before the bad argument, so use it only after true.
// error is written only on failure and is not cleared on success.
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    options = Options{};
    const std::string try_help = "; see velkor --help";
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // Only the first '=' splits: --script=a=b gives the name --script and the value a=b.
        // Without one, eq is npos and substr takes the whole argument as the name.
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const bool has_value = eq != std::string::npos;
        const std::string value = has_value ? arg.substr(eq + 1) : std::string();
        // Refuses a missing value and an empty one alike, so --trace and --trace= both fail, and
        // into keeps what it held.
        auto needs_value = [&](std::string& into) {
            if (!has_value || value.empty()) {
                error = "velkor: " + name + " needs a value, as in " + name + "=" +
                        (name == "--port"    ? "sim"
                         : name == "--video" ? "headless"
                                             : "FILE") +
                        try_help;
                return false;
            }
            into = value;
            return true;
        };
        auto no_value = [&](bool& flag) {
            if (has_value) {
                error = "velkor: " + name + " takes no value" + try_help;
                return false;
            }
            flag = true;
            return true;
        };
        bool ok;
        if (name == "--video") {
            ok = needs_value(options.video);
            if (ok && options.video != "sdl" && options.video != "headless") {
                error = "velkor: unknown video '" + options.video + "': use --video=sdl or --video=headless";
                ok = false;
            }
        } else if (name == "--port") {
            ok = needs_value(options.port);
        } else if (name == "--script") {
            ok = needs_value(options.script);
        } else if (name == "--trace") {
            ok = needs_value(options.trace);
        } else if (name == "--scale") {
            std::string text;
            ok = needs_value(text);
            if (ok) {
                int n = 0;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
                // from_chars stops at the first character that does not fit, so 2x yields 2 with
                // end short of the text, and the end test refuses it. A number too large for int
                // is caught through ec.
                if (ec != std::errc{} || end != text.data() + text.size() || n < 1 || n > 8) {
                    error =
                        "velkor: bad scale '" + text + "': give a whole number from 1 to 8, as in --scale=2";
                    ok = false;
                } else {
                    options.scale = n;
                }
            }
        } else if (name == "--realtime") {
            ok = no_value(options.realtime);
        } else if (name == "--fullscreen") {
            ok = no_value(options.fullscreen);
        } else if (name == "--help" || name == "-h") {
            ok = no_value(options.help);
        } else if (name == "--version") {
            ok = no_value(options.version);
        } else {
            error = "velkor: unknown option '" + arg + "'" + try_help;
            ok = false;
        }
        if (!ok) return false;
    }
    // Help and version skip the check below, so --video=headless --help succeeds without a script.
    // A bad argument anywhere still fails, because the loop has already seen them all.
    if (options.help || options.version) return true;
    if (options.video == "headless" && options.script.empty()) {
        error = "velkor: --video=headless needs a key script: add --script=FILE";
        return false;
    }
    return true;
}

}  // namespace pc
