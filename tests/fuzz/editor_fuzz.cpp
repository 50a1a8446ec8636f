// Fuzz target: any bytes as the keys a person types into the timetable editor, over an old
// timetable or a new name, on the headless machine; the edit ends with the end key or is cut short
// where the keys run out (the session's end, as a closed window or a signal would cut it). Whichever
// way it ends, no cut record or emptied file stands in the timetable's place: it is the old file as
// it was (or missing) or a whole new one, and what an edit cut short wrote is beside it, never the
// end record. The editor never touches the port.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/files.h"
#include "fuzz_target.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "shell/shell.h"
#include "track/track.h"

namespace {

std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

const std::string OLD = "p,r,0,5\r\ns,s,10,5\r\nk,";

// The keys the editor's prompts take, and some it refuses.
const char* const KEYS[] = {"p", "l", "s", "k", "r", ",", ".", "Enter", "a", "n", "x", "<"};

bool ends_with_end_record(const std::string& bytes) {
    return bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "k,") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enter_work_folder("velkor-fuzz-edit-");
    std::error_code ec;
    std::filesystem::remove("plan.dat", ec);
    std::filesystem::remove("plan.dat.unfinished", ec);
    // The first byte says whether an old timetable is there.
    const bool old = size > 0 && (data[0] & 1) != 0;
    if (old) std::ofstream("plan.dat", std::ios::binary) << OLD;

    std::string script = "type plan\nkey Enter\n";
    for (std::size_t i = 1; i < size; i++)
        script += std::string("key ") + KEYS[data[i] % (sizeof KEYS / sizeof KEYS[0])] + "\n";

    double line[velkor::LINE_SIZE] = {};
    double stan[velkor::STAN_SIZE] = {};
    velkor::data(line, stan);
    bool whole = false;  // the editor came to its end
    {
        pc::HeadlessMachine machine{script};
        int graphdriver = pc::DETECT;
        int graphmode = 0;
        pc::initgraph(&graphdriver, &graphmode, "");
        char name[velkor::NAME_SIZE] = {};
        try {
            velkor::editor(name, &graphdriver, &graphmode, line, stan);
            whole = true;
        } catch (const pc::Shutdown& shutdown) {
            // The keys ran out: the session's end cuts the edit short.
            fuzz::expect(shutdown.status == 3,
                         "the edit ended with status " + std::to_string(shutdown.status));
        }
        // (The session's end puts the all-stop on a port never written.)
        for (const std::string& t : machine.trace()) {
            if (t.find(" script-end") != std::string::npos) break;
            fuzz::expect(t.find(" outport ") == std::string::npos, "the editor wrote to the port: " + t);
        }
    }

    const bool there = std::filesystem::exists("plan.dat");
    const std::string now = read("plan.dat");
    fuzz::expect(there || !old, "the old timetable is gone");
    fuzz::expect(!there || (old && now == OLD) || ends_with_end_record(now),
                 "a cut or emptied timetable stands in the file's place: " + now);
    if (std::filesystem::exists("plan.dat.unfinished")) {
        const std::string kept = read("plan.dat.unfinished");
        fuzz::expect(!kept.empty(), "an empty file was kept beside the timetable");
        fuzz::expect(!ends_with_end_record(kept), "a whole timetable was left beside its place");
        fuzz::expect(!whole, "an edit that came to its end left a file beside it");
    }
    return 0;
}
