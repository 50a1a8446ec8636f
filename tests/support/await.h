// Waiting in a test for something another process does: a trace line written, a process stopped.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Waits until `done` holds or `seconds` have passed; false when it never did. The bound is only
// the test's patience with a process that went wrong, never a figure of the program's speed.
template <class Done>
bool await(Done done, int seconds) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
