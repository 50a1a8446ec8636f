// The ways out that come from outside the program: the signals.
//
// Every signal whose default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1 ...) only notes itself, unless it was ignored at start; the machine's next wait or file
// read ends the run with 128 + the signal, the train stopped. SIGPIPE is ignored: a trace or
// message written to a pipe whose reader has gone fails instead. A crash signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT ...) sends the all-stop through the device set with set_crash_device,
// and then ends the process as it would have. A suspend (SIGTSTP, SIGTTIN, SIGTTOU) sends the
// all-stop through that device at once; the machine's next wait latches the port and then stops the
// process (see Computer::check_alive). A SIGCONT is noted for the machine, which looks at how long it
// stood still.
#pragma once

namespace pc {

class PortDevice;

void install_signal_handlers();
// The device whose hardware a crash stops (null: none); it must outlive the setting.
void set_crash_device(PortDevice* device);
// The all-stop straight to that device's hardware, as a crash does (async-signal-safe).
void stop_device_from_signal() noexcept;
// The signal noted so far, or 0.
int pending_signal();
// The suspend signal (SIGTSTP, SIGTTIN, SIGTTOU) noted since the last call, or 0; its handler has
// put the all-stop on the crash device's hardware already.
int take_suspend_signal();
// Whether a SIGCONT came since the last call.
bool take_continued();
// Stops the process as `sig` (a suspend signal) does by default; returns once it is continued.
void suspend_process(int sig);

}  // namespace pc
