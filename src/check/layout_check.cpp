// The layout's check: its summary from the tables, and its picture from the program's own screen.
#include "check/layout_check.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/devices/sim_device.h"
#include "platform/machine/machine.h"
#include "platform/picture/shots.h"

namespace pc {

namespace {

// Past the title screen and 'r' at the menu; the wait lets manual control draw its whole screen,
// and then the session ends, as the script is used up.
const char* const TO_MANUAL_CONTROL = "key Space\nkey r\nwait 20000\n";

// Where the track screens' own texts begin, in design units: the side texts of the automatic run,
// manual control and the editor to the right, the progress panel, the five bars and the editor's
// list of steps below. A track drawn there meets them.
constexpr double SIDE_TEXTS_X = 430;
constexpr double PANELS_Y = 300;

std::string point(double x, double y) {
    return "(" + std::to_string(static_cast<int>(x)) + ", " + std::to_string(static_cast<int>(y)) + ")";
}

bool picture(const SimLayout& layout, int (*program)(), const std::string& shot, std::string& error) {
    MachineConfig config;  // headless, on the virtual clock
    config.end_at_script_end = true;
    if (!parse_script(TO_MANUAL_CONTROL, config.script, error)) return false;
    config.device = std::make_unique<SimDevice>(layout, SimDevice::Sensor::normal, "sim");
    Machine machine(std::move(config));
    Machine* before = install_machine(&machine);
    machine.run(program);
    install_machine(before);
    return write_shot(machine.display(), shot, error);
}

}  // namespace

int check_layout(const std::string& name, const SimLayout& layout, int (*program)(), const std::string& shot,
                 std::FILE* out, std::FILE* err) {
    const std::string called = name.empty() ? "the built-in layout" : name;
    std::vector<int> given, cut_off;
    const TrackGraph graph(layout);
    const int start = std::max(graph.station_node(0), 0);
    for (int s = 0; s < static_cast<int>(layout.stations.size()); s++) {
        if (!layout.stations[static_cast<std::size_t>(s)].present) continue;
        given.push_back(s);
        const int node = graph.station_node(s);
        if (node < 0 || graph.distance(start, node) == TrackGraph::NO_WAY) cut_off.push_back(s);
    }
    std::string stations;
    for (int s : given) stations += (stations.empty() ? "" : " ") + std::to_string(s);
    std::fprintf(out, "%s: %zu segments; %zu stations: %s\n", called.c_str(), layout.segments.size(),
                 given.size(), given.empty() ? "none" : stations.c_str());
    for (int s : cut_off)
        std::fprintf(out, "%s: station %d: the simulated train cannot reach it from station 0\n",
                     called.c_str(), s);
    for (const SimLayout::Segment& seg : layout.segments) {
        const char* meets =
            std::max(seg.x1, seg.x2) >= SIDE_TEXTS_X ? "the side texts of the track screens, from x = 430"
            : std::max(seg.y1, seg.y2) >= PANELS_Y   ? "the panels below the track, from y = 300"
                                                     : nullptr;
        if (meets)
            std::fprintf(out, "%s: note: the segment from %s to %s runs into %s\n", called.c_str(),
                         point(seg.x1, seg.y1).c_str(), point(seg.x2, seg.y2).c_str(), meets);
    }

    if (!shot.empty()) {
        std::string error;
        if (!picture(layout, program, shot, error)) {
            std::fprintf(err, "velkor: --shot=%s: %s\n", shot.c_str(), error.c_str());
            return 2;
        }
        std::fprintf(out, "%s: pictured in %s as manual control shows it\n", called.c_str(), shot.c_str());
    }
    return cut_off.empty() ? 0 : 1;
}

}  // namespace pc
