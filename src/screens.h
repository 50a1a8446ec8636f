// The program's screens and their keys, as a person at the keyboard knows them: the keys that
// those who stand in for the person press (the exhibition, the dry run), and, for the platform's
// monitor and latch banner (platform/core/program_screens.h), which screen is shown, told by the
// texts the program draws on it, and the keys that screen takes, in English.
//
// The program's screens are known by their fixed texts ("RUCNE  OVLADANIE...." is manual control,
// "Riadenie drahy.." the automatic run ...); a text drawn in the background colour takes it away
// again (the quit question, the pause). Manual control's keys depend on how the train runs, which
// the command byte says.
#pragma once

#include <string>
#include <vector>

#include "platform/core/program_screens.h"
#include "platform/dos_keys.h"

namespace velkor {

// The keys a person presses to get about the program.
inline constexpr int ANY_KEY = ' ';        // leaves the title screen, the run's end, a list
inline constexpr int AUTOMATIC_RUN = 'g';  // at the main menu
inline constexpr int MANUAL_CONTROL = 'r';
inline constexpr int STEP_ON = 'c';  // in the automatic run: ends the step now
inline constexpr int YES = 'a';      // to the quit question
inline constexpr int ENTER = pc::dos_keys::ENTER;
inline constexpr int ESC = pc::dos_keys::ESC;

// The keys that start the automatic run of a timetable from the title screen: past the title, the
// run at the main menu, the word `typed` at the file-name prompt and Enter.
std::vector<int> automatic_run_keys(const std::string& typed);

class Screens final : public pc::ProgramScreens {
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

    // --- pc::ProgramScreens
    void text(const char* text, bool erased) override;
    bool manual() const override { return screen_ == Screen::manual; }
    std::vector<std::string> keys(int data) const override;
    std::vector<std::string> after_latch() const override;

    Screen screen() const { return screen_; }
    bool paused() const { return paused_; }
    bool question() const { return question_; }

private:
    Screen screen_ = Screen::unknown;
    bool paused_ = false;    // the automatic run's pause
    bool question_ = false;  // a quit question over the screen
};

}  // namespace velkor
