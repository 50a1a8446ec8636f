// Waiting in a test for something another process does: a trace line written, a process stopped.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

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

// Waits until the process `pid` stands stopped by a signal (its wait status in `status`); false
// when it did not within `seconds`.
inline bool await_stopped(pid_t pid, int& status, int seconds) {
    return await([&] { return waitpid(pid, &status, WNOHANG | WUNTRACED) == pid && WIFSTOPPED(status); },
                 seconds);
}

// Sends `signal` to the process `pid`, waits for its end and gives its status as a shell does
// (128 + the signal's number for a process a signal ended).
inline int end_process(pid_t pid, int signal) {
    int status = 0;
    kill(pid, signal);
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testing_support
