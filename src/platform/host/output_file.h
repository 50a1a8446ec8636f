// The files a run makes for the person running it (shots, dumps): written whole or not at all, and
// never at the cost of what was there before.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace pc {

// Writes the file `path` through `write`, which returns false (and may set `error`) when it could
// not write everything. A new file or a regular one is written beside its place under a temporary
// name, which takes the place of the old file only once it is complete: a failure leaves the old
// file as it was and removes only the temporary one. Whatever else stands there (a device, a FIFO)
// is written in place and never removed. False with `error` set to the reason on any failure of a
// write, a flush, a close or the renaming.
// Opens `path` for writing as fopen's "wb" would (made when missing, emptied), without waiting: a
// FIFO that no one reads fails at once with ENXIO instead of blocking the open until a reader
// comes. Once open, the writes block as usual. Null with errno set on failure.
std::FILE* open_for_writing(const char* path);
// The reason for a failed open_for_writing, as a message's tail.
std::string open_failure(int error);

bool write_output_file(const std::string& path, const std::function<bool(std::FILE*, std::string&)>& write,
                       std::string& error);

}  // namespace pc
