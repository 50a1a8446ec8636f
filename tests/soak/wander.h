// Random sessions: a seeded generator of key scripts that wander through every mode of the program,
// and the checker of what must hold however a session went.
//
// A wander leaves the title screen and then, a few times over, picks something to do at the main
// menu: an automatic run ('g') of one of the timetables in the folder (the examples, a random one,
// an empty one, a missing or too long name) with pauses, steps, quit questions and stray keys;
// manual control ('r') with the driving keys; the file menu ('p') with the list, the viewer and the
// editor; the quit question answered 'n'; or stray keys. Now and then the program stands still
// ("hold") while the train is under way, and a timetable has a long field; a key is held down (a burst
// of it typed ahead while the panel is drawn) with the stop key behind it; a latch (a fault, or the
// emergency stop's Pause) comes while keys wait in the type-ahead. Half the wanders quit at the end,
// the rest just stop, leaving the program waiting. The script is a person typing ahead: keys land where the
// program happens to be, so a wander drifts, and the checks hold wherever it drifts to.
//
// The checks (broken() lists what failed):
//   - the session ends with status 0 (quit) or 3 (the script used up), within the session's limit;
//   - the trace is complete: its last line is "exit" with that status, after "script-end" for 3;
//   - the port holds 0 at every return to the main menu. The menu is reached again from a run or
//     manual control through the text screen they close on, and nothing else switches from the text
//     screen to graphics with the train possibly running; so at every such switch in the trace
//     (the title's, the menu's, the file menu's after its list and viewer) the last value written
//     to the data register must be 0;
//   - the last value written to the data register is 0;
//   - once the port is latched (the program held up past the bridge's watchdog time, a fault, the
//     emergency stop), no running command reaches the train until the person acts ("unlatch"), and
//     that act is a key taken after the latch;
//   - once a stop key is typed ("stop CODE": the all-stop on the wire), no running command reaches
//     the train until the program has taken that key and answered it;
//   - no timetable is left cut: every .dat of the folder is either as the wander put it there or a
//     whole one the editor wrote (ending in the end record), and every NAME.dat.unfinished that an
//     edit cut short left beside it is named on standard error;
//   - no sanitizer report (in the sanitizer build).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/lpt.h"
#include "session.h"

namespace soak {

struct Wander {
    std::string script;
    std::vector<std::pair<std::string, std::string>> files;  // put into the session's folder
    int keys = 0;                                            // keystrokes in the script
    std::set<std::string> modes;                             // what it set out to visit
};

// A small generator of its own, so that a seed gives the same wander with any standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
    std::uint64_t next() {
        // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[static_cast<std::size_t>(below(static_cast<int>(from.size())))];
    }

private:
    std::uint64_t state_;
};

// The example timetables of the repository.
inline std::filesystem::path examples_dir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples";
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A timetable of a few records: mostly sound ones with short waits, now and then a damaged one;
// now and then (`x`, a generator of its own, so that the rest stays as it was) one record's wait has
// a long run of blanks before it, for the progress panel to reread.
inline std::string random_timetable(Random& r, Random& x) {
    std::string t;
    const int records = r.between(1, 6);
    const int long_field = x.chance(10) ? x.below(records) : -1;
    for (int i = 0; i < records; i++) {
        const char direction = r.chance(90) ? r.pick(std::vector<char>{'p', 'l', 's'}) : 'x';
        const char speed = direction == 's' ? 's' : r.pick(std::vector<char>{'p', 'r'});
        const int wait = direction == 's' ? r.between(1, 4) : (r.chance(85) ? 0 : r.between(1, 3));
        const int station = r.chance(90) ? r.between(0, 14) : r.pick(std::vector<int>{15, -1, 99});
        t += std::string(1, direction) + "," + speed + "," +
             (i == long_field ? std::string(1 << 16, ' ') : "") + std::to_string(wait) + "," +
             std::to_string(station);
        t += r.chance(80) ? "\r\n" : "\n";
    }
    if (r.chance(90)) t += "k,";
    return t;
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : r_(seed), x_(seed * 31 + 7), z_(seed * 131 + 11) {}

    Wander make() {
        w_.files = {{"priklad.dat", read_file(examples_dir() / "priklad.dat")},
                    {"okruh.dat", read_file(examples_dir() / "okruh.dat")},
                    {"nahoda.dat", random_timetable(r_, x_)},
                    {"prazdny.dat", ""}};
        wait(r_.between(0, 2000));
        key(r_.chance(80) ? "Space" : stray());  // any key ends the title
        wait(2500);
        const int steps = r_.between(2, 6);
        for (int i = 0; i < steps; i++) {
            switch (r_.below(9)) {
                case 0:
                case 1:
                case 2:
                    run();
                    break;
                case 3:
                case 4:
                    manual();
                    break;
                case 5:
                case 6:
                    files();
                    break;
                case 7:
                    w_.modes.insert("menu-quit-refused");
                    key("Esc");
                    wait(r_.between(200, 1500));
                    if (r_.chance(20)) key(stray());  // a stray key first
                    key("n");
                    wait(2500);
                    break;
                default:
                    for (int k = r_.between(1, 3); k > 0; k--) key(stray());
                    wait(r_.between(200, 3000));
                    break;
            }
        }
        if (r_.chance(50)) {
            w_.modes.insert("quit");
            key("Esc");
            wait(r_.between(200, 1500));
            key("a");
            wait(r_.between(500, 2500));
            key("Space");  // the closing title screen
        }
        return w_;
    }

private:
    void wait(int ms) { w_.script += "wait " + std::to_string(ms) + "\n"; }
    // Now and then the program stands still (stopped, a frozen machine) with the train under way:
    // within the bridge's watchdog time, or past it.
    void maybe_hold() {
        if (!x_.chance(15)) return;
        w_.script += "hold " + std::to_string(x_.pick(std::vector<int>{500, 1500, 3000})) + "\n";
        w_.modes.insert("hold");
    }
    void key(const std::string& k) {
        w_.script += "key " + k + "\n";
        w_.keys++;
    }
    // Now and then a key held down: a burst of it typed ahead, each 30-80 ms after the one before,
    // while the program draws; then, mostly, the stop key `stop` right behind it.
    void maybe_held_key(const std::vector<std::string>& keys, const std::string& stop) {
        if (!z_.chance(15)) return;
        w_.modes.insert("held key");
        const std::string held = z_.pick(keys);
        for (int n = z_.between(3, 40); n > 0; n--) {
            key(held);
            wait(z_.between(30, 80));
        }
        if (z_.chance(80)) key(stop);
    }
    // Now and then a latch while keys wait: a fault (the script's latch) or the emergency stop,
    // with a key of the mode typed just before it and another after.
    void maybe_latch_with_keys(const std::vector<std::string>& keys) {
        if (!z_.chance(10)) return;
        w_.modes.insert("latch with keys waiting");
        key(z_.pick(keys));
        wait(z_.between(0, 300));
        if (z_.chance(50)) {
            w_.script += "latch soak fault\n";
        } else {
            key("Pause");
        }
        wait(z_.between(0, 300));
        key(z_.pick(keys));
    }
    void type(const std::string& word) {
        w_.script += "type " + word + "\nkey Enter\n";
        w_.keys += static_cast<int>(word.size()) + 1;
    }
    std::string stray() {
        return r_.pick(std::vector<std::string>{"q", "7", "Tab", "Backspace", "Up", "F1", "Del", "Enter", "k",
                                                "a", "n", "g", "r", "p", "c", "Space", "Esc"});
    }
    std::string timetable_name() {
        return r_.pick(std::vector<std::string>{"priklad", "okruh", "nahoda", "nahoda", "prazdny", "chyba",
                                                "velmidlhemenosuboru"});
    }

    // 'g': a run of a timetable, with the run's keys now and then, ended by ESC 'a' or by its end.
    void run() {
        w_.modes.insert("run");
        key("g");
        wait(r_.between(0, 3000));
        type(timetable_name());
        wait(r_.between(2500, 5000));
        for (int k = r_.between(0, 5); k > 0; k--) {
            wait(r_.between(100, 6000));
            maybe_hold();
            maybe_held_key({"c", "q", "p"}, z_.chance(50) ? "p" : "Esc");
            maybe_latch_with_keys({"p", "c", "Space"});
            switch (r_.below(5)) {
                case 0:
                    key("p");
                    wait(r_.between(100, 3000));
                    key(r_.chance(70) ? "Space" : stray());
                    break;
                case 1:
                    key("c");
                    break;
                case 2:
                    key("Esc");
                    wait(r_.between(100, 2000));
                    key(r_.chance(70) ? "n" : stray());
                    break;
                default:
                    key(stray());
                    break;
            }
        }
        if (r_.chance(50)) {
            key("Esc");
            wait(r_.between(100, 1500));
            key("a");
        } else {
            wait(r_.between(5000, 60000));
            key("Space");  // the closing prompt
        }
        wait(3000);
    }

    // 'r': manual control, driven with the mode's keys, left with ESC 'a'.
    void manual() {
        w_.modes.insert("manual");
        key("r");
        wait(r_.between(3000, 5000));
        for (int k = r_.between(1, 10); k > 0; k--) {
            wait(r_.between(50, 3000));
            maybe_hold();
            maybe_held_key({"z", "x", ",", "."}, z_.chance(80) ? "Space" : "Esc");
            maybe_latch_with_keys({"z", "x", ",", ".", "Space"});
            key(r_.chance(85) ? r_.pick(std::vector<std::string>{"z", "x", ",", ".", "Space"}) : stray());
            if (r_.chance(10)) {
                key("Esc");
                wait(r_.between(100, 1500));
                key("n");
            }
        }
        wait(r_.between(50, 2000));
        key("Esc");
        wait(r_.between(100, 1500));
        key("a");
        wait(3000);
    }

    // 'p': the file menu: the list, the viewer, the editor, left with ESC.
    void files() {
        key("p");
        wait(r_.between(2500, 4000));
        for (int k = r_.between(1, 4); k > 0; k--) {
            switch (r_.below(4)) {
                case 0:
                    w_.modes.insert("list");
                    key("z");
                    wait(r_.between(200, 2000));
                    key(r_.chance(80) ? "Space" : stray());
                    break;
                case 1:
                    w_.modes.insert("viewer");
                    key("p");
                    wait(r_.between(0, 2000));
                    type(timetable_name());
                    wait(r_.between(500, 3000));
                    key("Space");
                    if (r_.chance(30)) key("Space");
                    break;
                case 2:
                    editor();
                    break;
                default:
                    key(stray());
                    break;
            }
            wait(r_.between(2500, 4000));
        }
        key("Esc");
        wait(2500);
    }

    // 'o' in the file menu: a new timetable typed step by step.
    void editor() {
        w_.modes.insert("editor");
        key("o");
        wait(r_.between(0, 2000));
        type(r_.pick(std::vector<std::string>{"novy", "nahoda", "okruh", "velmidlhemenosuboru"}));
        wait(r_.between(200, 1500));
        // The answer to the question over an existing file; before a new file, a refused key.
        key(r_.chance(70) ? "a" : "n");
        wait(r_.between(5000, 7000));  // the track screen and its help
        for (int k = r_.between(0, 7); k > 0; k--) {
            const std::string step = r_.pick(std::vector<std::string>{"l", "p", "s", "s", "q"});
            key(step);
            if (step == "l" || step == "p") key(r_.chance(50) ? "p" : "r");
            for (int m = r_.between(0, 4); m > 0; m--) key(r_.chance(50) ? "," : ".");
            key("Enter");
            wait(r_.between(50, 1000));
        }
        key("k");
    }

    Random r_;
    Random x_;  // the holds and the long fields, apart from what the wanders did before them
    Random z_;  // the held keys and the latches with keys waiting, apart from both
    Wander w_;
};

inline Wander wander(std::uint64_t seed) {
    return Generator(seed).make();
}

// The timetables of the session's folder: no cut record in place of a file, and an edit cut short
// said where its steps are.
inline void check_files(const testing_support::Session& s, const Wander& w,
                        std::vector<std::string>& faults) {
    const std::string& err = s.stderr_text();
    for (const auto& entry : std::filesystem::directory_iterator(s.dir())) {
        const std::string name = entry.path().filename().string();
        const auto ends = [&](const std::string& tail) {
            return name.size() > tail.size() &&
                   name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (ends(".unfinished") && err.find("'" + name + "'") == std::string::npos)
            faults.push_back(name + " was left without a word on standard error");
        if (!ends(".dat")) continue;
        const std::string bytes = read_file(entry.path());
        bool original = false;
        for (const auto& [put, put_bytes] : w.files)
            original = original || (put == name && put_bytes == bytes);
        const bool whole = bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "k,") == 0;
        if (!original && !whole) faults.push_back(name + " is left cut: " + bytes);
    }
}

// What went wrong in a finished session: one line for each broken check, none when all held.
inline std::vector<std::string> broken(const testing_support::Session& s, const Wander& w) {
    std::vector<std::string> faults;
    check_files(s, w, faults);
    const int status = s.status();
    if (status != 0 && status != 3)
        faults.push_back("the exit status is " + std::to_string(status) + ", not 0 or 3");
    const std::string& err = s.stderr_text();
    if (err.find("time limit") != std::string::npos) faults.push_back("the session hung and was killed");
    if (err.find("Sanitizer: ") != std::string::npos || err.find("runtime error:") != std::string::npos)
        faults.push_back("a sanitizer reported");

    const auto& trace = s.trace();
    if (trace.empty() || trace.back().event != "exit" || trace.back().args.empty() ||
        trace.back().args[0] != std::to_string(status)) {
        faults.push_back("the trace does not end with \"exit " + std::to_string(status) + "\"");
    }
    if (status == 3) {
        bool script_end = false;
        for (const auto& t : trace) script_end = script_end || t.event == "script-end";
        if (!script_end) faults.push_back("status 3 without \"script-end\" in the trace");
    }

    int port = 0;  // the last value written to the data register; 0 before any write
    bool text_screen = true;
    for (const auto& t : trace) {
        if (t.event == "outport" && t.args.size() >= 2 && t.args[0] == "0x378")
            port = static_cast<int>(std::stol(t.args[1], nullptr, 16)) & 0xff;
        if (t.event == "screen" && !t.args.empty()) {
            const bool graphics = t.args[0] == "graphics";
            if (graphics && text_screen && port != 0) {
                faults.push_back("at " + std::to_string(t.time_ms) +
                                 " ms the screen goes back to graphics with " + std::to_string(port) +
                                 " on the port");
            }
            text_screen = !graphics;
        }
    }
    if (port != 0)
        faults.push_back("the last value written to the port is " + std::to_string(port) + ", not 0");
    // Once latched (a fault, the program held up, the emergency stop), no running command reaches
    // the train until the person acts, with a key taken after the latch.
    bool latched = false;
    bool key_since_latch = false;
    for (const auto& t : trace) {
        if (t.event == "latch" && (t.args.empty() || t.args[0] != "kept:")) {
            latched = true;
            key_since_latch = false;
        }
        if (t.event == "key") key_since_latch = true;
        if (t.event == "unlatch" && !key_since_latch)
            faults.push_back("at " + std::to_string(t.time_ms) +
                             " ms the latch was lifted with no key taken since");
        if (t.event == "unlatch") latched = false;
        if (latched && t.event == "outport" && t.args.size() >= 2 && t.args[0] == "0x378" &&
            (std::stol(t.args[1], nullptr, 16) & pc::lpt::RUN) != 0 &&
            (t.args.size() < 3 || t.args[2] != "held"))
            faults.push_back("at " + std::to_string(t.time_ms) + " ms " + t.args[1] +
                             " reached the latched train");
    }
    // Once a stop key is typed, no running command reaches the train until the program has taken
    // that key: its first write after it is its answer.
    std::string stop_code;  // the stop key typed and not yet taken ("" when none)
    bool answering = false;
    for (const auto& t : trace) {
        const bool write = t.event == "outport" && t.args.size() >= 2 && t.args[0] == "0x378";
        if (t.event == "stop" && !t.args.empty()) {
            stop_code = t.args[0];
            answering = false;
        } else if (!stop_code.empty() && t.event == "key" && !t.args.empty() && t.args[0] == stop_code) {
            answering = true;
        } else if (write && !stop_code.empty()) {
            const bool runs = (std::stol(t.args[1], nullptr, 16) & pc::lpt::RUN) != 0;
            const bool held = t.args.size() >= 3 && t.args[2] == "held";
            if (answering) {
                stop_code.clear();
            } else if (runs && !held) {
                faults.push_back("at " + std::to_string(t.time_ms) + " ms " + t.args[1] +
                                 " reached the train while the stop key " + stop_code + " waited");
            }
        }
    }
    return faults;
}

// What a finished session reached, as its trace shows: a timetable opened for a run ("run"), an
// existing file opened by the viewer or the editor ("viewer or editor"), a file the editor wrote
// ("editor"), a command with the run bit on the port ("train ran"), the switch back to graphics
// after the train had been driven, where broken() looks at the port ("menu after the train"), and
// how it ended ("status N").
inline std::set<std::string> reached(const testing_support::Session& s) {
    std::set<std::string> got = {"status " + std::to_string(s.status())};
    bool driven = false;
    bool text_screen = true;
    for (const auto& t : s.trace()) {
        if (t.event == "outport") driven = true;
        if (t.event == "screen" && !t.args.empty()) {
            if (t.args[0] == "graphics" && text_screen && driven) got.insert("menu after the train");
            text_screen = t.args[0] != "graphics";
        }
        if (t.event == "open" && t.args.size() >= 3 && t.args[2] == "ok") {
            if (t.args[1] == "r") got.insert("run");
            if (t.args[1] == "r+") got.insert("viewer or editor");
            if (t.args[1] == "w+") got.insert("editor");
        }
        if (t.event == "outport" && t.args.size() >= 2 && t.args[0] == "0x378" &&
            (std::stol(t.args[1], nullptr, 16) & pc::lpt::RUN) != 0)
            got.insert("train ran");
        if (t.event == "latch") got.insert("latched");
        if (t.event == "outport" && t.args.size() >= 3 && t.args[2] == "held") got.insert("command held");
        if (t.event == "unlatch") got.insert("unlatched");
        if (t.event == "stop") got.insert("stop key waited");
        if (t.event == "latch" && t.args.size() >= 2 && t.args[0] == "kept:") got.insert("latch kept");
    }
    return got;
}

// Puts a wander's files into a session's folder and runs it on the simulated layout.
inline int run(testing_support::Session& s, const Wander& w) {
    for (const auto& [name, bytes] : w.files) s.file(name, bytes);
    return s.run(w.script, {"--port=sim"});
}

}  // namespace soak
