// Xlib's compose table in the program's cache folder.
#include "platform/sdl/x11_compose_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/host/folder.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

// Makes the folders of `path` that are missing, readable and writable by the user alone (Xlib
// takes no folder that others may write to); the ones already there stay as they are.
bool make_private_folders(const fs::path& path) {
    fs::path made;
    for (const fs::path& part : path) {
        made /= part;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void keep_compose_table() {
    if (std::getenv("XCOMPOSECACHE") != nullptr) return;
    if (geteuid() == 0 || getuid() != geteuid() || getgid() != getegid()) return;
    const fs::path folder = cache_folder();
    if (folder.empty()) return;
    const fs::path compose = folder / "compose";
    if (!make_private_folders(compose)) return;
    setenv("XCOMPOSECACHE", compose.c_str(), 1);
}

}  // namespace pc
