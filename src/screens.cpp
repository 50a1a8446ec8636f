// The program's screens known by their texts, and their keys in English.
#include "screens.h"

#include <cstring>

#include "platform/lpt.h"

namespace velkor {

namespace {

// Matches only the fixed beginning, so a text whose tail varies is still recognised; case and
// spacing count, which keeps "ZOZNAM SUBOROV" (file menu) apart from "Zoznam suborov" (list).
bool starts(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
bool is(const char* text, const char* whole) {
    return std::strcmp(text, whole) == 0;
}

// The editor's row marker, which the automatic run's panel draws as its arrows too.
constexpr const char* MARKER = "->                                                  <-";

}  // namespace

// For `typed` "abc" the result is ' ', 'g', 'a', 'b', 'c', ENTER. The order is that of the screens
// passed, so each key must find its own screen waiting.
std::vector<int> automatic_run_keys(const std::string& typed) {
    std::vector<int> keys = {ANY_KEY, AUTOMATIC_RUN};
    // Through unsigned char, a character above 127 stays a positive key code where plain char is
    // signed.
    for (char c : typed) keys.push_back(static_cast<unsigned char>(c));
    keys.push_back(ENTER);
    return keys;
}

std::vector<std::string> Screens::after_latch() const {
    return {"It stays stopped until you act: start a run anew (g at the main menu)",
            "or press a key that drives it in manual control (r)."};
}

// Each drawn text moves a small state machine: the question and the pause are flags laid over the
// screen, while other texts may change the screen itself. `keys` then answers from that state.
void Screens::text(const char* text, bool erased) {
    // Tested before the erased texts are dropped, since it is the erasing that clears the flag.
    // The screen underneath stays as it was.
    if (starts(text, "Opravdu chces")) {
        question_ = !erased;
        return;
    }
    if (is(text, "Pausa..")) {
        paused_ = !erased;
        return;
    }
    // From here on an erased text means nothing: wiping an old heading must not bring its screen
    // back.
    if (erased) return;
    // A text that matches nothing keeps the current screen. Some texts count only on certain
    // screens: MARKER leads to the direction step from the editor's screens or the name prompt,
    // but not from the run, whose panel draws it too. In the editor "lavo  <-" leads to speed and
    // "pomaly" on to station, while "stop" goes from direction straight to seconds.
    Screen next = screen_;
    if (is(text, "TALVIK"))
        next = Screen::title;
    else if (starts(text, "GAME "))
        next = Screen::menu;
    else if (starts(text, "ZOZNAM SUBOROV"))
        next = Screen::file_menu;
    else if (starts(text, "ZADAJ MENO SUBORU"))
        next = Screen::name_prompt;
    else if (is(text, "TENTO SUBOR NEEXISTUJE!"))
        next = Screen::no_such_file;
    else if (is(text, "Riadenie drahy.."))
        next = Screen::run;
    else if (std::strstr(text, "Tlac hociaku klavesu..") && screen_ == Screen::run && !paused_)
        next = Screen::run_end;
    else if (starts(text, "RUCNE  OVLADANIE"))
        next = Screen::manual;
    else if (is(text, "CHCES PREPISAT ?  A/N"))
        next = Screen::overwrite;
    else if (starts(text, "Zoznam suborov") || std::strstr(text, "Zoznam suborov"))
        next = Screen::list;
    else if (starts(text, "                         Subor "))
        next = Screen::viewer;
    else if (screen_ == Screen::overwrite || screen_ == Screen::direction || screen_ == Screen::speed ||
             screen_ == Screen::station || screen_ == Screen::seconds || screen_ == Screen::name_prompt) {
        // The editor's steps, one field after another.
        if (is(text, "Vytvorenie suborov..") || is(text, MARKER))
            next = Screen::direction;
        else if (screen_ == Screen::direction && (is(text, "lavo  <-") || is(text, "pravo ->")))
            next = Screen::speed;
        else if (screen_ == Screen::speed && (is(text, "pomaly") || is(text, "rychlo")))
            next = Screen::station;
        else if (screen_ == Screen::direction && is(text, "stop"))
            next = Screen::seconds;
    }
    // Only a real change drops the flags; the run's heading drawn again during a pause leaves it
    // paused.
    if (next != screen_) {
        screen_ = next;
        question_ = false;
        paused_ = false;
    }
}

std::vector<std::string> Screens::keys(int data) const {
    // The question comes before the pause: with both flags set, the keys shown are the question's.
    if (question_) return {"a  yes", "n  no: go on"};
    if (paused_) return {"any key: the train goes on"};
    switch (screen_) {
        case Screen::unknown:
            return {};
        case Screen::title:
            return {"any key: on to the main menu"};
        case Screen::menu:
            return {"g  automatic run (GAME)", "r  manual control", "p  timetable files",
                    "Esc  quit (a yes, n no)"};
        case Screen::file_menu:
            return {"z  list the timetables", "o  write a new one (editor)", "p  show one (viewer)",
                    "Esc  back to the main menu"};
        case Screen::name_prompt:
            return {"type the timetable's name,", "without .dat, then Enter"};
        case Screen::no_such_file:
            return {"no such timetable: back soon"};
        case Screen::run:
            return {"p  pause the train", "c  end this step now", "Esc  end the run (a yes, n no)",
                    "(k does nothing here)"};
        case Screen::run_end:
            return {"any key: back to the main menu"};
        case Screen::manual:
            // Without the run bit the train stands, so both directions are offered, whatever the
            // direction bit says.
            if (!(data & pc::lpt::RUN))
                return {"z  fast left    x  fast right", ",  slow left    .  slow right",
                        "Space  stop    Esc  leave"};
            // While the train runs, only keys of its present direction are listed; turning takes a
            // stop first.
            if (data & pc::lpt::LEFT)
                return {"z  fast left    ,  slow left", "Space  stop (then it may turn)", "Esc  leave"};
            return {"x  fast right   .  slow right", "Space  stop (then it may turn)", "Esc  leave"};
        case Screen::overwrite:
            return {"a  overwrite it", "n  keep it and go back"};
        case Screen::direction:
            return {"p  right   l  left   s  stand", "k  end: the timetable is done"};
        case Screen::speed:
            return {"p  slow    r  fast"};
        case Screen::station:
            return {",  one less   .  one more", "Enter  take the station"};
        case Screen::seconds:
            return {",  one less   .  one more", "Enter  take the seconds"};
        case Screen::list:
            return {"any key: back"};
        case Screen::viewer:
            return {"any key: the next page,", "after the last one back"};
    }
    // Reached only if `screen_` holds no listed value, as every case returns.
    return {};
}

}  // namespace velkor
