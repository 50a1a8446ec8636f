// A program stopped from outside (SIGSTOP) and continued while the train runs in manual control,
// where the program waits for a key with nothing else due: on every port device the stand-still is
// found out once it goes on, the train is held stopped and the person is told, as the bridge's
// watchdog would have stopped the train meanwhile. A stop shorter than the watchdog's second is
// none.
//
// The simulated layout, the serial bridge and the DCC-EX station (each a pseudo-terminal's far end)
// run in the built program; the printer ports and the GPIO chip run the program in a process of its
// own on their fake system calls. Each case on the real clock, side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "await.h"
#include "bridge_peer.h"
#include "dccex_station.h"
#include "fake_gpio.h"
#include "fake_port_calls.h"
#include "launch.h"
#include "platform/core/computer.h"
#include "platform/devices/devices.h"
#include "platform/ending/signals.h"
#include "platform/headless/headless_backend.h"
#include "platform/machine/machine.h"
#include "session.h"
#include "shell/shell.h"

namespace {

using testing_support::Session;

// Manual control, 'x' (fast to the right: 0x4f) about 9 s in; the program then redraws its panel
// (2 s) and waits for a key.
const std::string SCRIPT = "key Space\nwait 2000\nkey r\nwait 3000\nkey x\nwait 600000\n";
const char* const RUNNING = "outport 0x378 0x004f";

// The built program on a device of its own.
pid_t start_program(const Session& s, const std::string& port) {
    std::string error;
    const pid_t pid = testing_support::launch(testing_support::realtime_job(s.dir(), port), error);
    EXPECT_GE(pid, 0) << error;
    return pid;
}

// The program in a process of its own on a device that fake system calls stand behind, as main()
// would run it headless on the real clock.
pid_t start_on_fake(const Session& s,
                    const std::function<std::unique_ptr<pc::PortDevice>(std::string&)>& open) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(s.dir().c_str()) != 0 || !std::freopen("err.txt", "w", stderr)) _exit(100);
    pc::MachineConfig config;
    std::string error;
    if (!pc::parse_script(SCRIPT, config.script, error)) _exit(101);
    config.device = open(error);
    if (!config.device) _exit(102);
    config.backend = std::make_unique<pc::HeadlessBackend>(pc::HeadlessBackend::Clock::real_time);
    config.trace_path = "trace.txt";
    pc::Machine machine(std::move(config));
    if (!machine.start(error)) _exit(103);
    pc::install_machine(&machine);
    pc::install_signal_handlers();
    pc::set_crash_device(&machine.device());
    const int status = machine.run(velkor::main);
    std::fflush(stderr);
    _exit(status);
}

bool holds(const std::string& trace, const std::string& event) {
    return trace.find(" " + event + "\n") != std::string::npos;
}

using testing_support::await;

struct Seen {
    std::string problem;  // why the session could not be followed, or empty
    std::string trace;
    std::string stderr_text;
    int status = -1;
};

// Stops the program `held_ms` once the train runs, continues it, and gives it time to say so.
Seen follow(pid_t pid, const Session& s, int held_ms) {
    Seen seen;
    int status = 0;
    const auto end = [&](const std::string& why) {
        testing_support::end_process(pid, SIGKILL);
        seen.problem = why;
        seen.trace = s.read("trace.txt");
        seen.stderr_text = s.read("err.txt");
        return seen;
    };
    if (pid < 0) {
        seen.problem = "the program did not start";
        return seen;
    }
    if (!await([&] { return holds(s.read("trace.txt"), RUNNING); }, 60)) return end("the train never ran");
    // Past the panel's redraw after the key (its delays are waits with an end): the program waits
    // for the next key.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    kill(pid, SIGSTOP);
    if (!testing_support::await_stopped(pid, status, 20)) return end("the process did not stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(held_ms));
    kill(pid, SIGCONT);
    // The look comes at the program's next wait, a tenth of a second away at most; two seconds
    // are more than enough for a latch that comes at all.
    await([&] { return s.read("trace.txt").find(" latch ") != std::string::npos; }, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen.status = testing_support::end_process(pid, SIGTERM);
    seen.trace = s.read("trace.txt");
    seen.stderr_text = s.read("err.txt");
    return seen;
}

// The seconds the latch says the program stood still, or -1 when there is no such latch.
double stood_still(const std::string& trace) {
    const std::string said = " latch the program was stopped for ";
    const std::size_t at = trace.find(said);
    if (at == std::string::npos) return -1;
    const std::string rest = trace.substr(at + said.size());
    const std::string how = " s and continued (SIGCONT)\n";
    if (rest.compare(rest.find(' '), how.size(), how) != 0) return -1;
    return std::atof(rest.c_str());
}

TEST(StoppedFromOutside, InManualControlEveryDeviceLatchesOnceContinued) {
    struct Case {
        const char* device;
        int held_ms;
        bool latches;
    };
    const Case cases[] = {
        {"sim", 1500, true},  {"serial", 1500, true}, {"ppdev", 1500, true},  {"io", 1500, true},
        {"gpio", 1500, true}, {"ppdev", 300, false},  {"serial", 300, false},
    };
    const std::size_t n = std::size(cases);
    std::vector<Session> sessions(n);
    std::vector<std::unique_ptr<testing_support::FakeSyscalls>> ports(n);
    std::vector<std::unique_ptr<testing_support::FakeGpio>> chips(n);
    std::vector<std::unique_ptr<testing_support::BridgePeer>> bridges(n);
    std::vector<std::unique_ptr<testing_support::DccexStation>> stations(n);
    std::vector<pid_t> pids(n, -1);
    // The processes on fake system calls first, while the test has no other thread.
    for (std::size_t i = 0; i < n; i++) {
        const std::string device = cases[i].device;
        sessions[i].file("script.txt", SCRIPT);
        if (device == "ppdev" || device == "io") {
            ports[i] = std::make_unique<testing_support::FakeSyscalls>();
            testing_support::FakeSyscalls& calls = *ports[i];
            pids[i] = start_on_fake(sessions[i], [&](std::string& error) {
                return device == "ppdev"
                           ? pc::open_ppdev_device("ppdev:/dev/parport0", "/dev/parport0", calls, error)
                           : pc::open_io_device("io:0x378", "0x378", calls, error);
            });
        } else if (device == "gpio") {
            chips[i] = std::make_unique<testing_support::FakeGpio>();
            testing_support::FakeGpio& chip = *chips[i];
            pids[i] = start_on_fake(sessions[i], [&](std::string& error) {
                return pc::open_gpio_device(testing_support::SPEC, testing_support::WHERE, chip, error);
            });
        }
    }
    for (std::size_t i = 0; i < n; i++) {
        const std::string device = cases[i].device;
        if (device == "sim") pids[i] = start_program(sessions[i], "sim");
        if (device == "serial") {
            bridges[i] = std::make_unique<testing_support::BridgePeer>();
            bridges[i]->serve();
            pids[i] = start_program(sessions[i], "serial:" + bridges[i]->path());
        }
        if (device == "dccex") {
            stations[i] = std::make_unique<testing_support::DccexStation>();
            stations[i]->serve();
            pids[i] = start_program(sessions[i], stations[i]->port().substr(std::string("--port=").size()));
        }
    }
    std::vector<Seen> seen(n);
    std::vector<std::thread> follows;
    for (std::size_t i = 0; i < n; i++)
        follows.emplace_back([&, i] { seen[i] = follow(pids[i], sessions[i], cases[i].held_ms); });
    for (std::thread& f : follows) f.join();

    for (std::size_t i = 0; i < n; i++) {
        const Case& c = cases[i];
        const Seen& got = seen[i];
        SCOPED_TRACE(std::string(c.device) + ", held " + std::to_string(c.held_ms) + " ms");
        if (!got.problem.empty()) {
            ADD_FAILURE() << got.problem << "\n" << got.trace << got.stderr_text;
            continue;
        }
        EXPECT_EQ(got.status, 128 + SIGTERM) << got.stderr_text;
        const double held = stood_still(got.trace);
        if (!c.latches) {
            EXPECT_EQ(got.trace.find(" latch "), std::string::npos) << got.trace;
            EXPECT_EQ(got.stderr_text, "");
            continue;
        }
        // What it says is how long it stood still, to within the tenth of a second between looks.
        EXPECT_GE(held, 1.4) << got.trace;
        EXPECT_EQ(got.stderr_text.rfind("velkor: the train was stopped: the program was stopped for ", 0), 0u)
            << got.stderr_text;
        // The train stays stopped: nothing after the latch runs it.
        const std::size_t latch = got.trace.find(" latch ");
        if (latch != std::string::npos) {
            EXPECT_EQ(got.trace.find(RUNNING + std::string("\n"), latch), std::string::npos) << got.trace;
        }
    }
    // The bridge heard the all-stop after the stall, and no running command after it.
    for (std::size_t i = 0; i < n; i++) {
        if (!bridges[i] || !cases[i].latches) continue;
        const std::vector<std::uint8_t> commands = bridges[i]->commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), 0x00);
    }
}

}  // namespace
