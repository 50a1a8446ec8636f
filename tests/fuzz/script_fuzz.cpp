// Fuzz target: any bytes as a key script, and the same bytes, one argument a line, as the command
// line. Each parser either accepts its input and gives a result that holds together, or refuses it
// with one line that says where and what.
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "platform/core/script.h"
#include "platform/host/options.h"

namespace {

void check_script(const std::string& text) {
    pc::Script script;
    std::string error;
    if (!pc::parse_script(text, script, error)) {
        fuzz::expect(error.rfind("line ", 0) == 0, "a script error that names no line: " + error);
        fuzz::expect(error.find('\n') == std::string::npos, "a script error of more than one line: " + error);
        return;
    }
    std::uint64_t before = 0;
    int first_sensor = 0;
    for (const pc::ScriptEvent& e : script.events) {
        fuzz::expect(e.at_us >= before, "script events out of time order at line " + std::to_string(e.line));
        before = e.at_us;
        fuzz::expect(e.line >= 1, "a script event without its line");
        switch (e.kind) {
            case pc::ScriptEvent::Kind::key:
                fuzz::expect(e.value >= 0 && e.value <= 255, "a key code " + std::to_string(e.value));
                break;
            case pc::ScriptEvent::Kind::shot:
            case pc::ScriptEvent::Kind::window_shot:
            case pc::ScriptEvent::Kind::dump:
                fuzz::expect(!e.file.empty(), "a shot or dump without a file");
                break;
            case pc::ScriptEvent::Kind::latch:
                fuzz::expect(!e.file.empty(), "a latch without its reason");
                break;
            case pc::ScriptEvent::Kind::hold:
                fuzz::expect(e.value >= 1 && e.value <= 3600000,
                             "a hold of " + std::to_string(e.value) + " ms");
                break;
            case pc::ScriptEvent::Kind::sensor:
                fuzz::expect(e.value == 0 || e.value == 1, "a sensor state " + std::to_string(e.value));
                if (first_sensor == 0) first_sensor = e.line;
                break;
        }
    }
    fuzz::expect(script.end_us >= before, "the script ends before its last event");
    fuzz::expect(script.end_us <= pc::SCRIPT_MAX_MS * 1000, "the script's waits add up past its moments");
    fuzz::expect(script.first_sensor_line == first_sensor, "the first sensor line is not where it is");
}

void check_options(const std::string& text) {
    // One argument a line; an argument comes from the C library as a C string, so a zero byte ends
    // it there.
    std::vector<std::string> args = {"velkor"};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        args.push_back(std::string(text.substr(start, end - start).c_str()));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pc::Options options;
    std::string error;
    if (!pc::parse_options(static_cast<int>(args.size()), argv.data(), options, error)) {
        fuzz::expect(error.rfind("velkor: ", 0) == 0, "an option error not from velkor: " + error);
        fuzz::expect(error.find('\n') == std::string::npos,
                     "an option error of more than one line: " + error);
        return;
    }
    fuzz::expect(options.video == "sdl" || options.video == "headless",
                 "accepted the video " + options.video);
    fuzz::expect(options.scale >= 1 && options.scale <= 8,
                 "accepted the scale " + std::to_string(options.scale));
    fuzz::expect(!options.port.empty(), "accepted an empty port");
    if (options.help || options.version) return;
    if (options.check) {
        // The dry run checks the timetables it is given, and needs no key script.
        fuzz::expect(!options.files.empty(), "accepted --check without a timetable");
        return;
    }
    fuzz::expect(options.files.empty(), "accepted timetables without --check");
    fuzz::expect(!options.repeat || !options.run.empty(), "accepted --repeat without --run");
    if (options.video == "headless") {
        fuzz::expect(!options.script.empty() || !options.run.empty(),
                     "accepted a headless run without a key script or a timetable to run");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_script(text);
    check_options(text);
    return 0;
}
