// Whole sessions driving a DCC locomotive through a DCC-EX command station: the real program on the
// headless backend with --port=dccex:..., and the tests' own station (dccex_station.h) on the far
// end of a pty or of a loopback TCP connection, with every fault of the link put on it mid-run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dccex_station.h"
#include "panel_text.h"
#include "platform/devices/devices.h"
#include "program_steps.h"
#include "session.h"

namespace {

using namespace program_steps;
using testing_support::DccexStation;
using testing_support::Session;
using Fault = DccexStation::Fault;
using Link = DccexStation::Link;

// The commands the station heard, without the link's own questions (<#>) and the open's (<s>, <S>).
std::vector<std::string> driving(const DccexStation& station) {
    std::vector<std::string> out;
    for (const std::string& c : station.received())
        if (c != "<#>" && c != "<s>" && c != "<S>") out.push_back(c);
    return out;
}

std::string joined(const std::vector<std::string>& commands) {
    std::string out;
    for (const std::string& c : commands) out += c + " ";
    return out;
}

// The reasons the port latched for, from the trace.
std::vector<std::string> latches(const Session& s) {
    std::vector<std::string> out;
    for (const auto& line : s.trace())
        if (line.event == "latch") out.push_back(line.text.substr(line.text.find("latch") + 6));
    return out;
}

int arrivals(const Session& s) {
    int n = 0;
    for (const auto& line : s.events("inport"))
        if (line.args.size() >= 2 && line.args[0] == "0x379" && (std::stoi(line.args[1], nullptr, 16) & 0x08))
            ++n;
    return n;
}

// To station 5 fast to the right (waits for its sensor), stand 10 s there, to 2 slowly to the left.
const char* const PLAN = "p,r,0,5\ns,s,10,5\nl,p,0,2\nk,";

std::string run_plan_script() {
    return leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
           "wait 40000\nkey Space\nwait 3000\n" + quit_from_menu();
}

class DccexMainPath : public testing::TestWithParam<Link> {};

TEST_P(DccexMainPath, RunsTheTimetableStoppingAtEachSensorWithPowerOnlyAfterTheRunStarts) {
    DccexStation station(GetParam());
    ASSERT_TRUE(station.ready());
    station.arrivals({5, 2});
    station.serve();
    Session s;
    s.file("plan.dat", PLAN);
    EXPECT_EQ(s.run(run_plan_script(), {station.port()}), 0) << s.stderr_text();

    // The open stops the locomotive and makes its state known; power comes on with the run; each
    // run ends with the device's own stop on the sensor's report; the stand record and the
    // all-stops change nothing the station holds, so nothing more is sent.
    const std::vector<std::string> expected = {"<t 3 0 0>", "<t 3 0 1>",  "<1>",      "<t 3 60 1>",
                                               "<t 3 0 1>", "<t 3 20 0>", "<t 3 0 0>"};
    EXPECT_EQ(driving(station), expected) << joined(driving(station));
    EXPECT_EQ(arrivals(s), 2);
    EXPECT_TRUE(latches(s).empty());
    EXPECT_EQ(s.stderr_text(), "");
    EXPECT_EQ(station.speed_byte(3), 0) << "the locomotive stands, reverse";
    // The trace tells the device's part: what it sent, what the station confirmed, the stops.
    std::string device;
    for (const auto& line : s.trace())
        if (line.event == "dccex") device += line.text + "\n";
    EXPECT_NE(device.find("sent <t 3 60 1>"), std::string::npos) << device;
    EXPECT_NE(device.find("confirmed <l 3 0 189 0>"), std::string::npos) << device;
    EXPECT_NE(device.find("sensor 5 occupied: stopped at station 5"), std::string::npos) << device;
}

INSTANTIATE_TEST_SUITE_P(OnEitherLink, DccexMainPath, testing::Values(Link::pty, Link::tcp),
                         [](const testing::TestParamInfo<Link>& l) {
                             return std::string(l.param == Link::pty ? "Serial" : "Tcp");
                         });

// The monitor's panel in a window-shot, line by line, read back from its pixels.
std::vector<std::string> panel_lines(const testing_support::Image& shot) {
    constexpr int PICTURE_W = 640;
    return testing_support::lines_at([&shot](int x, int y) { return shot.at(PICTURE_W + x, y); },
                                     shot.width - PICTURE_W, shot.height, 8);
}

bool shows(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) == 0; });
}

TEST(DccexMonitor, ShowsTheStationTheLocomotiveAndTheSensors) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    // The sensor reports long after the shot on the way: the train still runs in it.
    station.arrivals({5}, 3000);
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\ns,s,10,5\nk,");
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               "wait 2500\nwindow-shot running.png\nwait 15000\nwindow-shot standing.png\n"
                               "wait 10000\nkey Space\nwait 3000\n" +
                               quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port(), "--monitor"}), 0) << s.stderr_text();

    const std::vector<std::string> running = panel_lines(s.shot("running.png"));
    std::string all;
    for (const std::string& l : running) all += l + "\n";
    EXPECT_TRUE(shows(running, "DCC-EX V-5.6.0")) << all;
    EXPECT_TRUE(shows(running, "link answering, power on")) << all;
    EXPECT_TRUE(shows(running, "cab 3, may run")) << all;
    EXPECT_TRUE(shows(running, "sent      step 60 fwd")) << all;
    EXPECT_TRUE(shows(running, "confirmed step 60 fwd")) << all;
    EXPECT_TRUE(shows(running, "sensors 0 1 2 3 4 5 6 7 8 9 10")) << all;

    const std::vector<std::string> standing = panel_lines(s.shot("standing.png"));
    all.clear();
    for (const std::string& l : standing) all += l + "\n";
    EXPECT_TRUE(shows(standing, "confirmed stop fwd")) << all;
    EXPECT_TRUE(shows(standing, "sensors 0 1 2 3 4 5* 6")) << all;
    // The picture of docs/dcc-ex.md, when asked for.
    if (const char* keep = std::getenv("VELKOR_DCCEX_SHOT"))
        std::filesystem::copy_file(s.dir() / "running.png", keep,
                                   std::filesystem::copy_options::overwrite_existing);
}

// Behind a closed line the station keeps the last speed: the monitor says the locomotive is out of
// reach, not held stopped.
TEST(DccexMonitor, ALineClosedMidRunShowsTheLocomotiveOutOfReach) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.fault(Fault::hang_up);
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\nk,");
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               "wait 4000\nwindow-shot closed.png\nkey Esc\nwait 500\nkey a\nwait 3000\n" +
                               quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port(), "--monitor"}), 0) << s.stderr_text();
    const std::vector<std::string> lines = panel_lines(s.shot("closed.png"));
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_TRUE(shows(lines, "link closed")) << all;
    EXPECT_TRUE(shows(lines, "cab 3, out of reach")) << all;
}

TEST(DccexPower, IsNeverSwitchedOnWithoutThePersonsAct) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.serve();
    Session s;
    // Into manual control and out again without a key that drives the train, then quit.
    const std::string script =
        leave_title() + menu_key("r") + "wait 6000\nkey Esc\nwait 500\nkey a\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port()}), 0) << s.stderr_text();
    EXPECT_TRUE(station.received("<1").empty()) << joined(station.received());
    EXPECT_FALSE(station.powered());
    EXPECT_EQ(station.speed_byte(3), 0x80) << "stopped, forward, from the open";
}

// A fault put on the link while the locomotive runs to station 5: the emergency stop reaches the
// station (unless the line is gone), the port latches once for it, said on standard error, and
// nothing drives the locomotive again: the script's person never acts again.
struct FaultCase {
    const char* name;
    Fault fault;
    Link link;
    const char* reason;  // in the latch's words
    bool estop_reaches;  // the line still takes the emergency stop
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class DccexFault : public testing::TestWithParam<FaultCase> {};

TEST_P(DccexFault, StopsEverythingAndLatchesOnce) {
    const FaultCase& c = GetParam();
    DccexStation station(c.link);
    ASSERT_TRUE(station.ready());
    station.fault(c.fault);
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\nk,");
    // The run waits for a sensor that never reports; ESC and 'a' end it, and the program.
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               "wait 4000\nkey Esc\nwait 500\nkey a\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port()}), 0) << s.stderr_text();

    const std::vector<std::string> said = latches(s);
    std::string told;
    for (const auto& line : s.trace())
        if (line.event == "dccex" || line.event == "latch" || line.event == "outport" || line.event == "key")
            told += line.text + "\n";
    ASSERT_EQ(said.size(), 1u) << s.stderr_text() << told;
    EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0] << "\n" << told;
    // A line that takes nothing more cannot carry the stop, and the station keeps the last speed:
    // the person must be told to cut the track power.
    EXPECT_NE(said[0].find(c.estop_reaches ? "; the emergency stop was sent"
                                           : "; nothing reaches the station now: it keeps the locomotive's "
                                             "last speed until its track power is switched off"),
              std::string::npos)
        << said[0];
    const std::string err = s.stderr_text();
    EXPECT_NE(err.find("velkor: the train was stopped: "), std::string::npos) << err;
    EXPECT_EQ(err.find("the train was stopped"), err.rfind("the train was stopped")) << "said once: " << err;

    const long run = station.find("<t 3 60 1>");
    ASSERT_GE(run, 0) << joined(station.received());
    const long stop = station.find("<!>", run);
    EXPECT_EQ(stop >= 0, c.estop_reaches) << joined(station.received());
    // After the fault no command with a speed: only stops.
    const std::vector<std::string> all = station.received();
    for (std::size_t i = static_cast<std::size_t>(run) + 1; i < all.size(); ++i)
        EXPECT_TRUE(all[i].rfind("<t", 0) != 0 || all[i].find(" 0 ") != std::string::npos)
            << "a running command after the fault: " << joined(all);
    EXPECT_TRUE(station.received("<1").size() == 1) << "power is asked only at the run's start";
}

INSTANTIATE_TEST_SUITE_P(
    EveryFault, DccexFault,
    testing::Values(
        FaultCase{"CorruptedEcho", Fault::corrupt_echo, Link::pty,
                  "reports locomotive 3 at step 62 forward, not the step 60 forward", true},
        FaultCase{"ConfirmationNeverComes", Fault::no_echo, Link::pty,
                  "did not confirm <t 3 60 1> within 250 ms", true},
        FaultCase{"Refused", Fault::refuse, Link::pty, "refused a command (<X>)", true},
        FaultCase{"RestartMidRun", Fault::restart, Link::pty, "the DCC-EX station restarted", true},
        FaultCase{"PowerOff", Fault::power_off, Link::pty, "switched its track power off (<p0 A>", true},
        FaultCase{"Silence", Fault::silence, Link::pty, "stopped answering", true},
        FaultCase{"LineClosed", Fault::hang_up, Link::pty, "the line to the DCC-EX station was closed",
                  false},
        FaultCase{"SilenceOverTcp", Fault::silence, Link::tcp, "stopped answering", true},
        FaultCase{"ConnectionClosed", Fault::hang_up, Link::tcp, "the line to the DCC-EX station was closed",
                  false}),
    [](const testing::TestParamInfo<FaultCase>& c) { return std::string(c.param.name); });

// A power report mid-run, by what it says of the main track: one that switches it off (or may: an
// output of the motor shield, which the report does not name a track) stops the train and latches;
// one of the programming track alone, or one that switches the main track on, changes nothing, and
// the run goes on to its sensor.
struct PowerCase {
    const char* report;
    bool latches;
};

class DccexPowerReport : public testing::TestWithParam<PowerCase> {};

void PrintTo(const PowerCase& c, std::ostream* out) {
    *out << c.report;
}

TEST_P(DccexPowerReport, LatchesWhenTheMainTrackGoesOff) {
    const PowerCase& c = GetParam();
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.says(c.report);
    station.fault(Fault::says, 1, 30);
    station.arrivals({5}, 300);
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\nk,");
    // A latched run waits for its sensor until ESC and 'a' end it; the others end at the sensor.
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               (c.latches ? "wait 4000\nkey Esc\nwait 500\nkey a\nwait 3000\n"
                                          : "wait 20000\nkey Space\nwait 3000\n") +
                               quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port()}), 0) << s.stderr_text();
    const std::vector<std::string> said = latches(s);
    const long run = station.find("<t 3 60 1>");
    ASSERT_GE(run, 0) << joined(station.received());
    if (c.latches) {
        ASSERT_EQ(said.size(), 1u) << s.stderr_text();
        EXPECT_NE(said[0].find(std::string("switched its track power off (") + c.report), std::string::npos)
            << said[0];
        EXPECT_GE(station.find("<!>", run), 0) << joined(station.received());
    } else {
        EXPECT_TRUE(said.empty()) << said[0];
        EXPECT_EQ(station.find("<!>", run), -1) << joined(station.received());
        EXPECT_EQ(s.stderr_text(), "");
        EXPECT_EQ(arrivals(s), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(MainTrack, DccexPowerReport,
                         testing::Values(PowerCase{"<p0>", true}, PowerCase{"<p0 MAIN>", true},
                                         PowerCase{"<p0 JOIN>", true}, PowerCase{"<p0 A>", true},
                                         PowerCase{"<p0 PROG>", false}, PowerCase{"<p1 PROG>", false},
                                         PowerCase{"<p1>", false}, PowerCase{"<p1 MAIN>", false},
                                         PowerCase{"<p1 JOIN>", false}, PowerCase{"<p1 A>", false}),
                         [](const testing::TestParamInfo<PowerCase>& c) {
                             std::string name;
                             for (const char ch : std::string(c.param.report))
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

// The line closes mid-run (the cable pulled); the person ends the run and starts it again. That act
// opens the line again, when it has come back under its name (a udev link like
// /dev/serial/by-id/..., here a link to a pty), and meets the station as the start does, while the
// program goes on: the train stays latched, saying so. The end of the open is said too; only a
// further act drives the locomotive. A line that stays away, or a station that does not answer, is
// said with the reason, and nothing drives it.
enum class Second {
    answers_late,  // answers <s> only once the program has taken a shot after the first <s>
    missing,       // the link leads to no device
    mute,          // the link leads to a station that says nothing
};

struct ComeBackCase {
    const char* name;
    Second second;
    const char* latch;  // the last latch's reason, in part
};

void PrintTo(const ComeBackCase& c, std::ostream* out) {
    *out << c.name;
}

// The first station, a second one behind it, and a link to the first that is turned to the second
// (or to nothing) once the first has hung up mid-run.
struct LineBack {
    DccexStation first;
    DccexStation second;
    Session s;
    std::filesystem::path link = s.dir() / "ttyACM0";

    explicit LineBack(Second to) {
        first.fault(Fault::hang_up);
        first.serve();
        second.arrivals({5}, 300);
        if (to == Second::mute) second.speech(DccexStation::Speech::mute);
        if (to == Second::answers_late) second.hold_banner();
        second.serve();
        std::filesystem::create_symlink(first.where(), link);
        s.file("plan.dat", "p,r,0,5\nk,");
    }
    bool ready() const { return first.ready() && second.ready(); }
    // A dangling link to the old pty could meet another test's pty under the same number: the link
    // leads to a path that does not exist instead.
    void turn_link(Second to) {
        if (!first.wait_for([&] { return first.gone(); }, std::chrono::seconds(60))) return;
        std::filesystem::remove(link);
        std::filesystem::create_symlink(
            to == Second::missing ? (s.dir() / "unplugged").string() : second.where(), link);
    }
    bool second_asked() const {
        return second.wait_for([&] { return second.find("<s>") >= 0; }, std::chrono::seconds(60));
    }
    std::vector<std::string> args() const { return {"--port=dccex:" + link.string(), "--realtime"}; }
};

const std::string RUN = menu_key("g") + wait_ms(3000) + type_name("plan");
const std::string GIVE_UP = "wait 3000\nkey Esc\nwait 500\nkey a\nwait 3000\n";

// Shots every 300 ms for a while: what the program does while it waits for the station.
std::string shots() {
    std::string out;
    for (int i = 0; i < 20; ++i) out += "wait 300\nshot waiting" + std::to_string(i) + ".png\n";
    return out;
}

std::vector<std::filesystem::path> shots_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& f : std::filesystem::directory_iterator(dir))
        if (f.path().filename().string().rfind("waiting", 0) == 0) out.push_back(f.path().filename());
    return out;
}

class DccexLineBack : public testing::TestWithParam<ComeBackCase> {};

TEST_P(DccexLineBack, IsOpenedAgainAtThePersonsActWhileTheProgramGoesOn) {
    const ComeBackCase& c = GetParam();
    LineBack b(c.second);
    ASSERT_TRUE(b.ready());
    Session& s = b.s;
    std::atomic<bool> shot_while_unanswered{false};
    s.while_running([&](pid_t) {
        b.turn_link(c.second);
        if (c.second != Second::answers_late || !b.second_asked()) return;
        // The station has been asked who it is and does not say: the program goes on meanwhile,
        // and takes shots it had not taken yet (two: one may have been on its way as it asked).
        const std::vector<std::filesystem::path> before = shots_in(s.dir());
        if (b.second.wait_for([&] { return shots_in(s.dir()).size() >= before.size() + 2; },
                              std::chrono::seconds(60)))
            shot_while_unanswered = true;
        b.second.release_banner();
    });
    const std::string script =
        leave_title() + RUN + GIVE_UP + RUN + shots() +
        (c.second == Second::answers_late ? GIVE_UP + RUN + "wait 5000\nkey Space\nwait 3000\n" : GIVE_UP) +
        quit_from_menu();
    EXPECT_EQ(s.run(script, b.args()), 0) << s.stderr_text();

    ASSERT_GE(b.first.find("<t 3 60 1>"), 0) << joined(b.first.received());
    const std::vector<std::string> said = latches(s);
    ASSERT_EQ(said.size(), 3u) << s.stderr_text();
    EXPECT_NE(said[0].find("the line to the DCC-EX station was closed"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("the line to the DCC-EX station (" + b.link.string() + ") is being opened again"),
              std::string::npos)
        << said[1];
    EXPECT_NE(said[2].find(c.latch), std::string::npos) << said[2];
    const std::vector<std::string> heard = b.second.received();
    if (c.second == Second::answers_late) {
        EXPECT_EQ(said[2].find("the DCC-EX station is back (" + b.link.string() + ", V-5.6.0)"), 0u)
            << said[2];
        EXPECT_TRUE(shot_while_unanswered) << "no shot was taken while the station had not answered";
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard[0], "<s>") << joined(heard);
        // The open stops the locomotive; the power and the run come with the second act alone.
        const std::vector<std::string> expected = {"<t 3 0 0>", "<t 3 0 1>", "<1>", "<t 3 60 1>",
                                                   "<t 3 0 1>"};
        EXPECT_EQ(driving(b.second), expected) << joined(heard);
        long back = -1, power = -1, unlatched = -1;
        for (std::size_t i = 0; i < s.trace().size(); ++i) {
            const auto& line = s.trace()[i];
            if (line.event == "latch" && line.text.find("is back") != std::string::npos) back = long(i);
            if (back >= 0 && unlatched < 0 && line.event == "unlatch") unlatched = long(i);
            if (line.text.find("dccex sent <1>") != std::string::npos) power = long(i);
        }
        ASSERT_GE(back, 0);
        EXPECT_LT(back, unlatched) << "the second act lifts the latch";
        EXPECT_LT(unlatched, power) << "the power comes on only at the second act";
        EXPECT_EQ(arrivals(s), 1);
    } else {
        EXPECT_EQ(b.second.find("<1>"), -1) << joined(heard);
        EXPECT_EQ(b.second.find("<t 3 60 1>"), -1) << joined(heard);
        EXPECT_EQ(arrivals(s), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AfterTheCablePulled, DccexLineBack,
    testing::Values(
        ComeBackCase{"ComesBack", Second::answers_late, "): the locomotive stopped; act again to drive"},
        ComeBackCase{"StaysAway", Second::missing, ") and could not be opened again: cannot open dccex:"},
        ComeBackCase{"NoAnswer", Second::mute,
                     "could not be opened again: no DCC-EX command station answered"}),
    [](const testing::TestParamInfo<ComeBackCase>& c) { return std::string(c.param.name); });

// The program ends while the line is being opened again: at once, not when the open gives up, and
// what it says at the end is true. The locomotive ran when the line closed, and the line the open
// holds takes the emergency stop on the way out.
struct EndCase {
    const char* name;
    bool by_signal;  // a SIGTERM, or the person quitting from the menu
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class DccexEndWhileReopening : public testing::TestWithParam<EndCase> {};

TEST_P(DccexEndWhileReopening, EndsAndSaysWhatBecameOfTheLocomotive) {
    const EndCase& c = GetParam();
    LineBack b(Second::answers_late);
    ASSERT_TRUE(b.ready());
    Session& s = b.s;
    s.while_running([&](pid_t pid) {
        b.turn_link(Second::answers_late);
        // The station never says who it is: the open would go on for seconds.
        if (c.by_signal && b.second_asked()) kill(pid, SIGTERM);
    });
    const std::string end =
        c.by_signal ? "wait 600000\n" : "wait 500\nkey Esc\nwait 500\nkey a\n" + quit_from_menu();
    const int status = s.run(leave_title() + RUN + GIVE_UP + RUN + end, b.args());
    if (!c.by_signal) {
        EXPECT_EQ(status, 0) << s.stderr_text();
    }

    const std::vector<std::string> said = latches(s);
    ASSERT_GE(said.size(), 2u) << s.stderr_text();
    EXPECT_NE(said[1].find("is being opened again"), std::string::npos) << said[1];
    EXPECT_EQ(b.second.find("<1>"), -1) << joined(b.second.received());
    // The way out from the menu passes the program's own delays (the title's), which the open's
    // patience may outlast or not, as the machine is quick or busy: when the open gave up first,
    // what it said of that is checked, and the end is then one of a line not being opened.
    if (!c.by_signal && s.stderr_text().find("could not be opened again") != std::string::npos) {
        ASSERT_EQ(said.size(), 3u) << s.stderr_text();
        EXPECT_NE(said[2].find("could not be opened again: no DCC-EX command station answered"),
                  std::string::npos)
            << said[2];
        EXPECT_EQ(s.stderr_text().find("ended while the line was being opened again"), std::string::npos)
            << s.stderr_text();
        return;
    }
    ASSERT_EQ(said.size(), 2u) << s.stderr_text();
    const long asked = b.second.find("<s>");
    ASSERT_GE(asked, 0) << joined(b.second.received());
    EXPECT_GE(b.second.find("<!>", asked), 0) << joined(b.second.received());
    EXPECT_NE(s.stderr_text().find("velkor: dccex:" + b.link.string() +
                                   ": the program ended while the line was being opened again; the "
                                   "emergency stop <!> was sent on it\n"),
              std::string::npos)
        << s.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(WaysOut, DccexEndWhileReopening,
                         testing::Values(EndCase{"Term", true}, EndCase{"Quit", false}),
                         [](const testing::TestParamInfo<EndCase>& c) { return std::string(c.param.name); });

TEST(DccexFaultThenAct, TheNextRunSwitchesPowerOnAgainAndMakesTheLocomotivesStateKnown) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.fault(Fault::power_off, 1);
    station.arrivals({5});
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\nk,");
    // The first run is cut short by the power going off; the person ends it and starts it again.
    const std::string again = menu_key("g") + wait_ms(3000) + type_name("plan");
    const std::string script = leave_title() + again + "wait 4000\nkey Esc\nwait 500\nkey a\nwait 4000\n" +
                               again + "wait 20000\nkey Space\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port()}), 0) << s.stderr_text();
    EXPECT_EQ(latches(s).size(), 1u);
    const std::vector<std::string> d = driving(station);
    const std::string all = joined(d);
    // After the emergency stop the locomotive is brought to a plain stop: at once when the
    // station's answer to <!> has told its state already, else by a stop that may change nothing
    // and then one that must. The second run's act switches the power on again.
    const std::size_t stop = all.find("<!>");
    ASSERT_NE(stop, std::string::npos) << all;
    const std::string after = all.substr(stop);
    EXPECT_TRUE(after == "<!> <t 3 0 0> <t 3 0 1> <1> <t 3 60 1> <t 3 0 1> " ||
                after == "<!> <t 3 0 1> <1> <t 3 60 1> <t 3 0 1> ")
        << all;
    EXPECT_EQ(arrivals(s), 1);
    EXPECT_TRUE(station.powered());
}

TEST(DccexSensor, ARunToAStationWithoutOneIsHeldAndSaid) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\nk,");
    // ESC once the run's first command is out: typed before it, it would stop the train first.
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               "wait 4000\nkey Esc\nwait 500\nkey a\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port(",sensors=0-3")}), 0) << s.stderr_text();
    ASSERT_EQ(latches(s).size(), 1u);
    EXPECT_NE(latches(s)[0].find("station 5 has no sensor: sensors= names 4"), std::string::npos)
        << latches(s)[0];
    EXPECT_TRUE(station.find("<t 3 60 1>") < 0) << joined(station.received());
}

// A layout file of three stations needs the three sensors of its stations, not fifteen.
TEST(DccexSensor, ALayoutFileAsksOnlyForItsOwnStationsSensors) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.define_sensors({0, 1, 2});
    station.arrivals({2});
    station.serve();
    Session s;
    s.file("line.layout",
           "segment 50 100 400 100\nstation 0 100 100\nstation 1 200 100\nstation 2 350 100\n");
    s.file("plan.dat", "p,r,0,2\nk,");
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               "wait 20000\nkey Space\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port(), "--layout=line.layout"}), 0) << s.stderr_text();
    EXPECT_EQ(s.stderr_text(), "");
    EXPECT_EQ(arrivals(s), 1);
    EXPECT_TRUE(latches(s).empty());
}

// A layout whose station numbers skip one (0 and 2, no 1) asks the station only for the sensors of
// the stations it has; a run to the one it skips is held and said, as no sensor would stop it.
TEST(DccexSensor, ALayoutWithAGapNeedsNoSensorForItAndARunThereIsHeld) {
    struct Case {
        const char* plan;
        int status;  // the held run waits on for its arrival until the script ends
        int arrivals;
        const char* latch;
    };
    for (const Case& c :
         {Case{"p,r,0,2\nk,", 0, 1, nullptr}, Case{"p,r,0,1\nk,", 3, 0, "station 1 is not on the layout"}}) {
        SCOPED_TRACE(c.plan);
        DccexStation station;
        ASSERT_TRUE(station.ready());
        station.define_sensors({0, 2});
        station.arrivals({2});
        station.serve();
        Session s;
        s.file("gap.layout", "segment 50 100 400 100\nstation 0 100 100\nstation 2 350 100\n");
        s.file("plan.dat", c.plan);
        const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                                   "wait 20000\nkey Space\nwait 3000\n" + quit_from_menu();
        EXPECT_EQ(s.run(script, {station.port(), "--layout=gap.layout"}), c.status) << s.stderr_text();
        EXPECT_EQ(s.stderr_text().find("has no sensor"), std::string::npos) << s.stderr_text();
        EXPECT_EQ(arrivals(s), c.arrivals);
        const auto said = latches(s);
        if (c.latch) {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find(c.latch), std::string::npos) << said[0];
            const std::vector<std::string> sent = driving(station);
            EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& cmd) {
                return cmd.rfind("<t 3 60", 0) == 0;
            })) << joined(sent);
        } else {
            EXPECT_TRUE(said.empty()) << said[0];
        }
    }
}

// A timed step whose train runs toward a station: the program counts down, and does not look at
// the arrival bit, yet the station's sensor stops the locomotive as the layout's electronics
// would. On the real clock, so that the countdown takes its seconds while the sensor reports.
TEST(DccexSensor, StopsTheLocomotiveDuringATimedStepsCountdown) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    // The sensor reports just after the program's question to the station: the question's next
    // round is half a second away, and only the device's own look at the line finds it sooner.
    station.arrivals({5}, 5, true);
    std::atomic<long> stop_ns{0};
    std::atomic<bool> running{false};
    station.on_heard([&](const std::string& c, DccexStation::Clock::time_point at) {
        if (c == "<t 3 60 1>") running = true;
        if (c == "<t 3 0 1>" && running && stop_ns == 0) stop_ns = at.time_since_epoch().count();
    });
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,4,5\nk,");
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               "wait 9000\nkey Space\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port(), "--realtime"}), 0) << s.stderr_text();
    long stopped = -1, countdown_over = -1;
    for (const auto& line : s.trace()) {
        if (line.text.find("dccex sensor 5 occupied: stopped at station 5") != std::string::npos)
            stopped = line.time_ms;
        if (stopped >= 0 && countdown_over < 0 && line.event == "outport" && line.args.size() >= 2 &&
            line.args[1] == "0x0000")
            countdown_over = line.time_ms;
    }
    ASSERT_GE(stopped, 0) << joined(station.received());
    ASSERT_GE(countdown_over, 0);
    EXPECT_LT(stopped + 2000, countdown_over) << "the stop came within the countdown's first seconds";
    const long run = station.find("<t 3 60 1>");
    EXPECT_GE(station.find("<t 3 0 1>", run), 0) << joined(station.received());
    // Within a millisecond or two (50 ms is room for a busy machine); without its own look the
    // device finds the report only at the countdown's next pause or its own next question, tens
    // to hundreds of milliseconds later.
    const long reacted_ms = (stop_ns - station.arrival_told().time_since_epoch().count()) / 1000000;
    EXPECT_LT(reacted_ms, 50) << "the report waited for the program's next pause";
}

// The sleeps that ended in the program's threads so far: each wake-up of a wait.
long wakeups(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
    return total;
}

// A timed step while the locomotive runs toward a station: the countdown's waits block on the
// station's line (which brings the sensor's report) and on the next real moment, not on a
// millisecond's look at the line. Two seconds of the step: the 100 ms bound of a wait while the
// train may run, the link's question twice a second and its answer, the countdown's own
// moments; a look every millisecond would be two thousand.
TEST(DccexSensor, ATimedStepsCountdownSleepsWhileTheLocomotiveRuns) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,8,5\nk,");
    std::atomic<long> woke{-1};
    s.while_running([&](pid_t pid) {
        if (!station.wait_for([&] { return station.speed_byte(3) == 189; }, std::chrono::seconds(60))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long before = wakeups(pid);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        woke = wakeups(pid) - before;
    });
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               "wait 12000\nkey Space\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port(), "--realtime"}), 0) << s.stderr_text();
    ASSERT_GE(woke, 0) << "the locomotive never ran: " << joined(station.received());
    EXPECT_LT(woke, 200) << "wake-ups in two seconds of the countdown";
    std::printf("the countdown woke %ld times in 2 s\n", woke.load());
}

// A run that ends at station 3 and the next, to station 0: the all-stop between them names
// station 0, yet the arrival at 3 is no arrival at 0, and the locomotive runs there.
TEST(DccexSensor, AnArrivalCountsForItsOwnStationAlone) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.arrivals({3, 0});
    station.serve();
    Session s;
    s.file("a.dat", "p,r,0,3\nk,");
    s.file("b.dat", "l,p,0,0\nk,");
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("a") +
                               "wait 20000\nkey Space\nwait 3000\n" + menu_key("g") + wait_ms(3000) +
                               type_name("b") + "wait 20000\nkey Space\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port()}), 0) << s.stderr_text();
    const std::vector<std::string> expected = {"<t 3 0 0>", "<t 3 0 1>",  "<1>",      "<t 3 60 1>",
                                               "<t 3 0 1>", "<t 3 20 0>", "<t 3 0 0>"};
    EXPECT_EQ(driving(station), expected) << joined(driving(station));
    EXPECT_EQ(arrivals(s), 2);
}

TEST(DccexSensor, ThatBouncesStopsTheLocomotiveOnceAndTheRunGoesOn) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.arrivals({5, 2});
    station.fault(Fault::bounce, 1);
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\nl,p,0,2\nk,");
    const std::string script = leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") +
                               "wait 20000\nkey Space\nwait 3000\n" + quit_from_menu();
    EXPECT_EQ(s.run(script, {station.port()}), 0) << s.stderr_text();
    const std::vector<std::string> expected = {"<t 3 0 0>", "<t 3 0 1>",  "<1>",      "<t 3 60 1>",
                                               "<t 3 0 1>", "<t 3 20 0>", "<t 3 0 0>"};
    EXPECT_EQ(driving(station), expected) << joined(driving(station));
    EXPECT_EQ(arrivals(s), 2);
    EXPECT_TRUE(latches(s).empty());
}

TEST(DccexSensor, ThatTheStationLacksRefusesTheStartNamingHowToDefineIt) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.define_sensors({0, 1, 2, 3, 7});
    // Left running at step 60 forward by a program that died: the refused start stops it all the
    // same, and drives nothing.
    station.locomotive(3, 0x80 | 61);
    station.power(true);
    station.serve();
    Session s;
    EXPECT_NE(s.run(leave_title() + quit_from_menu(), {station.port(",sensors=0-5")}), 0);
    const std::string err = s.stderr_text();
    EXPECT_NE(err.find("has no sensor 4, 5 (for stations 4, 5)"), std::string::npos) << err;
    EXPECT_NE(err.find("<S 4 PIN 1> <S 5 PIN 1> <E>"), std::string::npos) << err;
    EXPECT_EQ(joined(driving(station)), "<t 3 0 0> <t 3 0 1> ");
    EXPECT_EQ(station.speed_byte(3), 0x80) << "stopped, forward";

    // Naming the sensors it has, the program starts.
    Session t;
    EXPECT_EQ(t.run(leave_title() + quit_from_menu(), {station.port(",sensors=0:1:2:3:7")}), 0)
        << t.stderr_text();
}

struct StrangerCase {
    const char* name;
    DccexStation::Speech speech;
    const char* heard;
};

void PrintTo(const StrangerCase& c, std::ostream* out) {
    *out << c.name;
}

class DccexStranger : public testing::TestWithParam<StrangerCase> {};

TEST_P(DccexStranger, IsRefusedNamingTheLineAndWhatToCheck) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.speech(GetParam().speech);
    station.serve();
    Session s;
    EXPECT_NE(s.run(leave_title() + quit_from_menu(), {station.port()}), 0);
    const std::string err = s.stderr_text();
    EXPECT_NE(err.find("no DCC-EX command station answered on " + station.where() + " within 5 s"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(GetParam().heard), std::string::npos) << err;
    EXPECT_NE(err.find("runs EX-CommandStation"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

INSTANTIATE_TEST_SUITE_P(
    NotDccEx, DccexStranger,
    testing::Values(StrangerCase{"Modem", DccexStation::Speech::modem, "it answered '"},
                    StrangerCase{"Mute", DccexStation::Speech::mute, "nothing came back"}),
    [](const testing::TestParamInfo<StrangerCase>& c) { return std::string(c.param.name); });

// A line another VELKOR holds (locked as the devices lock their lines; run by root, whom the line's
// exclusive mode does not bind) is refused before anything is said on it, saying why.
TEST(DccexLine, HeldByAnotherVelkorIsRefusedBeforeAnythingIsSaidOnIt) {
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.serve();
    const int held = ::open(station.where().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    Session s;
    EXPECT_EQ(s.run(leave_title() + quit_from_menu(), {station.port()}), 2);
    const std::string err = s.stderr_text();
    EXPECT_NE(err.find("cannot take dccex:" + station.where()), std::string::npos) << err;
    EXPECT_NE(err.find("another program holds the line (another VELKOR?): end it first"), std::string::npos)
        << err;
    EXPECT_TRUE(station.received().empty()) << joined(station.received());
    ::close(held);
}

// Every way out stops the locomotive: an ending signal through the run's own end (the stop
// command), a crash through its handler (the emergency stop, written with no allocation).
struct SignalCase {
    const char* name;
    int sig;
    const char* stop;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class DccexSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(DccexSignal, StopsTheRunningLocomotive) {
    const SignalCase& c = GetParam();
    DccexStation station;
    ASSERT_TRUE(station.ready());
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\nk,");
    s.while_running([&](pid_t pid) {
        // Once the locomotive runs, the signal.
        if (station.wait_for([&] { return station.speed_byte(3) == 189; }, std::chrono::seconds(60)))
            kill(pid, c.sig);
    });
    s.run(leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") + "wait 600000\n",
          {station.port()});
    EXPECT_TRUE(station.wait_for([&] { return station.find(c.stop, station.find("<t 3 60 1>")) >= 0; }))
        << joined(station.received());
    EXPECT_NE(station.speed_byte(3) & 0x7f, 189 & 0x7f);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, DccexSignal,
                         testing::Values(SignalCase{"Term", SIGTERM, "<t 3 0 1>"},
                                         SignalCase{"Segv", SIGSEGV, "<!>"}),
                         [](const testing::TestParamInfo<SignalCase>& c) {
                             return std::string(c.param.name);
                         });

// The program ends (a SIGTERM) while the locomotive runs: its last stop goes out and is waited
// for. When no confirmation comes, what is said at the end is what became of the emergency stop:
// sent on a line that still takes it, or not sent at all on one that closed meanwhile, with the
// person told to cut the track power.
struct LastStopCase {
    const char* name;
    Link link;
    DccexStation::StopAnswer answer;
    const char* said;  // on standard error at the end, "" for nothing
    bool estop_heard;
};

void PrintTo(const LastStopCase& c, std::ostream* out) {
    *out << c.name;
}

class DccexLastStop : public testing::TestWithParam<LastStopCase> {};

TEST_P(DccexLastStop, IsSaidAsItWent) {
    const LastStopCase& c = GetParam();
    DccexStation station(c.link);
    ASSERT_TRUE(station.ready());
    station.answer_stop(c.answer);
    station.serve();
    Session s;
    s.file("plan.dat", "p,r,0,5\nk,");
    s.while_running([&](pid_t pid) {
        if (station.wait_for([&] { return station.speed_byte(3) == 189; }, std::chrono::seconds(60)))
            kill(pid, SIGTERM);
    });
    s.run(leave_title() + menu_key("g") + wait_ms(3000) + type_name("plan") + "wait 600000\n",
          {station.port()});
    const long run = station.find("<t 3 60 1>");
    ASSERT_GE(run, 0) << joined(station.received());
    EXPECT_GE(station.find("<t 3 0 1>", run), 0) << joined(station.received());
    EXPECT_EQ(station.find("<!>", run) >= 0, c.estop_heard) << joined(station.received());
    const std::string err = s.stderr_text();
    const std::string prefix = "velkor: dccex:" + station.where() + ": the last stop was not confirmed";
    if (*c.said) {
        EXPECT_NE(err.find(prefix + c.said + "\n"), std::string::npos) << err;
    } else {
        EXPECT_EQ(err.find(prefix), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AtTheEnd, DccexLastStop,
    testing::Values(
        LastStopCase{"Confirmed", Link::pty, DccexStation::StopAnswer::confirm, "", false},
        LastStopCase{"Unanswered", Link::pty, DccexStation::StopAnswer::mute,
                     "; the emergency stop <!> was sent", true},
        LastStopCase{"LineClosed", Link::pty, DccexStation::StopAnswer::hang_up,
                     "; the line was closed: the emergency stop <!> could not be sent; cut the track power",
                     false},
        LastStopCase{"ConnectionClosed", Link::tcp, DccexStation::StopAnswer::hang_up,
                     "; the line was closed: the emergency stop <!> could not be sent; cut the track power",
                     false}),
    [](const testing::TestParamInfo<LastStopCase>& c) { return std::string(c.param.name); });

// The option's syntax as users type it.
struct OptionCase {
    const char* where;
    const char* error;  // "" when it is good
};

TEST(DccexOptions, AreReadAsTheManualSaysOrRefusedSayingWhy) {
    const OptionCase cases[] = {
        {"/dev/ttyACM0", ""},
        {"tcp:192.168.4.1", ""},
        {"tcp:station.local:2561,cab=1234", ""},
        {"tcp:[::1]:2560,fast=126,slow=1", ""},
        {"/dev/ttyACM0,sensors=3-7", ""},
        {"/dev/ttyACM0,sensors=12:7:30", ""},
        {"", "names no line"},
        {"tcp:", "names no host"},
        {"tcp:host:", "is no TCP port"},
        {"tcp:host:70000", "is no TCP port"},
        {"/dev/ttyACM0,cab=0", "1 to 10239"},
        {"/dev/ttyACM0,cab=10240", "1 to 10239"},
        {"/dev/ttyACM0,fast=127", "1 to 126"},
        {"/dev/ttyACM0,slow=0", "1 to 126"},
        {"/dev/ttyACM0,fast=20,slow=40", "is faster than fast=20"},
        {"/dev/ttyACM0,cab=3,cab=4", "given twice"},
        {"/dev/ttyACM0,speed=3", "unknown option 'speed=3'"},
        {"/dev/ttyACM0,sensors=7-3", "A not above B"},
        {"/dev/ttyACM0,sensors=0-15", "names 16 sensors; the layout has 15 stations"},
        {"/dev/ttyACM0,sensors=0-32767", "names 32768 sensors; the layout has 15 stations"},
        {"/dev/ttyACM0,sensors=1:x", "'x' is no sensor id"},
        {"/dev/ttyACM0,sensors=1:1", "sensor 1 is named twice"},
    };
    for (const OptionCase& c : cases) {
        pc::DccexOptions o;
        std::string why;
        const bool ok = pc::parse_dccex_options(c.where, 15, o, why);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.where << ": " << why;
        if (!ok) {
            EXPECT_NE(why.find(c.error), std::string::npos) << c.where << ": " << why;
        }
    }
    pc::DccexOptions o;
    std::string why;
    ASSERT_TRUE(pc::parse_dccex_options("tcp:[::1]:2561,cab=1234,fast=90,slow=10,sensors=12:7", 15, o, why));
    EXPECT_TRUE(o.tcp);
    EXPECT_EQ(o.host, "::1");
    EXPECT_EQ(o.port, 2561);
    EXPECT_EQ(o.cab, 1234);
    EXPECT_EQ(o.fast, 90);
    EXPECT_EQ(o.slow, 10);
    EXPECT_EQ(o.sensors, (std::vector<long>{12, 7}));
    ASSERT_TRUE(pc::parse_dccex_options("/dev/ttyACM0", 6, o, why));
    EXPECT_EQ(o.path, "/dev/ttyACM0");
    EXPECT_EQ(o.port, 2560);
    EXPECT_EQ(o.cab, 3);
    EXPECT_EQ(o.sensors, (std::vector<long>{0, 1, 2, 3, 4, 5})) << "one a station, by its number";
}

}  // namespace
