// The platform's command line, read with getopt_long from one table of options.
#include "platform/host/options.h"

#include <getopt.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace pc {

namespace {

// One option of the command line. To add one, add its row here: the table gives getopt_long its
// names, --help its lines and the messages their examples.
struct OptionRow {
    // Without the leading dashes: `form` and the messages add them, and `refusal` compares an
    // abbreviation with this bare name.
    const char* name;
    char letter;          // its one-letter form, or 0
    // Decides four things at once: what getopt_long expects, the colons after the letter, the form
    // shown in --help, and whether an empty value is refused before `set` is called.
    int takes;            // no_argument, required_argument or optional_argument
    const char* value;    // what its value is, in --help ("N", "FILE", "sdl|headless"); "" for a flag
    // Stands after both `--name=` and `--name ` in the message for a missing value, so it has to
    // be something the option accepts or a placeholder such as FILE.
    const char* example;  // a value for messages ("2", "FILE")
    // Lines are split at '\n' only; `usage` does not wrap, it just indents each one to the help
    // column.
    const char* help;     // its lines in --help, after the form
    // Takes the value (null for a flag, or an optional value left out). False with `error` set.
    bool (*set)(Options&, const char* value, std::string& error);
};

// `value` is never null here, since the row is a required_argument.
bool set_scale(Options& o, const char* value, std::string& error) {
    const char* end = value + std::strlen(value);
    int n = 0;
    auto [stop, ec] = std::from_chars(value, end, n);
    // `stop != end` refuses trailing text: "2x" parses as 2 but stops at the x. A number too large
    // for int comes back in `ec`, and "0" or "-1" parses whole and falls to the range test.
    if (ec != std::errc{} || stop != end || n < 1 || n > 8) {
        error = std::string("velkor: bad scale '") + value +
                "': give a whole number from 1 to 8, as in --scale=2 or --scale 2";
        return false;
    }
    o.scale = n;
    // Tells a typed --scale=2 from the default, which is also 2.
    o.scale_given = true;
    return true;
}

// The value is stored before it is tested, so after a refusal `o.video` holds the bad word; the
// caller must not use the options once this returns false.
bool set_video(Options& o, const char* value, std::string& error) {
    o.video = value;
    if (o.video == "sdl" || o.video == "headless") return true;
    error = "velkor: unknown video '" + o.video + "': use --video=sdl or --video=headless";
    return false;
}

// Null and empty differ: --folder alone arrives as null and chooses the user's own folder, while
// --folder= arrives as an empty string and is refused.
bool set_folder(Options& o, const char* value, std::string& error) {
    if (value && value[0] == '\0') {
        error = "velkor: --folder= needs a folder, as in --folder=DIR, or --folder alone for your own";
        return false;
    }
    // Both fields are set on each call, so the last --folder wins whole: --folder=A followed by
    // --folder leaves `own_folder` true and `folder` empty.
    o.own_folder = value == nullptr;
    o.folder = value ? value : "";
    return true;
}

// The order of the rows is the order of --help. In the short setters the comma stores the value
// and then yields true, and a flag's setter returns the true it has just assigned, so these cannot
// refuse; an option whose value needs a test gets a named function like `set_scale`.
const OptionRow ROWS[] = {
    {"video", 0, required_argument, "sdl|headless", "headless",
     "sdl: a window (the default); headless: no window,\nkeys from --script, on a virtual clock", set_video},
    {"port", 0, required_argument, "DEVICE", "sim",
     "sim (the default): a simulated layout; its train runs to\nthe station it is sent to and, in "
     "manual control, round\nthe layout until stopped; sim:never, sim:instant: its\nsensor never "
     "reports, reports at once; sim:manual: the\narrival bit is yours, set and cleared by a click "
     "on the\nmonitor's arrived lamp (with --monitor);\nscript, ppdev:/dev/parportN, io:0x378, "
     "serial:/dev/ttyX,\ngpio:CHIP:PINS (e.g. gpio:gpiochip0:17,27,22,23,24,25,16,13/26);\n"
     "dccex:LINE[,cab=N][,fast=S][,slow=S][,sensors=A-B|ID:ID:...]:\na DCC locomotive through a DCC-EX "
     "command station on\nLINE, a serial line (/dev/ttyACM0) or tcp:HOST[:PORT]\n(port 2560 unless given); "
     "cab: "
     "its DCC address (3),\nfast, slow: speed steps 1-126 (60, 20), sensors: the\nstation's sensor ids for "
     "stations 0, 1, ... (0, 1, ...)",
     [](Options& o, const char* v, std::string&) { return o.port = v, true; }},
    {"script", 0, required_argument, "FILE", "FILE", "the key script of a headless run",
     [](Options& o, const char* v, std::string&) { return o.script = v, true; }},
    {"trace", 0, required_argument, "FILE", "FILE",
     "write what reaches the port, keys, sounds and files to FILE",
     [](Options& o, const char* v, std::string&) { return o.trace = v, true; }},
    {"realtime", 0, no_argument, "", "", "a headless run on the real clock",
     [](Options& o, const char*, std::string&) { return o.realtime = true; }},
    {"scale", 0, required_argument, "N", "2",
     "the window's scale, 1 to 8 (default: the largest that\nfits the screen)", set_scale},
    {"fullscreen", 0, no_argument, "", "", "the window fills the screen",
     [](Options& o, const char*, std::string&) { return o.fullscreen = true; }},
    {"monitor", 0, no_argument, "", "",
     "a panel beside the picture: the port's lamps, the keys of\nthe screen and the wire's events in "
     "English, the\nsimulated train on its way (headless: in window-shots)",
     [](Options& o, const char*, std::string&) { return o.monitor = true; }},
    {"folder", 0, optional_argument, "DIR", "DIR",
     "work in DIR (made, with the example timetables, when missing);\nwithout DIR, in "
     "$XDG_DATA_HOME/velkor (~/.local/share/velkor)",
     set_folder},
    {"run", 0, required_argument, "FILE", "okruh.dat",
     "start the automatic run of the timetable FILE at once\n(in the folder the program works in)",
     [](Options& o, const char* v, std::string&) { return o.run = v, true; }},
    {"repeat", 0, no_argument, "", "",
     "with --run: start the run again after each end, for as\nlong as the program runs",
     [](Options& o, const char*, std::string&) { return o.repeat = true; }},
    {"layout", 0, required_argument, "FILE", "moja.layout",
     "show and run on the layout of FILE (its segments and\nstations, see velkor(1)) in place of the "
     "built-in one",
     [](Options& o, const char* v, std::string&) { return o.layout = v, true; }},
    {"check-layout", 0, no_argument, "", "",
     "check the layout of --layout=FILE and say what it holds\n(status 0, or 2 with the line at fault); "
     "with\n--shot=FILE.png, picture it as manual control shows it",
     [](Options& o, const char*, std::string&) { return o.check_layout = true; }},
    {"shot", 0, required_argument, "FILE.png", "plan.png", "with --check-layout: where its picture goes",
     [](Options& o, const char* v, std::string&) { return o.shot = v, true; }},
    {"check", 0, no_argument, "", "",
     "run the timetables FILE.dat ... named after the options\n"
     "on the simulated layout, without a window, and report\n"
     "their steps, total times and warnings (status 0, 1, 2);\n"
     "a plain name is looked for in the folder of --folder, or\n"
     "in the current folder and then in your own",
     [](Options& o, const char*, std::string&) { return o.check = true; }},
    {"help", 'h', no_argument, "", "", "this text",
     [](Options& o, const char*, std::string&) { return o.help = true; }},
    {"version", 0, no_argument, "", "", "the program's version",
     [](Options& o, const char*, std::string&) { return o.version = true; }},
};

// It lies above every character code, so a long option's value cannot be mistaken for a letter: -h
// comes back as 104, --scale, the sixth row, as 261.
constexpr int FIRST_LONG = 256;  // getopt_long's value for ROWS[i] is FIRST_LONG + i

// Finds the row by letter first, then by index, so -h and --help lead to the same row. Null for a
// value that fits neither, such as the 0 that getopt_long leaves in `optopt` for an unknown long
// name.
const OptionRow* row_of(int value) {
    for (const OptionRow& row : ROWS)
        if (row.letter != 0 && row.letter == value) return &row;
    const int i = value - FIRST_LONG;
    if (i >= 0 && i < static_cast<int>(std::size(ROWS))) return &ROWS[i];
    return nullptr;
}

// "--scale=N", "--folder[=DIR]", "--fullscreen"; with `example`, "--scale=2"
std::string form(const OptionRow& row, bool example = false) {
    // A flag passes both tests below and stays a bare name; only the value's place is taken by the
    // example, the brackets of an optional one stay.
    const char* value = example ? row.example : row.value;
    std::string f = std::string("--") + row.name;
    if (row.takes == required_argument) f += std::string("=") + value;
    if (row.takes == optional_argument) f += std::string("[=") + value + "]";
    return f;
}

const char* const TRY_HELP = "; see velkor --help";

// The message for what getopt_long refused in `arg`.
std::string refusal(const std::string& arg, const OptionRow* row, bool missing_value) {
    // Serves both a value left out and an empty one. For --scale it gives "--scale needs a value,
    // as in --scale=2 or --scale 2".
    if (row && missing_value)
        return "velkor: --" + std::string(row->name) + " needs a value, as in " + form(*row, true) +
               " or --" + row->name + " " + row->example + TRY_HELP;
    // For --fullscreen=1 getopt_long recognises the option and still refuses it, so `row` is set
    // although no value is missing.
    if (row && row->takes == no_argument && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos)
        return "velkor: --" + std::string(row->name) + " takes no value" + TRY_HELP;
    // An abbreviation that fits several options.
    const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(2, arg.find('=') - 2) : std::string();
    std::string fits;
    int count = 0;
    for (const OptionRow& r : ROWS) {
        // An empty name is skipped because it would be a prefix of every row. For --re both
        // realtime and repeat fit, and the message offers the two.
        if (name.empty() || std::strncmp(r.name, name.c_str(), name.size()) != 0) continue;
        fits += std::string(count++ ? " or --" : "--") + r.name;
    }
    if (count > 1) return "velkor: '" + arg + "' could be " + fits + TRY_HELP;
    return "velkor: unknown option '" + arg + "'" + TRY_HELP;
}

}  // namespace

std::string usage() {
    std::string text =
        "usage: velkor [OPTION]...\n"
        "       velkor --run=FILE.dat [--repeat] [OPTION]...\n"
        "       velkor --check FILE.dat...\n"
        "       velkor --layout=FILE --check-layout [--shot=FILE.png]\n"
        "Drives a model train through a PC parallel port, a serial bridge, a DCC-EX command\n"
        "station or a simulated layout.\n\n";
    for (const OptionRow& row : ROWS) {
        // Four spaces stand in for "-h, " where there is no letter, so the long names line up.
        std::string left =
            std::string("  ") + (row.letter ? std::string("-") + row.letter + ", " : "    ") + form(row);
        std::string help = row.help;
        bool first = true;
        // `<=` lets the last piece through, which has no '\n' after it: there `end` is the size,
        // and `at` becomes one more than that and ends the loop.
        for (std::size_t at = 0; at <= help.size();) {
            std::size_t end = help.find('\n', at);
            if (end == std::string::npos) end = help.size();
            std::string line = first ? left : std::string();
            // The help starts at column 28, or two spaces after a form too long for that.
            // "--video=sdl|headless" with its indent is 26 wide and just fits; continuation lines
            // start empty and become 28 spaces.
            line.resize(std::max<std::size_t>(line.size() + 2, 28), ' ');
            text += line + help.substr(at, end - at) + "\n";
            first = false;
            at = end + 1;
        }
    }
    text += "\nA value goes after '=' or as the next argument: --scale=3 or --scale 3.\n";
    return text;
}

bool parse_options(int argc, char* const* argv, Options& options, std::string& error) {
    // Options from an earlier call do not carry over. After a false return this holds whatever was
    // taken before the error.
    options = Options{};
    std::vector<option> longs;
    std::string letters = "+:";  // stop at the first non-option; ':' marks a missing value
    for (std::size_t i = 0; i < std::size(ROWS); i++) {
        // The null flag pointer makes getopt_long return the fourth field instead of storing it
        // somewhere.
        longs.push_back({ROWS[i].name, ROWS[i].takes, nullptr, FIRST_LONG + static_cast<int>(i)});
        if (ROWS[i].letter) {
            letters += ROWS[i].letter;
            if (ROWS[i].takes == required_argument) letters += ':';
            if (ROWS[i].takes == optional_argument) letters += "::";
        }
    }
    // getopt_long finds the end of the table by this row of zeros; without it the search would run
    // past the vector.
    longs.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;  // the messages are ours
    optind = 0;  // a fresh scan, whatever an earlier call left
    for (;;) {
        // Must be read before the call, which moves `optind`. The 0 that asks for a fresh scan
        // means that argv[1] is read first.
        const int previous = optind == 0 ? 1 : optind;
        const int got = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr);
        if (got == -1) break;
        // The argument getopt_long was reading (it may have moved past a separate value).
        const std::string arg = argv[previous < argc ? previous : argc - 1];
        if (got == '?' || got == ':') {
            // `optopt` holds the character of a refused letter, 256 or more for a known long
            // option used wrongly, and 0 for an unknown or ambiguous one.
            const bool letter = optopt > 0 && optopt < FIRST_LONG;
            if (letter && !row_of(optopt))
                error =
                    "velkor: unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'" + TRY_HELP;
            else
                error = refusal(arg, row_of(optopt), got == ':');
            return false;
        }
        // Needs no null test: past the errors above, getopt_long returns only values that were
        // built from ROWS.
        const OptionRow& row = *row_of(got);
        // Null for a flag and for an optional value not joined to its option.
        const char* value = optarg;
        // An optional value may come as the next argument as well, since the program takes none
        // of its own: --folder DIR.
        if (row.takes == optional_argument && !value && optind < argc && argv[optind][0] != '-')
            value = argv[optind++];
        // --run= would store an empty string, which the checks below read as the option not given,
        // so it is refused as a missing value.
        if (row.takes == required_argument && value[0] == '\0') {
            error = refusal(arg, &row, true);
            return false;
        }
        // Setters run in the order of the command line, so a repeated option overwrites the
        // earlier one, and the first refusal ends the scan.
        if (!row.set(options, value, error)) return false;
    }
    // Rules between options wait until the scan is over, so the order in which they were typed
    // does not matter.
    if (options.check_layout) {
        // The fields are compared with their defaults, so --port=sim typed out passes and
        // --port=sim:never does not. A new default in Options must be changed here and under
        // --check too.
        if (options.port != "sim" || options.video != "sdl" || !options.script.empty() ||
            !options.trace.empty() || options.realtime || options.monitor || !options.run.empty() ||
            options.repeat || options.check || options.own_folder || !options.folder.empty()) {
            error =
                "velkor: --check-layout looks at the layout alone: give it only --layout=FILE and "
                "--shot=FILE.png";
            return false;
        }
    } else if (!options.shot.empty()) {
        error = "velkor: --shot pictures the layout of --check-layout: add --check-layout";
        return false;
    }
    if (options.check) {
        // --folder and --layout are not in this list: they may go with --check.
        if (options.port != "sim" || options.video != "sdl" || !options.script.empty() ||
            !options.trace.empty() || options.realtime || options.monitor || !options.run.empty() ||
            options.repeat) {
            error =
                "velkor: --check runs the timetables itself, on the simulated layout without a window: give "
                "it no --port, --video, --script, --trace, --realtime, --monitor, --run or --repeat";
            return false;
        }
        // The scan stopped at the first word that is not an option, so everything from there on is
        // taken as a file, even a later word that begins with a dash.
        options.files.assign(argv + optind, argv + argc);
        if (!options.files.empty()) return true;
        error = "velkor: --check needs the timetables to check, as in --check okruh.dat";
        return false;
    }
    // Only --check takes plain arguments and it has returned by now. This comes before the test
    // for --help, so a stray word is refused even beside it.
    if (optind < argc) {
        error = std::string("velkor: unexpected argument '") + argv[optind] +
                "': the program takes only options" + TRY_HELP;
        return false;
    }
    // Skips the two rules below, which concern a real run: --help --repeat is accepted without
    // --run.
    if (options.help || options.version) return true;
    if (options.repeat && options.run.empty()) {
        error = "velkor: --repeat starts the run of --run=FILE again: add --run=FILE";
        return false;
    }
    // Either one is enough: --video=headless --run=okruh.dat passes without a script.
    if (options.video == "headless" && options.script.empty() && options.run.empty()) {
        error =
            "velkor: --video=headless needs a key script or a timetable to run: add --script=FILE or "
            "--run=FILE";
        return false;
    }
    return true;
}

}  // namespace pc
