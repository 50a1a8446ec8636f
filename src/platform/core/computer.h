// The PC behind the pc:: routines: its parts and the ways a run ends.
//
// Its parts, each in the files named after it: the Scheduler (the clock and every wait), the two
// screens (screen.h), the Console, the Keyboard's type-ahead, the FileTable, the PrinterPort on its
// port device (port_device.h), the Trace, and the Backend that shows it all (an SDL window, or
// nothing in a headless session). The computer joins them: a key the script or the window brings
// goes to the keyboard, a port access to the port, a wait to the scheduler, and what reaches the
// outside world to the event stream (events.h: the trace and the watches); and whatever way the
// run ends (the program's return, a signal, the window closed, the script used up, an exception),
// the train is stopped, the files closed and the trace completed.
//
// It is given every part it runs on; machine/machine.h puts them together (a Machine is a
// Computer), and every pc:: routine works on the installed computer. With none installed, a pc::
// routine throws NoMachine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/program_screens.h"
#include "platform/core/watch.h"
#include "platform/parts/console.h"
#include "platform/parts/files.h"
#include "platform/parts/keyboard.h"
#include "platform/parts/port_device.h"
#include "platform/parts/printer_port.h"
#include "platform/parts/scheduler.h"
#include "platform/parts/screen.h"
#include "platform/parts/script.h"
#include "platform/parts/trace.h"

namespace pc {

// Thrown out of a pc:: routine to end the run (window closed, signal, script used up). By the
// time it is thrown the port is safe, the files are closed and the trace is complete; main()
// returns `status`.
struct Shutdown {
    int status;
};

// Thrown by a pc:: routine called while no machine is installed (a test without its
// HeadlessMachine).
struct NoMachine : std::logic_error {
    NoMachine()
        : std::logic_error(
              "a pc:: routine was called with no machine installed: make a pc::HeadlessMachine") {}
};

struct MachineConfig {
    // When the script is used up and the program waits for a key, the run ends (headless). With a
    // window the person at it carries on.
    bool end_at_script_end = true;
    Script script;
    std::unique_ptr<PortDevice> device;  // null: a ScriptDevice (given by the Machine)
    std::unique_ptr<Backend> backend;    // null: a HeadlessBackend on the virtual clock (ditto)
    std::string trace_path;              // empty: no trace file (opened by start())
    // The trace already opened (main opens it before the window, so that a trace that cannot be
    // written is refused before anything is shown); null: one of the computer's own.
    std::unique_ptr<Trace> trace;
    bool keep_trace = false;      // keep the trace lines in memory for trace()
    std::vector<Watch*> watches;  // told what happens, in this order (not owned)
    SidePanel* panel = nullptr;   // shown beside the picture, whose changes it presents too
    // The program's screens and keys (given by main), whose words the latch's banner says how to
    // go on in; null: the banner says only why the train stopped (not owned).
    const ProgramScreens* program = nullptr;
    // Host paths for names the program opens: the dry run gives its timetable a name that the
    // file-name prompt takes, whatever its real path.
    std::map<std::string, std::string> host_names;
    // Nobody sees the screen (the dry run): nothing is drawn, and a file moved back to its start
    // reads as ended until it is moved elsewhere. That is the progress panel's reading of the
    // timetable from its start at every step, which a run of n steps would otherwise pay with n²
    // reads; the run's own reads go on from where the panel puts the file back.
    bool unseen = false;
};

class Computer : public InputSink, private Scheduler::World {
public:
    // `config` holds a device and a backend (machine/machine.h gives the defaults).
    explicit Computer(MachineConfig config);
    ~Computer() override;
    Computer(const Computer&) = delete;
    Computer& operator=(const Computer&) = delete;

    // False with `error` set when the trace file cannot be written.
    bool start(std::string& error);
    // Once the run is over: the window's teardown, now, while the guard of the end watches it.
    void close_backend() { backend_.reset(); }

    // --- what tests and main() look at
    Graphics& graphics() { return graphics_; }
    TextScreen& text() { return text_; }
    bool graphics_mode() const { return graphics_mode_; }
    PortDevice& device() { return port_.device(); }
    std::vector<std::string> trace_lines() const { return trace_->lines(); }
    // The trace's read still being counted, as its line reads now ("" when none).
    std::string pending_trace_line() const { return trace_->pending(); }
    std::uint64_t now_us() const { return scheduler_.now_us(); }
    Display display() const;

    // Runs the program and returns the status the process ends with, whichever way it ends: its
    // own return (the files closed, "exit N" traced), a Shutdown, or an exception that escaped it
    // (reported, the train stopped, status 1).
    int run(int (*program)());
    // The program returned normally with `status`: trace "exit N", close files, flush. Returns
    // the status to end with: 2 in place of 0 when something the run wrote was lost (a file, the
    // trace, a shot or a dump); the same turns a Shutdown's 0 into 2.
    int finish(int status);
    // Something unexpected escaped the program: stop the train, close files, trace and flush.
    void emergency(const char* what);

    // --- InputSink (the backend)
    void key(int code, bool repeat) override;
    void emergency_stop(const std::string& what) override;
    void close_requested() override;
    [[noreturn]] void display_lost() override;

    // Keys that no person typed (the exhibition that starts a run): they go into the type-ahead
    // whole, as the key script's do, but a run they start does not lift a latch.
    void type_ahead(int code);
    // pc::stop_keys(): the program's keys that stop the train on its current screen (keyboard.h);
    // while one waits to be taken, the port holds the train stopped (printer_port.h, the hold).
    void set_stop_keys(const int* codes, int count);
    // Ends the run at the program's next wait, as a signal would, with `why` traced and `status`.
    void request_end(const std::string& why, int status);
    // Something written for a watch's reader (the exhibition's journal) was lost and said so: the
    // run ends with 2 in place of 0, as for a lost file.
    void output_lost() { output_lost_ = true; }

    // --- graphics modes
    void initgraph(int* graphdriver, int* graphmode);
    void setgraphmode(int mode);
    void restorecrtmode();
    void closegraph();
    // The program is doing something besides polling (see Scheduler::busy).
    void busy() { scheduler_.busy(); }
    // The program is at work without waiting (a character of a file read): the world is served
    // meanwhile (see Scheduler::keep_up).
    void keep_up() { scheduler_.keep_up(); }

    // The watches are told of a text the program put on its screen.
    void text_shown(const char* text, bool erased);

    // --- console and keyboard
    Console& console() { return console_; }
    int read_word(char* dst, int width);  // scanf("%Ns"), on the keys as getch takes them
    int getch();
    int kbhit();

    // --- time, speaker, port
    void delay(unsigned ms);
    void sound(unsigned frequency);
    void nosound();
    void outport(int port, int value);
    int inport(int port);
    // THE LATCH (printer_port.h): the train stopped at once for `reason`, held stopped until the
    // person acts; said once (standard error, the trace's "latch <reason>", the screen's banner,
    // the watches). False when the port was latched already.
    bool latch(const std::string& reason);
    bool latched() const { return port_.latched(); }
    // pc::person_acts(): the person's act lifts the latch ("unlatch" in the trace) and arms the
    // device.
    void person_acts();
    // The banner's lines for a latch with `reason`: why the train stopped (its first `heading`
    // lines) and how to go on (`after`, the program's words).
    static std::vector<std::string> latch_banner(const std::string& reason,
                                                 const std::vector<std::string>& after, std::size_t& heading);
    // The banner's lines once the port device failed (`what`, as the window's title says it): that
    // the train gets nothing (its first `heading` lines) and what to do.
    static std::vector<std::string> failure_banner(const std::string& what, std::size_t& heading);

    // --- files
    FileTable& files() { return files_; }
    FILE* fopen(const char* name, const char* mode);  // traced
    int list_timetable_files();                       // on the console
    // The watches are told of a formatted read (pc::fscanf) and of a move of a stream's position.
    void field_read(const FieldRead& read);
    // A stream's position, and a move of it (fseek, rewind), told to the watches.
    long tell(FILE* file);
    int seek(FILE* file, long offset, int origin);
    // The file reads as ended: unseen, it was moved back to its start (see MachineConfig::unseen).
    bool reads_nothing(const FILE* file) const { return files_.reads_nothing(file); }

    // Called by every wait and file read: ends the run (throws Shutdown) after a signal or a
    // window close.
    void check_stop() override;
    // A suspend signal or a SIGCONT since the last look, or a stall of `lost_ns` (more than the
    // serial bridge's watchdog): the port latches, saying why. A suspend stops the process then,
    // with the train stopped, the latch said and the trace written out; it goes on from here once
    // continued.
    void check_alive(std::uint64_t lost_ns = 0) override;
    // A signal or a window close is waiting to end the run.
    bool stop_pending() const;

private:
    [[noreturn]] void stop_run(const std::string& why, int status);
    // The run ends now: the speaker off, `why` traced, the all-stop, the files closed, "exit N";
    // returns the status to end with.
    int end_run(const std::string& why, int status);
    // Traces "exit N", closes the trace and gives the status to end with (see finish).
    int final_status(int status);
    void make_safe();
    // A shot or a dump of the key script's `event`, `ok` when it was saved; otherwise the output
    // counts as lost and standard error names the file and why.
    void saved(bool ok, const char* what, const ScriptEvent& event, const std::string& error);

    // --- Scheduler::World
    void fire(const ScriptEvent& event) override;
    std::optional<std::uint64_t> device_next_change(std::uint64_t now_us, bool& by_itself) override;
    std::optional<std::uint64_t> device_next_service(std::uint64_t now_us) const override;
    void service_device(std::uint64_t now_us) override;
    bool stalled(std::uint64_t now_us) override;
    [[noreturn]] void script_end() override { stop_run("script-end", 3); }
    bool window() const override { return backend_->window(); }
    bool take_events() override;
    std::uint64_t picture_generation() const override;
    void present() override;
    void update_status(std::uint64_t now_us) override;
    std::optional<std::uint64_t> next_look_us(std::uint64_t now_us) override;
    std::uint64_t monotonic_ns() const override;
    std::uint64_t awake_ns() const override;
    bool wait_until(std::uint64_t monotonic_ns, bool watch_device) override;
    bool device_wakes_waits() const override;
    bool train_may_run() const override { return port_.bids_run(); }

    int take_key();
    // A code went into the type-ahead: a stop key that must wait there puts the hold on.
    void typed_in();
    // A stop key waits that the program will not take at once: the all-stop on the port now.
    void hold_for_stop(int code);
    void latch_said(const std::string& reason);
    // The event, stamped now, to the scheduler, the trace and the watches (and what the device
    // reported before it); deliver() hands on one already stamped.
    void emit(EventKind what);
    void deliver(const Event& event);
    // An event the trace has no line for (is_traced), stamped now, to the watches alone.
    void tell(EventKind what);
    // The layout's own events up to now (the simulated train at a station), at their moments.
    void trace_layout(std::uint64_t now_us);
    void set_shown(bool graphics);

    MachineConfig config_;
    PrinterPort port_;
    std::unique_ptr<Backend> backend_;
    Graphics graphics_;
    TextScreen text_;
    bool graphics_mode_ = false;
    std::uint64_t mode_generation_ = 0;
    std::uint64_t latch_generation_ = 0;
    std::vector<std::string> banner_;
    std::size_t banner_heading_ = 0;
    // Once the device failed, its banner stands over the latch's: the latch no longer holds anything.
    std::vector<std::string> failure_banner_;
    std::size_t failure_heading_ = 0;
    Console console_{graphics_, text_, graphics_mode_};
    Keyboard keyboard_;
    FileTable files_;
    Scheduler scheduler_;
    std::string last_status_;
    std::uint64_t last_status_look_us_ = 0;
    bool running_ = false;  // the last command written has the run bit: the train may move

    std::unique_ptr<Trace> trace_;
    bool close_requested_ = false;
    std::optional<std::pair<std::string, int>> end_requested_;
    bool person_key_since_latch_ = false;  // a person's key typed since the last latch was taken
    std::uint64_t latch_serial_ = 0;       // the first key serial typed after the last latch
    bool awaiting_key_ = false;            // the program is blocked in getch: it takes a key at once
    std::uint64_t keys_in_ = 0;            // the window's key codes delivered so far
    bool finished_ = false;
    bool output_lost_ = false;  // a shot or a dump could not be written whole
};

// The computer that the pc:: routines work on; throws NoMachine when none is installed.
Computer& current_computer();
// Installs `computer` (null: none) and returns the one installed before.
Computer* install_computer(Computer* computer);

}  // namespace pc
