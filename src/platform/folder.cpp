// The working folder: made and seeded with the examples when it is new.
#include "platform/folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace pc {

namespace fs = std::filesystem;

// Picks the folder without making it. XDG_DATA_HOME counts only when it is absolute, so "/data"
// gives /data/velkor, while a relative value is passed over as if it were unset. `folder` is set
// only on true and `error` only on false.
bool own_folder(fs::path& folder, std::string& error) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') {
        folder = fs::path(data_home) / "velkor";
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        // getpwuid gives null when the user has no entry, hence the test before pw_dir is read.
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    // Tested again because the entry's folder can itself be missing or relative.
    if (!home || home[0] != '/') {
        error = "velkor: no home folder to keep the timetables in: set HOME, or give --folder=DIR";
        return false;
    }
    folder = fs::path(home) / ".local" / "share" / "velkor";
    return true;
}

// Gathers the candidates in order of preference and returns the first that is a folder. An empty
// path means none was found, and make_seeded then leaves the new folder empty.
fs::path examples_folder() {
    std::error_code ec;
    std::vector<fs::path> candidates;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // A program at /usr/bin/velkor looks in /usr/share/velkor/examples first, then in
        // /usr/bin/share/velkor/examples.
        candidates.push_back(program.parent_path().parent_path() / "share" / "velkor" / "examples");
        candidates.push_back(program.parent_path() / "share" / "velkor" / "examples");
    }
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    const std::string dirs = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
    // "/a::/b" gives "/a", an empty piece that is skipped, and "/b". The last piece ends at the
    // string's size, so `at` then passes it and the loop stops.
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(at, end - at);
        if (!dir.empty() && dir[0] == '/') candidates.push_back(fs::path(dir) / "velkor" / "examples");
        at = end + 1;
    }
    for (const fs::path& candidate : candidates)
        if (fs::is_directory(candidate, ec)) return candidate;
    return {};
}

namespace {

// Makes `folder` beside its final place under a name of its own, fills it and renames it into
// place. Another start doing the same at the same moment wins or loses the rename; either way the
// folder ends up whole.
bool make_seeded(const fs::path& folder, std::string& error) {
    std::error_code ec;
    const fs::path parent = fs::absolute(folder, ec).parent_path();
    fs::create_directories(parent, ec);
    if (ec) {
        error = "velkor: cannot make the folder '" + folder.string() + "': " + ec.message();
        return false;
    }
    fs::path fresh = parent / folder.filename();
    // The same parent keeps the rename within one folder, and the process id keeps two starts at
    // the same moment from filling the same one.
    fresh += ".new-" + std::to_string(getpid());
    // An earlier process with the same id may have left this name behind, and create_directory
    // returns false for a folder that already exists.
    fs::remove_all(fresh, ec);
    if (!fs::create_directory(fresh, ec)) {
        error = "velkor: cannot make the folder '" + folder.string() + "': " + ec.message();
        return false;
    }
    const fs::path examples = examples_folder();
    // Not a reason to refuse the start: the folder is still the user's to fill.
    if (examples.empty())
        std::fprintf(stderr,
                     "velkor: no example timetables found to put in '%s' (share/velkor/examples is "
                     "missing)\n",
                     folder.c_str());
    if (!examples.empty()) {
        for (const fs::directory_entry& entry : fs::directory_iterator(examples, ec)) {
            if (!entry.is_regular_file(ec)) continue;
            fs::copy_file(entry.path(), fresh / entry.path().filename(), ec);
            if (ec) {
                error = "velkor: cannot copy the example '" + entry.path().string() + "' into '" +
                        folder.string() + "': " + ec.message();
                // The final place has not been touched yet, so removing the partial copy leaves no
                // half-filled folder, and the next start seeds afresh.
                fs::remove_all(fresh, ec);
                return false;
            }
        }
    }
    fs::rename(fresh, folder, ec);
    if (ec) {
        // A separate code, so that `ec` still holds the rename's own error for the message below.
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        // If the folder is there after a failed rename, another start has put its own in place,
        // and that counts as success.
        if (!fs::is_directory(folder, ignored)) {
            error = "velkor: cannot make the folder '" + folder.string() + "': " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace

// Seeds only a folder that does not exist: one that is there, even empty, is entered as it stands.
// On success the whole process has changed its working folder, so relative file names from then on
// resolve inside it.
bool enter_folder(const fs::path& folder, std::string& error) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) {
        if (!make_seeded(folder, error)) return false;
    } else if (!fs::is_directory(status)) {
        error = "velkor: '" + folder.string() + "' is not a folder: give a folder with --folder=DIR";
        return false;
    }
    if (chdir(folder.c_str()) != 0) {
        error = "velkor: cannot work in the folder '" + folder.string() +
                "': " + std::generic_category().message(errno);
        return false;
    }
    return true;
}

}  // namespace pc
