// Starting the built program with posix_spawn.
#include "launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <fstream>

#include "session.h"

extern char** environ;

namespace testing_support {

namespace {

// Whether `program` is built for the machine this test is built for (an ELF of its kind), and so
// needs the emulator in a cross build.
[[maybe_unused]] bool built_here(const std::filesystem::path& program) {
    unsigned char header[20] = {};
    std::ifstream in(program, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    if (std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0)
        return false;
    const int machine = header[18] | header[19] << 8;
#if defined(__aarch64__)
    return machine == 183;  // EM_AARCH64
#else
    return machine == 62;  // EM_X86_64
#endif
}

}  // namespace

std::vector<std::string> command_for(const std::filesystem::path& program) {
#ifdef VELKOR_EMULATOR
    if (built_here(program)) return {VELKOR_EMULATOR, program.string()};
#endif
    return {program.string()};
}

pid_t launch(const Launch& how, std::string& error) {
    const std::string program = how.program.empty() ? velkor_binary() : how.program.string();
    std::vector<std::string> text = command_for(program);
    text.insert(text.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!how.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, how.dir.c_str());
    if (!how.stdin_path.empty())
        posix_spawn_file_actions_addopen(&actions, 0, how.stdin_path.c_str(), O_RDONLY, 0);
    constexpr int WRITE = O_WRONLY | O_CREAT | O_TRUNC;
    if (how.stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, how.stdout_fd, 1);
    else if (!how.stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, how.stdout_path.c_str(), WRITE, 0644);
    if (!how.stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, how.stderr_path.c_str(), WRITE, 0644);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    std::vector<struct sigaction> before(how.ignored.size());
    short flags = 0;
    if (how.own_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (how.default_signals) {
        sigset_t defaults;
        sigfillset(&defaults);
        for (int sig : how.ignored) sigdelset(&defaults, sig);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        // An ignored signal stays ignored across the start of a program.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (std::size_t i = 0; i < how.ignored.size(); i++) sigaction(how.ignored[i], &ignore, &before[i]);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    if (how.default_signals) {
        for (std::size_t i = 0; i < how.ignored.size(); i++) sigaction(how.ignored[i], &before[i], nullptr);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = "cannot start " + program + ": " + std::strerror(spawned);
        return -1;
    }
    return pid;
}

Launch realtime_job(const std::filesystem::path& dir, const std::string& port) {
    Launch how;
    how.args = {"--video=headless", "--realtime", "--port=" + port, "--script=script.txt",
                "--trace=trace.txt"};
    how.dir = dir;
    how.stderr_path = dir / "err.txt";
    how.default_signals = true;
    how.own_group = true;
    return how;
}

}  // namespace testing_support
