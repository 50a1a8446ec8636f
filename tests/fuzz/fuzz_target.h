// A fuzz target's entry, as libFuzzer calls it: one input, as bytes. The same function is linked
// with libFuzzer in the fuzzing build (tools/fuzz) and with replay_main.cpp in the ordinary build,
// where CTest feeds it the seed corpus.
//
// A target that finds something wrong says what on standard error and aborts, so that libFuzzer
// keeps the input and the replay fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace fuzz
