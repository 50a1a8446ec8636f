// Starting the built program as a process of its own, as the session tests do: its arguments, the
// folder it starts in, where its standard streams go, and the signals it starts with.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct Launch {
    std::filesystem::path program;      // empty: the built program
    std::vector<std::string> args;      // after the program's path
    std::filesystem::path dir;          // the folder it starts in
    std::filesystem::path stdin_path;   // empty: the test's own standard input
    std::filesystem::path stdout_path;  // empty: the test's own standard output, or stdout_fd
    int stdout_fd = -1;                 // standard output onto this descriptor (a pipe's end)
    std::filesystem::path stderr_path;  // empty: the test's own standard error
    // Every signal at its default action and none blocked, whatever the test runner does with them,
    // except those of `ignored`, which the program starts with ignored. Otherwise it inherits the
    // test's.
    bool default_signals = false;
    std::vector<int> ignored;
    // In a process group of its own (a job of the test's, as a shell starts one), so that the stop
    // signals stop it whatever group the test runs in.
    bool own_group = false;
};

// Starts the program; its pid, or -1 with `error` set.
pid_t launch(const Launch& how, std::string& error);

// A headless session on the real clock on `port`, started in `dir` from its script.txt, tracing to
// trace.txt and with its standard error in err.txt; every signal at its default and in a process
// group of its own: a program that a test stops, continues and signals as a shell's job.
Launch realtime_job(const std::filesystem::path& dir, const std::string& port);

// The words that start `program`: the program itself, or, in a cross build whose programs run
// under an emulator (qemu-user for arm64), the emulator and then the program when it is one of
// the build's.
std::vector<std::string> command_for(const std::filesystem::path& program);

}  // namespace testing_support
