// Fuzz target: any bytes as what a person does in manual control, on the headless machine with the
// simulated layout: each byte one act, with the time since the act before it (its high bits): a
// key of the mode or a stray one, a key held down (a burst of it typed ahead while the panel is
// drawn), a fault that latches the port, the emergency stop. The session then leaves manual
// control (ESC, 'a'). Whatever came in whatever order:
//   - once a stop key is typed ("stop CODE" in the trace), no running command reaches the train
//     until the program has taken that key;
//   - once latched, no running command reaches the train until a key typed after the latch lifts
//     it ("unlatch"), and a key taken after the latch was typed before it does not;
//   - the train is left stopped.
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "manual/manual.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "shell/shell.h"
#include "simulated_layout.h"
#include "track/sim_layout.h"
#include "track/track.h"

namespace {

const char* const KEYS[] = {"z", "x", ",", ".", "Space", "Esc", "n", "a", "q", "Up"};
constexpr int KEY_COUNT = sizeof KEYS / sizeof KEYS[0];

struct Line {
    long ms;
    std::string event;
    std::vector<std::string> args;
    std::string text;
};

std::vector<Line> parsed(const std::vector<std::string>& trace) {
    std::vector<Line> lines;
    for (const std::string& t : trace) {
        Line l;
        l.text = t;
        std::vector<std::string> words;
        std::size_t at = 0;
        while (at < t.size()) {
            std::size_t end = t.find(' ', at);
            if (end == std::string::npos) end = t.size();
            words.push_back(t.substr(at, end - at));
            at = end + 1;
        }
        if (words.size() < 2) continue;
        l.ms = std::stol(words[0]);
        l.event = words[1];
        l.args.assign(words.begin() + 2, words.end());
        lines.push_back(l);
    }
    return lines;
}

bool running_write(const Line& l) {
    return l.event == "outport" && l.args.size() >= 2 && l.args[0] == "0x378" &&
           (std::stoi(l.args[1], nullptr, 16) & 0x40) != 0 && (l.args.size() < 3 || l.args[2] != "held");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enter_work_folder("velkor-fuzz-manual-");
    // Manual control's screen is complete after some five seconds: the acts begin before it.
    std::string script = "wait 3000\n";
    std::vector<long> drive_at;  // the script's moments of its driving keys, in ms
    long now = 3000;
    for (std::size_t i = 0; i < size && i < 200; i++) {
        const int act = data[i] & 0x0F;
        const long gap = (data[i] >> 4) * 200L;  // 0 to 3 s
        script += "wait " + std::to_string(gap) + "\n";
        now += gap;
        if (act < KEY_COUNT) {
            script += std::string("key ") + KEYS[act] + "\n";
            if (act < 4) drive_at.push_back(now);
        } else if (act < 13) {
            // Held: the key's repeats typed ahead, 40 ms apart, and SPACE behind them now and then.
            const int held = act - KEY_COUNT;
            for (int n = 0; n < 12; n++) {
                script += std::string("key ") + KEYS[held] + "\nwait 40\n";
                drive_at.push_back(now);
                now += 40;
            }
            if (act != 12) script += "key Space\n";
        } else if (act < 15) {
            script += "latch fuzz fault\n";
        } else {
            script += "key Pause\n";
        }
    }
    script += "wait 3000\nkey Esc\nwait 500\nkey a\n";

    double line[velkor::LINE_SIZE] = {};
    double stan[velkor::STAN_SIZE] = {};
    velkor::data(line, stan);
    std::unique_ptr<pc::PortDevice> device = fuzz::simulated_layout(line, stan);
    pc::HeadlessMachine machine{script, std::move(device)};
    int graphdriver = pc::DETECT;
    int graphmode = 0;
    pc::initgraph(&graphdriver, &graphmode, "");
    bool ended = false;
    try {
        velkor::manual_control(line, stan);
        ended = true;
    } catch (const pc::Shutdown& shutdown) {
        // The keys ran out inside a question or behind keys it still takes.
        fuzz::expect(shutdown.status == 3,
                     "manual control ended with status " + std::to_string(shutdown.status));
    }

    const std::vector<Line> trace = parsed(machine.trace());
    std::string stop_code;
    bool answering = false;
    bool latched = false;
    long latched_ms = 0;
    for (const Line& l : trace) {
        if (l.event == "stop" && !l.args.empty()) {
            stop_code = l.args[0];
            answering = false;
        } else if (l.event == "key" && !l.args.empty() && l.args[0] == stop_code) {
            answering = true;
        } else if (l.event == "outport" && !stop_code.empty()) {
            if (answering)
                stop_code.clear();
            else
                fuzz::expect(!running_write(l),
                             "a running command reached the train while its stop key waited: " + l.text);
        }
        if (l.event == "latch" && (l.args.empty() || l.args[0] != "kept:")) {
            latched = true;
            latched_ms = l.ms;
        }
        if (l.event == "unlatch") {
            // Lifted by a driving key the script typed after the latch, not by one from before.
            bool typed_after = false;
            for (const long at : drive_at) typed_after |= at >= latched_ms && at <= l.ms;
            fuzz::expect(typed_after, "the latch of " + std::to_string(latched_ms) + " ms was lifted at " +
                                          std::to_string(l.ms) + " ms by no key typed after it");
            latched = false;
        }
        if (latched)
            fuzz::expect(!running_write(l), "a running command reached the latched train: " + l.text);
    }
    if (ended) {
        const int held = machine.device().read_data(machine.now_ms() * 1000);
        fuzz::expect(held == 0, "manual control left " + std::to_string(held) + " on the port");
    }
    return 0;
}
