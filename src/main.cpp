// VELKOR's start: reads the platform's options, builds the machine (the backend, the port device,
// the key script, the trace), runs the program and returns its exit status. Every way out leaves
// the train stopped.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "check/dry_run.h"
#include "check/layout_check.h"
#include "exhibition.h"
#include "platform/core/backend.h"
#include "platform/ending/end_guard.h"
#include "platform/ending/signals.h"
#include "platform/headless/headless_backend.h"
#include "platform/host/folder.h"
#include "platform/host/layout_file.h"
#include "platform/host/options.h"
#include "platform/machine/machine.h"
#include "platform/parts/given_layout.h"
#include "platform/parts/port_device.h"
#include "platform/parts/script.h"
#include "platform/watch/monitor.h"
#include "platform/watch/service_notify.h"
#include "screens.h"
#include "shell/shell.h"
#include "track/sim_layout.h"

namespace {

constexpr int BAD_START = 2;

int refuse(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return BAD_START;
}

// The timetable of --run, in the folder the program works in: false with `error` set when it is
// not a file the program can read.
bool readable_timetable(const std::string& file, std::string& error) {
    struct stat st {};
    const char* why = nullptr;
    if (stat(file.c_str(), &st) != 0 || access(file.c_str(), R_OK) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    if (why == nullptr) return true;
    error = "velkor: --run=" + file + ": cannot read the timetable (" + why +
            "): give a timetable of the folder the program works in, e.g. --run=okruh.dat";
    return false;
}

// Where --check looks for a timetable named without a folder: where a session with the same
// options keeps its timetables (the folder of --folder=DIR, or the user's own for --folder alone);
// without --folder, the current folder and then the user's own, where the desktop's sessions keep
// theirs. Nothing is made: a folder that is missing holds nothing.
bool check_folders(const pc::Options& options, std::vector<pc::TimetableFolder>& folders,
                   std::string& error) {
    std::filesystem::path own;
    std::string no_own;
    const bool has_own = pc::own_folder(own, no_own);
    if (options.own_folder) {
        if (!has_own) {
            error = no_own;
            return false;
        }
        folders.push_back({own, "your own timetable folder"});
    } else if (!options.folder.empty()) {
        folders.push_back({options.folder, "the folder of --folder"});
    } else {
        folders.push_back({{}, "the current folder"});
        std::error_code ec;
        if (has_own && !std::filesystem::equivalent(own, ".", ec))
            folders.push_back({own, "your own timetable folder"});
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    pc::Options options;
    std::string error;
    if (!pc::parse_options(argc, argv, options, error)) return refuse(error);
    if (options.help) {
        std::fputs(pc::usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("velkor 1.0");
        return 0;
    }

    // The person's own layout, read whole and checked before anything reads the tables: a file
    // with anything wrong is refused here, and nothing of it is drawn.
    pc::SimLayout given;
    if (!options.layout.empty()) {
        if (!pc::read_layout_file(options.layout, given, error)) return refuse(error);
        pc::install_layout(&given);
    }
    if (options.check_layout)
        return pc::check_layout(options.layout, velkor::sim_layout(), velkor::main, options.shot, stdout,
                                stderr);
    if (options.check) {
        std::vector<pc::TimetableFolder> folders;
        if (!check_folders(options, folders, error)) return refuse(error);
        return pc::dry_run(options.files, velkor::sim_layout(), velkor::main, stdout, stderr,
                           std::chrono::seconds(1), folders);
    }

    pc::MachineConfig config;
    // What the platform says of the program's screens and keys: the latch's banner, the monitor.
    const velkor::Screens screens;
    config.program = &screens;
    const bool headless = options.video == "headless";
    // A headless session ends when its script is used up and the program waits for what cannot
    // come; an exhibition on the real clock waits, as a layout left running waits for its person.
    config.end_at_script_end = headless && !(options.realtime && !options.run.empty());

    if (!options.script.empty()) {
        std::string text;
        if (!pc::read_script_file(options.script, text, error)) return refuse(error);
        if (!pc::parse_script(text, config.script, error))
            return refuse("velkor: key script '" + options.script + "' " + error);
    }

    // The exhibition's first keys wait in the type-ahead from the start, before the script's.
    std::unique_ptr<pc::ServiceNotifier> notifier = pc::ServiceNotifier::from_environment();
    std::unique_ptr<velkor::Exhibition> exhibition;
    if (!options.run.empty()) {
        velkor::Exhibition::Plan plan;
        plan.file = options.run;
        plan.repeat = options.repeat;
        plan.attended = !headless;
        std::function<void(const std::string&)> status;
        if (notifier) status = [&notifier](const std::string& text) { notifier->status(text); };
        exhibition = std::make_unique<velkor::Exhibition>(plan, stdout, stderr, status);
        std::vector<pc::ScriptEvent> keys;
        for (int code : exhibition->start_keys()) {
            pc::ScriptEvent key;
            key.value = code;
            key.stand_in = true;  // the exhibition's, not a person's: they lift no latch
            keys.push_back(key);
        }
        config.script.events.insert(config.script.events.begin(), keys.begin(), keys.end());
        config.watches.push_back(exhibition.get());
        // The name typed at the prompt opens the timetable, wherever it is.
        config.host_names[exhibition->opened_name()] = options.run;
    }
    if (notifier) config.watches.push_back(notifier.get());

    config.device = pc::open_port_device(options.port, velkor::sim_layout(), error);
    if (!config.device)
        return refuse(error.empty() ? "velkor: cannot open the port device '" + options.port + "'" : error);
    pc::ScriptSensor* sensor = config.device->script_sensor();
    if (config.script.first_sensor_line != 0 && !(sensor && sensor->takes_sensor())) {
        return refuse("velkor: key script '" + options.script + "' line " +
                      std::to_string(config.script.first_sensor_line) +
                      ": sensor lines need the script port device: add --port=script");
    }
    // The monitor watches the port and, with the simulated layout, the train; it outlives the machine.
    std::unique_ptr<pc::Monitor> monitor;
    if (options.monitor) {
        const pc::SimulatedTrain* sim = config.device->simulated();
        monitor = std::make_unique<pc::Monitor>(sim ? velkor::sim_layout() : pc::SimLayout{}, sim,
                                                sim && sensor && sensor->takes_sensor() ? sensor : nullptr);
        monitor->show_device(config.device.get());
        monitor->explain(std::make_unique<velkor::Screens>());
        config.watches.push_back(monitor.get());
        config.panel = monitor.get();
    }

    // Everything that may refuse the start, before any window: the trace (named, as the script
    // is, from where the program was started), then the folder the program works in, where the
    // exhibition's timetable is found.
    config.trace = std::make_unique<pc::Trace>();
    if (!options.trace.empty() && !config.trace->open(options.trace, error)) return refuse(error);
    if (options.own_folder || !options.folder.empty()) {
        std::filesystem::path folder = options.folder;
        if (options.own_folder && !pc::own_folder(folder, error)) return refuse(error);
        if (!pc::enter_folder(folder, error)) return refuse(error);
    }
    if (exhibition && !readable_timetable(options.run, error)) return refuse(error);
    // Once a stop is asked for, the end is bounded whatever holds the program's thread up: the
    // display, or a device that is slow to answer (the all-stop then goes to it from the guard).
    pc::start_end_guard();
    // Then the window, before the machine that shows it: headless, no one looks.
    if (headless) {
        config.backend = std::make_unique<pc::HeadlessBackend>(
            options.realtime ? pc::HeadlessBackend::Clock::real_time
                             : pc::HeadlessBackend::Clock::virtual_time);
    } else {
        pc::SdlOptions sdl;
        sdl.scale = options.scale_given ? options.scale : 0;
        sdl.fullscreen = options.fullscreen;
        sdl.panel = monitor.get();
        config.backend = pc::open_sdl_backend(sdl, error);
        if (!config.backend) return refuse(error);
    }

    pc::Machine machine(std::move(config));
    if (!machine.start(error)) return refuse(error);
    if (exhibition) exhibition->attach(machine);

    pc::install_machine(&machine);
    pc::install_signal_handlers();
    pc::set_crash_device(&machine.device());

    if (notifier) notifier->ready();
    const int status = machine.run(velkor::main);
    if (notifier) notifier->stopping();
    pc::set_crash_device(nullptr);
    pc::install_machine(nullptr);
    machine.close_backend();
    pc::end_completed();
    return status;
}
