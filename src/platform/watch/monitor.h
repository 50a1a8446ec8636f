// The monitor (`--monitor`): a panel beside the window's picture that shows the wire and the train
// to someone who has not read the code and reads no Slovak. The program's screen is not touched:
// the panel is the platform's own.
//
// - The data register as the train gets it, as eight lamps (run, left, slow, bit 7; the station bits
//   labelled 8 4 2 1 with the station they make), the byte in hex and in words ("run to station 3,
//   fast, to the right"); while the port holds the program's byte back (a latch, a stop key's
//   hold), the lamps show the all-stop the train has and a line below says which byte is held
//   back. The status register's bit 3 as the "arrived" lamp. A lamp that changed within the last
//   second wears a ring.
// - A banner when the train was stopped behind the program's back (the latch) or the port device
//   failed: why, and what to do.
// - The keys the program's current screen takes, in English (program_screens.h), and Pause, the
//   emergency stop on every screen.
// - The wire's last events in words, each with its byte: "0x43 run to station 3, fast, to the
//   right", "0x08 arrived at 3", "0x00 all stop".
// - With the simulated layout: the layout drawn small from the same tables as the program's (made
//   smaller when a layout given by the person would not fit), with the stations' numbers, the train where it
//   is on its way, the target station and the time to go.
// - With sim:manual, a click on the "arrived" lamp sets or clears the hand-worked sensor.
// - With a device that has a state of its own (a DCC command station), that state where the
//   layout would be: the station, its link and power, the locomotive, the sensors.
// - The STOP button, top right: the emergency stop, on every screen (the window latches the port).
//
// The machine tells the monitor what reaches the port and the screen (it is a Watch); the window
// asks it for its picture (it is a SidePanel), which changes only when something shown changes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/program_screens.h"
#include "platform/core/watch.h"
#include "platform/parts/port_device.h"
#include "platform/parts/trace.h"
#include "platform/picture/display.h"

namespace pc {

class Monitor final : public Watch, public SidePanel {
public:
    static constexpr int WIDTH = 280;                  // picture pixels beside the 640 x 480 picture
    static constexpr std::size_t EVENTS = 16;          // the wire's events kept
    static constexpr std::uint64_t MARK_US = 1000000;  // how long a changed lamp wears its ring
    static constexpr std::size_t COLUMNS = 33;         // characters a line of the panel holds

    // `layout` and `sim`: the simulated layout to draw, or an empty layout and null. `hand`: the
    // sensor the "arrived" lamp works by a click, or null.
    Monitor(SimLayout layout, const SimulatedTrain* sim, ScriptSensor* hand);
    // A device with a state of its own to show (PortDevice::panel), drawn where the simulated
    // layout would be; it must outlive the monitor's pictures.
    void show_device(const PortDevice* device) { device_ = device; }
    // The program's screens, whose keys the panel shows and whose words the latch's banner says
    // how to go on in; without them the panel shows no keys.
    void explain(std::unique_ptr<ProgramScreens> screens) { screens_ = std::move(screens); }

    // --- Watch: the commands written, the status read, the texts drawn, the latch and its lift,
    // the device's failure.
    void event(const Event& event) override;

    // --- SidePanel
    int width() const override { return WIDTH; }
    std::uint64_t refresh(std::uint64_t now_us) override;
    std::uint64_t generation() const override { return generation_; }
    std::optional<std::uint64_t> next_change_us(std::uint64_t now_us) const override;
    void render(std::uint32_t* rgb, int scale) const override;
    bool click(int x, int y) override;

    // What the panel shows, as of the last refresh.
    struct Shown {
        int data = -1;           // the program's last byte at the data register, -1 before the first write
        int wire = -1;           // what the train gets there (the lamps), -1 before anything reached it
        bool held_back = false;  // the program's byte is held back from the train
        int status = -1;         // the status register as last read (or the hand sensor), -1 before any
        unsigned marked = 0;     // lamps wearing a ring: data bits 0-7, bit 8 the arrived lamp
        std::vector<std::string> banner;  // why the train stands and what to do, or nothing
        std::vector<std::string> keys;    // the keys of the program's screen
        std::vector<std::string> events;  // the wire's last events, the newest last
        bool layout = false;
        int train_x = 0, train_y = 0;  // the train in panel pixels at scale 1, times 4
        int target = -1;
        int tenths_left = -1;  // the time to go in tenths of a second, -1 when not travelling
        bool held = false;
        bool there = false;    // standing at the target
        bool nowhere = false;  // running to a number that names no station ...
        bool round = false;    // ... so it runs round the layout
        bool left = false, slow = false;
        bool at_end = false;                // ... and stands against a buffer stop
        int last_station = -1;              // the station it came to last
        bool hand = false;                  // the arrived lamp is worked by hand
        std::optional<DevicePanel> device;  // the device's own state
        bool operator==(const Shown&) const = default;
    };
    const Shown& shown() const { return shown_; }

    // Where the lamps stand in the panel (their centres, scale 1): a data bit's, and the
    // "arrived" lamp's.
    struct Point {
        int x, y;
    };
    static Point data_lamp(int bit);
    static constexpr Point ARRIVED_LAMP = {16, 96};
    // The STOP button's rectangle (scale 1): its left, top, width and height.
    struct Box {
        int x, y, w, h;
    };
    static constexpr Box STOP_BUTTON = {200, 1, 76, 17};
    static constexpr std::uint32_t STOP_RED = 0xcc0000;
    static constexpr int LAMP_RADIUS = 5;
    // Where a station of the layout is drawn (scale 1), and where its number stands.
    Point station_dot(const SimLayout::Station& station) const;
    Point station_label(std::size_t station) const;
    // Their colours (0xRRGGBB), the ring of a lamp that changed, the train's, the banner's.
    static constexpr std::uint32_t DATA_ON = 0x40ff40, DATA_OFF = 0x1e3a1e;
    static constexpr std::uint32_t STATUS_ON = 0xffb000, STATUS_OFF = 0x3e3010;
    static constexpr std::uint32_t MARK = 0xffffff;
    static constexpr std::uint32_t TRAIN = 0xffff55;
    static constexpr std::uint32_t BANNER = 0xaa0000;
    // Where the banner starts (scale 1).
    static constexpr int BANNER_Y = 108;

private:
    void data_written(std::uint64_t now_us, int byte, bool held, int wire);
    // The train got `byte` at the data register: the lamps follow it.
    void wire_now(std::uint64_t now_us, int byte);
    // The port put the all-stop on the wire (a latch, a stop key's hold) and keeps the program's
    // running byte back.
    void stopped_on_wire(std::uint64_t now_us);
    void status_read(std::uint64_t now_us, int status);
    void text_shown(const std::string& text, bool erased);
    void latched(const std::string& reason);
    void lifted();
    void port_failed(const std::string& what);

    // Where the layout is drawn: its top-left corner in design units, at `scale` panel pixels a
    // unit, so that the track fits the panel's room.
    struct Fit {
        double left = 25, top = 25, scale = 0.58;
    };
    static Fit fit(const SimLayout& layout);
    double layout_x(double design_x) const;
    double layout_y(double design_y) const;
    void tell(std::string text);
    bool manual() const;

    SimLayout layout_;
    Fit fit_;
    const SimulatedTrain* sim_;
    ScriptSensor* hand_;
    const PortDevice* device_ = nullptr;
    std::unique_ptr<ProgramScreens> screens_;

    int data_ = -1;           // the program's last byte at the data register
    int wire_ = -1;           // what the train got last there
    bool held_back_ = false;  // the program's last byte did not reach the train
    int status_ = -1;         // the status register as the program last read it
    int manual_data_ = 0;     // manual control's last command: its keys follow it
    int arrived_at_ = -1;     // the station the arrived bit rose at
    bool latched_ = false;    // the port holds back what the program sends
    std::vector<std::string> latch_banner_, failure_banner_;
    std::uint64_t changed_us_[9] = {};
    bool ever_changed_[9] = {};
    std::deque<std::string> events_;
    std::uint64_t now_us_ = 0;

    Shown shown_;
    std::uint64_t generation_ = 1;
};

}  // namespace pc
