// Which of the program's screens is shown, told by the texts the program draws on it, and the keys
// that screen takes, in English: what the monitor says to someone who reads no Slovak.
//
// The program's screens are known by their fixed texts ("RUCNE  OVLADANIE...." is manual control,
// "Riadenie drahy.." the automatic run ...); a text drawn in the background colour takes it away
// again (the quit question, the pause). Manual control's keys depend on how the train runs, which
// the command byte says.
#pragma once

#include <string>
#include <vector>

namespace pc {

class ScreenKeys {
public:
    enum class Screen {
        unknown,
        title,
        menu,
        file_menu,
        name_prompt,
        no_such_file,
        run,
        run_end,
        manual,
        overwrite,
        direction,  // the editor's: the next step's direction
        speed,
        station,
        seconds,
        list,
        viewer,
    };

    // A text the program drew; `erased` when drawn in the background colour.
    void text(const char* text, bool erased);

    Screen screen() const { return screen_; }
    bool paused() const { return paused_; }
    bool question() const { return question_; }

    // The keys the screen takes now, a few lines of at most `columns` characters; `data` is the
    // command byte in force (manual control's keys follow it).
    std::vector<std::string> keys(int data) const;

private:
    Screen screen_ = Screen::unknown;
    bool paused_ = false;    // the automatic run's pause
    bool question_ = false;  // a quit question over the screen
};

}  // namespace pc
