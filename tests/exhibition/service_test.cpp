// The exhibition as a systemd service: the unit the package installs passes systemd-analyze verify;
// its command line, expanded from the options file as systemd expands it, starts the exhibition;
// the program speaks systemd's notify protocol on NOTIFY_SOCKET (ready, status, the watchdog,
// stopping); and the status at which the unit does not restart is the one the exhibition ends
// with after a latched stop. This test plays systemd's part: the socket, the environment, the
// SIGTERM of `systemctl stop`.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "exhibition.h"
#include "launch.h"
#include "session.h"

namespace {

const std::filesystem::path SOURCE = VELKOR_SOURCE_DIR;
const std::filesystem::path UNIT = SOURCE / "desktop" / "systemd" / "velkor@.service";
const std::filesystem::path OPTIONS = SOURCE / "desktop" / "systemd" / "velkor.default";

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The unit's settings, "Key" -> value (the last of several).
std::map<std::string, std::string> settings(const std::string& unit) {
    std::map<std::string, std::string> found;
    for (const std::string& line : lines_of(unit)) {
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) found[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return found;
}

// Runs a command; its exit status and what it wrote on both streams.
int run_command(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExhibitionService, TheUnitPassesSystemdsOwnCheck) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    // The unit as installed names the program by its name; here it is the build's.
    testing_support::Session s;
    std::string unit = slurp(UNIT);
    const std::string exec = "ExecStart=velkor ";
    ASSERT_NE(unit.find(exec), std::string::npos);
    unit.replace(unit.find(exec), exec.size(), "ExecStart=" + testing_support::velkor_binary() + " ");
    s.file("velkor@.service", unit);
    std::string output;
    const int status = run_command(
        "systemd-analyze verify --man=no '" + (s.dir() / "velkor@.service").string() + "'", output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "") << "every line systemd-analyze prints is a fault of the unit";

    // The same check finds a fault: it is not blind to this unit.
    std::string broken = unit;
    broken.replace(broken.find("WatchdogSec=10s"), 15, "WatchdogSec=soon");
    s.file("velkor@.service", broken);
    run_command("systemd-analyze verify --man=no '" + (s.dir() / "velkor@.service").string() + "'", output);
    EXPECT_NE(output.find("Failed to parse sec value, ignoring: soon"), std::string::npos) << output;
}

TEST(ExhibitionService, TheUnitRestartsAHungOrFailedProgramButNotOneStoppedForAPerson) {
    const std::map<std::string, std::string> unit = settings(slurp(UNIT));
    EXPECT_EQ(unit.at("Type"), "notify");
    EXPECT_EQ(unit.at("Restart"), "on-failure");
    EXPECT_EQ(unit.at("RestartPreventExitStatus"), std::to_string(velkor::Exhibition::STOPPED_FOR_A_PERSON));
    // A hung program is ended by the signal whose handler stops the train first.
    EXPECT_EQ(unit.at("WatchdogSignal"), "SIGABRT");
    EXPECT_EQ(unit.at("SuccessExitStatus"), std::to_string(128 + SIGTERM));
    EXPECT_EQ(unit.at("EnvironmentFile"), "/etc/default/velkor");
    EXPECT_EQ(unit.count("WantedBy"), 1u);
}

// systemd's end of the notify socket.
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        close(fd_);
        std::filesystem::remove(path_);
    }
    bool bound() const { return bound_; }

    struct Message {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };
    // Takes the datagrams that come until `done` says so (given each one) or the program ends
    // (then false); a minute at most.
    template <class Done>
    bool take(pid_t pid, Done done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                char buf[1024];
                const ssize_t n = recv(fd_, buf, sizeof buf, 0);
                if (n > 0) {
                    messages.push_back(
                        {std::string(buf, static_cast<std::size_t>(n)), std::chrono::steady_clock::now()});
                    if (done(messages.back().text)) return true;
                }
                continue;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended_status = status;
                return false;
            }
        }
        return false;
    }
    std::vector<Message> messages;
    int ended_status = -1;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

// The words of the unit's ExecStart, with the options file's values put in as systemd does:
// "${NAME}" stays one word, "$NAME" is split at blanks.
std::vector<std::string> command_line(std::map<std::string, std::string>& environment) {
    for (const std::string& line : lines_of(slurp(OPTIONS))) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) environment[line.substr(0, equals)] = line.substr(equals + 1);
    }
    std::vector<std::string> words;
    std::istringstream in(settings(slurp(UNIT)).at("ExecStart"));
    for (std::string word; in >> word;) {
        if (word.size() > 1 && word[0] == '$' && word[1] != '{') {
            std::istringstream value(environment[word.substr(1)]);
            for (std::string w; value >> w;) words.push_back(w);
            continue;
        }
        for (std::size_t at; (at = word.find("${")) != std::string::npos;) {
            const std::size_t end = word.find('}', at);
            word.replace(at, end - at + 1, environment[word.substr(at + 2, end - at - 2)]);
        }
        words.push_back(word);
    }
    return words;
}

struct Started {
    pid_t pid = -1;
    std::filesystem::path out, err;
};

Started start_service(const testing_support::Session& s, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    testing_support::Launch how;
    how.args = args;
    how.dir = s.dir();
    Started started;
    started.out = s.dir().parent_path() / "journal.txt";
    started.err = s.dir().parent_path() / "errors.txt";
    how.stdout_path = started.out;
    how.stderr_path = started.err;
    how.default_signals = true;
    std::string error;
    started.pid = testing_support::launch(how, error);
    for (const auto& entry : environment) unsetenv(entry.first.c_str());
    EXPECT_GE(started.pid, 0) << error;
    return started;
}

TEST(ExhibitionService, TheUnitsCommandStartsTheExhibitionAndSpeaksToSystemd) {
    testing_support::Session s;
    NotifySocket notify(s.dir().parent_path() / "notify");
    ASSERT_TRUE(notify.bound());
    std::map<std::string, std::string> environment;
    std::vector<std::string> words = command_line(environment);
    ASSERT_EQ(words.at(0), "velkor");
    words.erase(words.begin());
    EXPECT_EQ(words, (std::vector<std::string>{"--run=okruh.dat", "--repeat", "--port=sim", "--folder",
                                               "--video=headless", "--realtime"}));
    // As systemd starts it: the user's home, the socket, the watchdog of WatchdogSec=.
    environment["HOME"] = s.dir().string();
    environment["NOTIFY_SOCKET"] = (s.dir().parent_path() / "notify").string();
    environment["WATCHDOG_USEC"] = "10000000";
    unsetenv("XDG_DATA_HOME");
    const Started service = start_service(s, words, environment);

    const bool stepped =
        notify.take(service.pid, [](const std::string& m) { return m.find("step 1:") != std::string::npos; });
    ASSERT_TRUE(stepped) << slurp(service.err);
    kill(service.pid, SIGTERM);  // systemctl stop
    notify.take(service.pid, [](const std::string& m) { return m == "STOPPING=1"; });
    int status = 0;
    ASSERT_EQ(waitpid(service.pid, &status, 0), service.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;

    std::vector<std::string> said;
    for (const auto& m : notify.messages)
        if (m.text != "WATCHDOG=1") said.push_back(m.text);
    ASSERT_GE(said.size(), 4u);
    EXPECT_EQ(said.front(), "READY=1");
    EXPECT_EQ(said.at(1), "STATUS=run 1 of okruh.dat begins");
    EXPECT_EQ(said.at(2).rfind("STATUS=run 1, step 1: ", 0), 0u) << said.at(2);
    EXPECT_EQ(said.back(), "STOPPING=1");
    // The journal has the same lines.
    const std::vector<std::string> journal = lines_of(slurp(service.out));
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal.at(0), "run 1 of okruh.dat begins");
    EXPECT_EQ(journal.at(1), said.at(2).substr(7));
    EXPECT_TRUE(std::filesystem::exists(s.dir() / ".local/share/velkor/okruh.dat"))
        << "--folder made the user's own folder with the examples";
}

TEST(ExhibitionService, TheWatchdogIsFedOnlyForItself) {
    struct Case {
        const char* name;
        const char* watchdog_pid;  // "": not set; "self": the program's own, as systemd sets it
        bool fed;
    };
    const Case cases[] = {{"the unit's watchdog", "", true},
                          {"the program's own pid", "self", true},
                          {"another process's watchdog", "1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::Session s;
        s.file("plan.dat", "p,r,0,5\r\nk,");
        NotifySocket notify(s.dir().parent_path() / "notify");
        ASSERT_TRUE(notify.bound());
        std::map<std::string, std::string> environment = {
            {"NOTIFY_SOCKET", (s.dir().parent_path() / "notify").string()}, {"WATCHDOG_USEC", "3000000"}};
        if (std::string(c.watchdog_pid) == "1") environment["WATCHDOG_PID"] = "1";
        std::vector<std::string> args = {"--video=headless", "--realtime", "--port=sim:instant",
                                         "--run=plan.dat"};
        if (std::string(c.watchdog_pid) == "self") {
            // The shell's exec keeps its pid: the program is the process WATCHDOG_PID names.
            const std::vector<std::string> program =
                testing_support::command_for(testing_support::velkor_binary());
            args.insert(args.begin(), program.begin(), program.end());
            std::string line = "WATCHDOG_PID=$$ exec";
            for (const std::string& a : args) line += " '" + a + "'";
            args = {"-c", line};
        }
        testing_support::Session& session = s;
        Started service;
        if (std::string(c.watchdog_pid) == "self") {
            for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
            testing_support::Launch how;
            how.program = "/bin/sh";
            how.args = args;
            how.dir = session.dir();
            how.stdout_path = session.dir().parent_path() / "journal.txt";
            std::string error;
            service.pid = testing_support::launch(how, error);
            for (const auto& entry : environment) unsetenv(entry.first.c_str());
        } else {
            service = start_service(session, args, environment);
        }
        ASSERT_GE(service.pid, 0);
        notify.take(service.pid, [](const std::string& m) { return m == "STOPPING=1"; });
        int status = 0;
        waitpid(service.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        std::vector<std::chrono::steady_clock::time_point> feeds;
        for (const auto& m : notify.messages)
            if (m.text == "WATCHDOG=1") feeds.push_back(m.at);
        if (!c.fed) {
            EXPECT_TRUE(feeds.empty());
            continue;
        }
        // A session of several seconds is fed about every second, never with a gap that would
        // make systemd end it.
        ASSERT_GE(feeds.size(), 3u);
        ASSERT_FALSE(notify.messages.empty());
        auto last = notify.messages.front().at;
        for (const auto& at : feeds) {
            EXPECT_LT(at - last, std::chrono::milliseconds(3000));
            last = at;
        }
    }
}

// The moments between which nothing fed the watchdog: from READY=1 through every WATCHDOG=1 to
// STOPPING=1 (or the last message).
std::vector<std::chrono::milliseconds> feeding_gaps(const std::vector<NotifySocket::Message>& messages) {
    std::vector<std::chrono::milliseconds> gaps;
    std::optional<std::chrono::steady_clock::time_point> last;
    for (const auto& m : messages) {
        if (m.text != "READY=1" && m.text != "WATCHDOG=1" && m.text != "STOPPING=1") continue;
        if (last) gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(m.at - *last));
        last = m.at;
    }
    return gaps;
}

// The unit's command and watchdog on the simulated layout: the slow run from station 10 to 0 of
// okruh.dat's eleventh step sleeps 13.4 s in its sensor wait, with nothing due until the train
// arrives. The watchdog is fed all the same, half its time apart.
TEST(ExhibitionService, TheWatchdogIsFedThroughALongSensorWait) {
    testing_support::Session s;
    NotifySocket notify(s.dir().parent_path() / "notify");
    ASSERT_TRUE(notify.bound());
    std::map<std::string, std::string> environment;
    std::vector<std::string> words = command_line(environment);
    words.erase(words.begin());
    environment["HOME"] = s.dir().string();
    environment["NOTIFY_SOCKET"] = (s.dir().parent_path() / "notify").string();
    environment["WATCHDOG_USEC"] = "10000000";
    unsetenv("XDG_DATA_HOME");
    // The user's folder holds okruh.dat's steps 9 to 11 as okruh.dat: to station 10, and slowly on to 0.
    std::filesystem::create_directories(s.dir() / ".local/share/velkor");
    s.file(".local/share/velkor/okruh.dat", "p,r,0,10\r\ns,s,3,10\r\np,p,0,0\r\nk,");
    const Started service = start_service(s, words, environment);

    std::optional<std::chrono::steady_clock::time_point> slow_from, arrived;
    notify.take(service.pid, [&](const std::string& m) {
        if (m.rfind("STATUS=run 1, step 3: p,p,0,0: 0x50", 0) == 0)
            slow_from = std::chrono::steady_clock::now();
        if (m.rfind("STATUS=run 1 of okruh.dat ended", 0) == 0) arrived = std::chrono::steady_clock::now();
        return arrived.has_value();
    });
    kill(service.pid, SIGTERM);
    notify.take(service.pid, [](const std::string& m) { return m == "STOPPING=1"; });
    int status = 0;
    waitpid(service.pid, &status, 0);
    ASSERT_TRUE(slow_from && arrived) << slurp(service.err);
    EXPECT_GT(*arrived - *slow_from, std::chrono::seconds(12)) << "the slow run is a long wait";
    int fed_in_the_wait = 0;
    for (const auto& m : notify.messages)
        fed_in_the_wait += m.text == "WATCHDOG=1" && m.at > *slow_from && m.at < *arrived;
    EXPECT_GE(fed_in_the_wait, 2);
    for (const std::chrono::milliseconds gap : feeding_gaps(notify.messages))
        EXPECT_LT(gap, std::chrono::milliseconds(10000)) << "systemd would have ended the program";
}

// Manual control waiting for a key with the train standing: nothing is due, and the wait lasts
// until a key comes, however long. The program is alive all the while and is fed for.
TEST(ExhibitionService, TheWatchdogIsFedWhileTheProgramWaitsForAKey) {
    testing_support::Session s;
    s.file(
        "script.txt",
        "key Space\nwait 2000\nkey r\nwait 14000\nkey Esc\nwait 1000\nkey a\nwait 3000\nkey Esc a Space\n");
    NotifySocket notify(s.dir().parent_path() / "notify");
    ASSERT_TRUE(notify.bound());
    const std::map<std::string, std::string> environment = {
        {"NOTIFY_SOCKET", (s.dir().parent_path() / "notify").string()}, {"WATCHDOG_USEC", "4000000"}};
    const Started service = start_service(
        s, {"--video=headless", "--realtime", "--port=sim", "--script=script.txt"}, environment);
    ASSERT_GE(service.pid, 0);
    notify.take(service.pid, [](const std::string& m) { return m == "STOPPING=1"; });
    int status = 0;
    waitpid(service.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << slurp(service.err);
    const std::vector<std::chrono::milliseconds> gaps = feeding_gaps(notify.messages);
    EXPECT_GE(gaps.size(), 8u);
    for (const std::chrono::milliseconds gap : gaps)
        EXPECT_LT(gap, std::chrono::milliseconds(4000)) << "systemd would have ended the program";
}

// A program that stands still (the script's hold: 8 s in which the program's thread does nothing)
// is not fed for: the feeding stops within the watchdog's time, and systemd would end it.
TEST(ExhibitionService, AProgramThatStandsStillIsNotFedFor) {
    testing_support::Session s;
    s.file("plan.dat", "p,r,0,5\r\nk,");
    s.file("script.txt", "wait 3000\nhold 8000\nwait 60000\n");
    NotifySocket notify(s.dir().parent_path() / "notify");
    ASSERT_TRUE(notify.bound());
    const std::map<std::string, std::string> environment = {
        {"NOTIFY_SOCKET", (s.dir().parent_path() / "notify").string()}, {"WATCHDOG_USEC", "2000000"}};
    const Started service = start_service(
        s, {"--video=headless", "--realtime", "--port=sim", "--run=plan.dat", "--script=script.txt"},
        environment);
    ASSERT_GE(service.pid, 0);
    notify.take(service.pid, [](const std::string& m) { return m == "STOPPING=1"; });
    kill(service.pid, SIGTERM);
    int status = 0;
    waitpid(service.pid, &status, 0);
    const std::vector<std::chrono::milliseconds> gaps = feeding_gaps(notify.messages);
    ASSERT_FALSE(gaps.empty());
    EXPECT_LT(gaps.front(), std::chrono::milliseconds(2000)) << "fed while the program ran";
    // Fed for at most the watchdog's time of the hold, half its time apart: 8 - 2 - 1 s at least
    // go unfed.
    EXPECT_GT(*std::max_element(gaps.begin(), gaps.end()), std::chrono::milliseconds(4500));
}

}  // namespace
