// The word a person types at the program's file-name prompt to open a timetable file, for those
// beside main who stand in for the person at the keys: the exhibition and the dry run. The prompt's
// own limit is the program's (NAME_MAX_TYPED); the session maps the name the program then opens,
// the word with ".dat", to the file itself (MachineConfig::host_names), so any word the prompt
// takes will do.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

#include "shell/shell.h"

namespace velkor {

// The word given to the prompt for a file whose own name it would not take whole.
inline constexpr const char* STAND_IN_NAME = "timetable";

// The word for the timetable `path`: the file's name without its ".dat" (in any case), when the
// prompt takes it whole (one word of printable characters, at most NAME_MAX_TYPED), else
// STAND_IN_NAME.
inline std::string typed_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    if (stem.size() > 4) {
        std::string suffix = stem.substr(stem.size() - 4);
        std::transform(suffix.begin(), suffix.end(), suffix.begin(), lower);
        if (suffix == ".dat") stem.resize(stem.size() - 4);
    }
    const bool plain = !stem.empty() && stem.size() <= static_cast<std::size_t>(NAME_MAX_TYPED) &&
                       std::all_of(stem.begin(), stem.end(), [](char c) { return c > ' ' && c < 127; });
    return plain ? stem : STAND_IN_NAME;
}

}  // namespace velkor
