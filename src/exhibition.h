// The exhibition (`velkor --run=FILE [--repeat]`): the automatic run of one timetable started at
// once, and with --repeat started again after each end, for a layout that runs all day with nobody
// at the keys.
//
// It stands in for the person at the keyboard and knows what that person knows of the program: any
// key leaves the title screen, 'g' at the main menu starts the automatic run, which asks for the
// timetable's name and takes it with Enter, and at its end waits for any key before the menu comes
// back; ESC at the menu and 'a' end the program, after a key for the closing title screen. It
// follows the run as a watch of the machine: the run's opening of its file, the records it reads,
// the commands it sends. Standard output gets one line per run begun and ended and per step
// (`journal`), the same as the service's status (`status`, when the program runs under systemd).
//
// What it never does is start the train on its own after the train was stopped for a reason a
// person must see to: after a latched stop it starts no further run and says so (and a run its
// keys started anyway does not lift the latch: the machine takes only a person's keys for that); headless,
// with nobody to see the screen, the program then ends with STOPPED_FOR_A_PERSON, a status the exhibition's
// systemd unit does not restart on. In the window the program stays where it is, its screen saying why the
// train stopped, for the person to act. A run that a person ended at the keys (ESC and 'a') is not started
// again either.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/watch.h"
#include "platform/machine/machine.h"
#include "run_reads.h"

namespace velkor {

class Exhibition final : public pc::Watch {
public:
    // The train was stopped for a reason a person must see to, and nobody is at a screen.
    static constexpr int STOPPED_FOR_A_PERSON = 4;
    // The timetable could not be opened for a later run.
    static constexpr int CANNOT_OPEN = 2;

    struct Plan {
        std::string file;       // the timetable as the command line names it
        bool repeat = false;    // start it again after each end
        bool attended = false;  // a window: someone may be at the keys and the screen
    };

    Exhibition(Plan plan, std::FILE* journal, std::FILE* errors,
               std::function<void(const std::string&)> status = nullptr);

    // The word typed at the file-name prompt for the plan's file (typed_name.h). The program then
    // opens that word with ".dat", which the machine maps to the file.
    const std::string& typed() const { return typed_; }
    std::string opened_name() const { return typed_ + ".dat"; }
    // The keys that start the first run from the program's start: they wait in the type-ahead.
    std::vector<int> start_keys() const;

    // The machine the exhibition gives its keys to and asks to end.
    void attach(pc::Machine& machine) { machine_ = &machine; }

    int runs_begun() const { return runs_; }
    bool stopped() const { return stopped_; }

    // --- Watch: the run's opening of its file, its reads and moves, the commands it sends, the
    // text screen back, the latch, the device's failure.
    void event(const pc::Event& event) override;

private:
    void opened(const pc::events::Open& open);
    void data_written(std::uint64_t now_us, int byte);
    void field_read(const pc::FieldRead& read);
    void stream_moved(long from, long to);
    void latched(const std::string& reason);
    void port_failed(const std::string& what);
    void run_begins();
    void step(std::uint64_t now_us, int byte);
    void run_ends(std::uint64_t now_us);
    void run_left(std::uint64_t now_us);
    // No further run: says why (on standard error) and, with nobody at a screen, ends the program.
    void stop(const std::string& why, int status);
    void press(const std::vector<int>& keys);
    void journal(const std::string& line);

    Plan plan_;
    std::string typed_;
    std::FILE* journal_;
    std::FILE* errors_;
    std::function<void(const std::string&)> status_;
    pc::Machine* machine_ = nullptr;

    bool stopped_ = false;
    int runs_ = 0;
    bool in_run_ = false;
    int steps_ = 0;
    std::uint64_t first_step_us_ = 0;
    // The run's own reads of the record it is at; the progress panel reads the file too, between
    // a move away from where the run stands and the move back.
    std::vector<pc::FieldRead> pending_;
    RunReads reads_;
    bool speed_ended_ = false;   // the last step's speed was 'k', which ends the run too
    bool journal_lost_ = false;  // a line of the journal could not be written
};

}  // namespace velkor
