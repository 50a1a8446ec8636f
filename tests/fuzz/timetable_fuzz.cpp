// Fuzz target: any bytes as a timetable file, read and run by the automatic run on the headless
// machine with the simulated layout, on the virtual clock. The name is typed at the prompt as a
// user would; the run then goes on by itself to its closing prompt, or where the train can never
// report to the end of the key script. A run still going after ten minutes is ended as a user would end
// it (ESC, 'a'), which keeps every input to a bounded time however long its waits are. Halfway, the
// program is held up past the bridge's watchdog time: a run still going is latched from there on.
// Whichever way it ends, the train must be left stopped.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "shell/shell.h"
#include "simulated_layout.h"
#include "timetable/timetable.h"
#include "track/sim_layout.h"
#include "track/track.h"

namespace {

// The value of the last write to the data register in the trace, or -1 when there was none.
int last_data_write(const std::vector<std::string>& trace) {
    int last = -1;
    for (const std::string& t : trace) {
        const std::size_t at = t.find(" outport 0x378 ");
        if (at != std::string::npos) last = std::stoi(t.substr(at + 15), nullptr, 16);
    }
    return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enter_work_folder("velkor-fuzz-");
    {
        std::ofstream out("plan.dat", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) fuzz::fault("cannot write plan.dat");
    }

    double line[velkor::LINE_SIZE] = {};
    double stan[velkor::STAN_SIZE] = {};
    velkor::data(line, stan);
    std::unique_ptr<pc::PortDevice> device = fuzz::simulated_layout(line, stan);

    // Five minutes in, the program stands still for longer than the bridge's watchdog time: a run
    // still under way is latched, and no running command reaches the train after it.
    pc::HeadlessMachine machine{"type plan\nkey Enter\nwait 300000\nhold 1500\nwait 300000\nkey Esc a\n",
                                std::move(device)};
    int graphdriver = pc::DETECT;
    int graphmode = 0;
    pc::initgraph(&graphdriver, &graphmode, "");
    char name[velkor::NAME_SIZE] = {};
    try {
        velkor::automatic_run(name, line, stan);
    } catch (const pc::Shutdown& shutdown) {
        // The script is used up: at the closing prompt, or in a wait for a train that cannot arrive.
        fuzz::expect(shutdown.status == 3, "the run ended with status " + std::to_string(shutdown.status));
    }
    bool latched = false;
    for (const std::string& t : machine.trace()) {
        if (t.find(" latch ") != std::string::npos) latched = true;
        const std::size_t at = t.find(" outport 0x378 ");
        if (latched && at != std::string::npos && (std::stoi(t.substr(at + 15), nullptr, 16) & 0x40) != 0)
            fuzz::expect(t.find(" held") != std::string::npos,
                         "a running command reached the latched train: " + t);
    }
    const int last = last_data_write(machine.trace());
    fuzz::expect(last == 0, "the run's last write to the data register was " + std::to_string(last));
    const int held = machine.device().read_data(machine.now_ms() * 1000);
    fuzz::expect(held == 0, "the run left " + std::to_string(held) + " on the port");
    return 0;
}
