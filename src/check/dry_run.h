// The dry run of timetables (`velkor --check FILE.dat ...`): each file is run by the program itself,
// as the automatic run ('g') would run it, on the virtual clock with the simulated layout and
// without a window, while a watch notes the records as the run reads them and what it sends to the
// port. So the report can never read a file differently from the run.
//
// For each file: warnings, one for each cause at the line where it starts, for what the run will do
// that the writer may not mean, with what to write instead; then one line per step (the moment it
// begins, the record as read, the command byte in hex and in words, how the step ends), and the
// total time from the first command to the all-stop at the end. A sensor wait that can never end
// is stepped on with 'c', as the person at the keys would.
//
// Nobody sees the run's screen, so nothing is drawn and the progress panel reads nothing (see
// MachineConfig::unseen): a check takes time in proportion to the file. One that takes longer than
// `progress_after` says on `err` how far it has come.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/parts/port_device.h"

namespace pc {

inline constexpr int CHECK_CLEAN = 0;
inline constexpr int CHECK_WARNINGS = 1;
inline constexpr int CHECK_UNREADABLE = 2;
// The report could not be written whole (a full disk): said on standard error.
inline constexpr int CHECK_REPORT_LOST = 2;

// A folder where a timetable named without a folder of its own is looked for, as a session would
// find it there, and how a message names it ("the current folder").
struct TimetableFolder {
    std::filesystem::path path;  // empty: the current folder
    std::string named;
};

// Checks `files` one after another with `program` (the program's entry) on `layout`. A plain name
// ("okruh.dat") is looked for in `folders`, in their order, and checked in the first that has it
// (with no folders, in the current one); a name with a folder is checked where it says. The
// reports go to `out`, a file that cannot be read is reported on `err` (one not found, with the
// folders searched). Returns CHECK_CLEAN, CHECK_WARNINGS when any file drew a warning,
// CHECK_UNREADABLE when any could not be read.
int dry_run(const std::vector<std::string>& files, const SimLayout& layout, int (*program)(), std::FILE* out,
            std::FILE* err, std::chrono::milliseconds progress_after = std::chrono::seconds(1),
            const std::vector<TimetableFolder>& folders = {});

}  // namespace pc
