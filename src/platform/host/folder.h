// The folder the program works in: its timetables are plain names in the current folder. Started
// from the desktop, it works in the user's own timetable folder instead, which is made and given
// the example timetables on the first start.
#pragma once

#include <filesystem>
#include <string>

namespace pc {

// $XDG_DATA_HOME/velkor, or ~/.local/share/velkor when XDG_DATA_HOME is unset or not absolute.
// False with `error` set when there is no home folder to put it in.
bool own_folder(std::filesystem::path& folder, std::string& error);

// Where the program keeps what it can make again: $XDG_CACHE_HOME/velkor, or ~/.cache/velkor when
// XDG_CACHE_HOME is unset or not absolute. Empty when there is no home folder.
std::filesystem::path cache_folder();

// Where the program keeps what it must not lose between starts but that is no timetable (the old
// bytes of a file written in place until the new ones are complete): $XDG_STATE_HOME/velkor, or
// ~/.local/state/velkor when XDG_STATE_HOME is unset or not absolute. Empty when there is no home
// folder.
std::filesystem::path state_folder();

// Makes `folder` the current folder. A missing one is made, with its parents, holding a copy of
// every example timetable: it appears whole or not at all, so an interrupted first start seeds it
// again next time. False with `error` set to one line.
bool enter_folder(const std::filesystem::path& folder, std::string& error);

// Where the example timetables are: share/velkor/examples beside the installed program's bin/, or
// the copy the build puts beside the built program; when the program cannot tell where it is (no
// /proc), velkor/examples in the folders of $XDG_DATA_DIRS (/usr/local/share:/usr/share). Empty
// when none is there.
std::filesystem::path examples_folder();

}  // namespace pc
