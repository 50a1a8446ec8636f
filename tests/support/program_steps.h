// The steps every session takes on its way to what it tests, as pieces of a key script: leaving
// the title screen, choosing at the main menu, typing a file name, quitting; the moments at which
// the title and the menu take their keys; and a script whose lines stand at moments counted from
// the start of the mode under test.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "session.h"

namespace program_steps {

// --- When the title screen and the main menu take their keys ---------------------------------

// One pass of the title screen; a key waiting at start-up is taken when the first pass ends.
inline constexpr long TITLE_PASS_MS = 1200;
// The main menu draws a line every 150 ms and ends a pass every 750 ms. A key typed during a pass
// is noticed when the pass has drawn its fifth line and read a second later.
inline constexpr long MENU_LINE_MS = 150;
inline constexpr long MENU_PASS_MS = 750;
inline constexpr long MENU_READ_DELAY_MS = 1000;
// When the menu reads a choice typed during its first pass (or at start-up, behind the title's key).
inline constexpr long FIRST_CHOICE_MS = TITLE_PASS_MS + MENU_PASS_MS + MENU_READ_DELAY_MS;

// --- Pieces of a key script --------------------------------------------------------------------

inline std::string wait_ms(long ms) {
    return "wait " + std::to_string(ms) + "\n";
}
// Any key ends the title screen.
inline std::string leave_title(const std::string& key = "Space") {
    return "key " + key + "\n";
}
// A key for a menu: 'g' the automatic run, 'r' manual control, 'p' the file work; in the file
// menu 'z' the list, 'o' the editor, 'p' the viewer; ESC at either.
inline std::string menu_key(const std::string& key) {
    return "key " + key + "\n";
}
// A file name typed at the prompt, Enter ending it.
inline std::string type_name(const std::string& word) {
    return "type " + word + "\nkey Enter\n";
}
// At the main menu: ESC, 'a' to its question, and `title_key` for the closing title screen; the
// program ends.
inline std::string quit_from_menu(const std::string& title_key = "Space") {
    return "key Esc a " + title_key + "\n";
}

// --- Moments counted from the start of a mode -----------------------------------------------------

// The moment of the first trace line of `event` whose first argument is `arg` ("" for any); -1
// when there is none.
inline long first_moment(const testing_support::Session& s, const std::string& event,
                         const std::string& arg = "") {
    for (const testing_support::TraceLine& t : s.trace())
        if (t.event == event && (arg.empty() || (!t.args.empty() && t.args[0] == arg))) return t.time_ms;
    return -1;
}

// The keys that start an automatic run of plan.dat, and the moment the run opens the file, from a
// probe: everything before takes the same time in every session that starts with these keys.
inline std::string run_start() {
    return leave_title() + menu_key("g") + type_name("plan");
}
inline long run_open_time() {
    static const long at = [] {
        testing_support::Session probe;
        probe.file("plan.dat", "k,");
        probe.run(run_start() + wait_ms(10000) + "key Space\n" + quit_from_menu());
        return first_moment(probe, "open");
    }();
    return at;
}

// The keys that start manual control, and the moment it takes its key 'r', from a probe.
inline std::string manual_start() {
    return leave_title() + menu_key("r");
}
inline long manual_start_time() {
    static const long at = [] {
        testing_support::Session probe;
        probe.run(manual_start());
        return first_moment(probe, "key", "114");
    }();
    return at;
}

// A key script that leads into a mode with `lead_in` and then gives its lines at moments counted
// from `origin_ms`, the moment the mode starts (found once by a probe session, as everything before
// it takes the same time in every session). A line is one line of the script or several pieces
// that end with their newlines. Lines may be given in any order; those for the same moment keep
// theirs.
class TimedScript {
public:
    TimedScript(std::string lead_in, long origin_ms) : lead_in_(std::move(lead_in)), origin_ms_(origin_ms) {}

    TimedScript& at(long ms, const std::string& line) {
        lines_.emplace_back(ms, line);
        return *this;
    }

    std::string text() const {
        std::vector<std::pair<long, std::string>> sorted = lines_;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out = lead_in_;
        long now = 0;
        for (const auto& [ms, line] : sorted) {
            const long target = origin_ms_ + ms;
            if (target > now) out += wait_ms(target - now);
            now = std::max(now, target);
            out += line;
            if (line.empty() || line.back() != '\n') out += "\n";
        }
        return out;
    }

private:
    std::string lead_in_;
    long origin_ms_;
    std::vector<std::pair<long, std::string>> lines_;
};

}  // namespace program_steps
