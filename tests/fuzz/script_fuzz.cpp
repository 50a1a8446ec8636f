// Fuzz target: any bytes as a key script, as a layout file, and the same bytes, one argument a line,
// as the command line. Each parser either accepts its input and gives a result that holds together,
// or refuses it with one line that says where and what.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "platform/host/layout_file.h"
#include "platform/host/options.h"
#include "platform/parts/script.h"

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
                fuzz::expect(!e.stand_in, "a script's key that is not the person's");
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
            case pc::ScriptEvent::Kind::emergency_stop:
                fuzz::expect(!e.stand_in, "a script's emergency stop that is not the person's");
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

bool on_screen(double x, double y) {
    return x >= 0 && x < 640 && y >= 0 && y < 480 && x == static_cast<int>(x) && y == static_cast<int>(y);
}

void check_layout(const std::string& text) {
    pc::SimLayout layout;
    std::string error;
    if (!pc::parse_layout(text, "fuzz.layout", layout, error)) {
        fuzz::expect(error.rfind("velkor: layout 'fuzz.layout'", 0) == 0,
                     "a layout error that names no file: " + error);
        fuzz::expect(error.find('\n') == std::string::npos, "a layout error of more than one line: " + error);
        for (char c : error)
            fuzz::expect(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f,
                         "a layout error with a byte that is not printable");
        fuzz::expect(layout.segments.empty() && layout.stations.empty(), "a refused layout left something");
        return;
    }
    fuzz::expect(!layout.segments.empty() && layout.segments.size() <= pc::LAYOUT_SEGMENTS,
                 "accepted " + std::to_string(layout.segments.size()) + " segments");
    for (const pc::SimLayout::Segment& s : layout.segments)
        fuzz::expect(on_screen(s.x1, s.y1) && on_screen(s.x2, s.y2), "accepted a segment off the screen");
    fuzz::expect(layout.stations.size() == pc::LAYOUT_STATIONS, "a layout without its 15 station places");
    for (const pc::SimLayout::Station& st : layout.stations) {
        if (!st.present) continue;
        fuzz::expect(on_screen(st.x, st.y), "a station's tick off the screen");
        // Its point on the track lies on a horizontal or vertical segment of the layout.
        const pc::SimLayout::Point p = pc::SimLayout::on_track(st);
        bool on = false;
        for (const pc::SimLayout::Segment& s : layout.segments) {
            const bool horizontal = s.y1 == s.y2 && p.y == s.y1 && p.x >= std::min(s.x1, s.x2) &&
                                    p.x <= std::max(s.x1, s.x2) && st.on_horizontal_track;
            const bool vertical = s.x1 == s.x2 && p.x == s.x1 && p.y >= std::min(s.y1, s.y2) &&
                                  p.y <= std::max(s.y1, s.y2) && !st.on_horizontal_track;
            on = on || horizontal || vertical;
        }
        fuzz::expect(on, "a station that is not on its track");
    }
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
    fuzz::expect(options.shot.empty() || options.check_layout, "accepted --shot without --check-layout");
    if (options.check_layout) {
        fuzz::expect(options.port == "sim" && options.script.empty() && options.run.empty() && !options.check,
                     "accepted --check-layout with a session's options");
        return;
    }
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
    check_layout(text);
    check_options(text);
    return 0;
}
