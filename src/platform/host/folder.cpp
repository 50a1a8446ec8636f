// The working folder: made and seeded with the examples when it is new.
#include "platform/host/folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace pc {

namespace fs = std::filesystem;

namespace {

// $HOME, or the home folder of the user's entry when HOME is unset or not absolute; null when
// there is none.
const char* home_folder() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    return home && home[0] == '/' ? home : nullptr;
}

}  // namespace

bool own_folder(fs::path& folder, std::string& error) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && data_home[0] == '/') {
        folder = fs::path(data_home) / "velkor";
        return true;
    }
    const char* home = home_folder();
    if (!home) {
        error = "velkor: no home folder to keep the timetables in: set HOME, or give --folder=DIR";
        return false;
    }
    folder = fs::path(home) / ".local" / "share" / "velkor";
    return true;
}

fs::path cache_folder() {
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    if (cache_home && cache_home[0] == '/') return fs::path(cache_home) / "velkor";
    const char* home = home_folder();
    return home ? fs::path(home) / ".cache" / "velkor" : fs::path();
}

fs::path state_folder() {
    const char* state_home = std::getenv("XDG_STATE_HOME");
    if (state_home && state_home[0] == '/') return fs::path(state_home) / "velkor";
    const char* home = home_folder();
    return home ? fs::path(home) / ".local" / "state" / "velkor" : fs::path();
}

fs::path examples_folder() {
    std::error_code ec;
    std::vector<fs::path> candidates;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back(program.parent_path().parent_path() / "share" / "velkor" / "examples");
        candidates.push_back(program.parent_path() / "share" / "velkor" / "examples");
    }
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    const std::string dirs = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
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

// The name a first start fills the folder under before it renames it into place: the folder's own
// name, ".new-" and the process id.
const std::string FRESH_MARK = ".new-";

struct Example {
    std::string name;
    std::string bytes;
};

std::vector<Example> read_examples(const fs::path& examples) {
    std::vector<Example> found;
    std::error_code ec;
    if (examples.empty()) return found;
    for (const fs::directory_entry& entry : fs::directory_iterator(examples, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in.bad()) continue;
        found.push_back({entry.path().filename().string(), bytes.str()});
    }
    return found;
}

// Whether `dir` is what a first start leaves when it is cut short: a folder (not a link) that holds
// nothing but copies of the examples, each whole or cut off while it was being copied. Anything
// else in it (a file of another name, other bytes, a folder) is someone's, and it stays.
bool left_by_a_start(const fs::path& dir, const std::vector<Example>& examples) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        if (!fs::is_regular_file(fs::symlink_status(entry.path(), ec))) return false;
        const std::string name = entry.path().filename().string();
        const auto example =
            std::find_if(examples.begin(), examples.end(), [&](const Example& e) { return e.name == name; });
        if (example == examples.end()) return false;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string held = bytes.str();
        if (in.bad() || held.size() > example->bytes.size() ||
            example->bytes.compare(0, held.size(), held) != 0)
            return false;
    }
    return !ec;
}

// A process that still runs (or may: one of another user) could be filling its folder now.
bool still_running(pid_t pid) {
    return pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM);
}

// Removes the folders that earlier starts left beside `folder` when they were cut short before
// renaming theirs into place ("velkor.new-4711"), once their process has gone. Only what a start
// makes is removed (see left_by_a_start); nothing is said, since nothing of anyone's is lost.
void clean_left_overs(const fs::path& folder, const std::vector<Example>& examples) {
    std::error_code ec;
    const std::string prefix = folder.filename().string() + FRESH_MARK;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (still_running(static_cast<pid_t>(std::stol(digits)))) continue;
        if (!left_by_a_start(entry.path(), examples)) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

// Puts what was written to `path` on the disk before the start goes on.
bool sync_path(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Makes `folder` beside its final place under a name of its own, fills it, puts it on the disk
// and renames it into place: the folder appears whole or not at all, also after a power cut.
// Another start doing the same at the same moment wins or loses the rename; either way the folder
// ends up whole. `named` is the folder as the person gave it, for the messages.
bool make_seeded(const fs::path& folder, const fs::path& named, const fs::path& examples,
                 std::string& error) {
    std::error_code ec;
    const fs::path parent = folder.parent_path();
    fs::create_directories(parent, ec);
    if (ec) {
        error = "velkor: cannot make the folder '" + named.string() + "': " + ec.message();
        return false;
    }
    fs::path fresh = parent / folder.filename();
    fresh += FRESH_MARK + std::to_string(getpid());
    if (!fs::create_directory(fresh, ec)) {
        error = "velkor: cannot make the folder '" + named.string() +
                "': " + (ec ? ec.message() : "'" + fresh.string() + "' is in the way");
        return false;
    }
    // Not a reason to refuse the start: the folder is still the user's to fill.
    if (examples.empty())
        std::fprintf(stderr,
                     "velkor: no example timetables found to put in '%s' (share/velkor/examples is "
                     "missing)\n",
                     named.c_str());
    if (!examples.empty()) {
        for (const fs::directory_entry& entry : fs::directory_iterator(examples, ec)) {
            if (!entry.is_regular_file(ec)) continue;
            const fs::path copy = fresh / entry.path().filename();
            fs::copy_file(entry.path(), copy, ec);
            if (!ec && !sync_path(copy)) ec = std::error_code(errno, std::generic_category());
            if (ec) {
                error = "velkor: cannot copy the example '" + entry.path().string() + "' into '" +
                        named.string() + "': " + ec.message();
                fs::remove_all(fresh, ec);
                return false;
            }
        }
    }
    sync_path(fresh);
    fs::rename(fresh, folder, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        if (!fs::is_directory(folder, ignored)) {
            error = "velkor: cannot make the folder '" + named.string() + "': " + ec.message();
            return false;
        }
    }
    sync_path(parent);
    return true;
}

// The folder as one absolute name without "." or ".." and without a slash at its end, so that
// "DIR/", "DIR/." and "DIR" name the same folder and the same place beside it.
fs::path plain_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path plain = fs::absolute(folder, ec).lexically_normal();
    if (ec) plain = folder.lexically_normal();
    while (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();
    return plain;
}

}  // namespace

bool enter_folder(const fs::path& named, std::string& error) {
    std::error_code ec;
    const fs::path folder = plain_folder(named);
    const fs::file_status status = fs::status(folder, ec);
    const bool missing = !fs::exists(status);
    if (!missing && !fs::is_directory(status)) {
        error = "velkor: '" + named.string() + "' is not a folder: give a folder with --folder=DIR";
        return false;
    }
    if (folder.has_relative_path()) {
        const fs::path examples = examples_folder();
        clean_left_overs(folder, read_examples(examples));
        if (missing && !make_seeded(folder, named, examples, error)) return false;
    }
    if (chdir(folder.c_str()) != 0) {
        error = "velkor: cannot work in the folder '" + named.string() +
                "': " + std::generic_category().message(errno);
        return false;
    }
    return true;
}

}  // namespace pc
