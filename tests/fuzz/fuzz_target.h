// A fuzz target's entry, as libFuzzer calls it: one input, as bytes. The same function is linked
// with libFuzzer in the fuzzing build (tools/fuzz) and with replay_main.cpp in the ordinary build,
// where CTest feeds it the seed corpus.
//
// A target that finds something wrong says what on standard error and aborts, so that libFuzzer
// keeps the input and the replay fails.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

[[noreturn]] inline void fault(const std::string& what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

inline void expect(bool holds, const std::string& what) {
    if (!holds) fault(what);
}

// The target's files in a folder of its own under the temporary folder, named `prefix` and six
// letters: made and entered at the first call of a process, removed when the process ends.
inline void enter_work_folder(const char* prefix) {
    static std::filesystem::path folder;
    if (!folder.empty()) return;
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) fault("cannot make a work folder");
    folder = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
}

}  // namespace fuzz
