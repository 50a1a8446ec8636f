// The guard of the program's end: once a stop is asked for (a signal, the window closed, the run
// over), the process is gone within END_BOUND_MS, whatever the display or the sound card does.
//
// The program's thread does the end itself (the all-stop, the files, the trace, the window's
// teardown) and is normally done in a millisecond or two. The guard, a thread of its own that sleeps
// until a stop is asked for, is there for the case where that thread is held up by something
// outside: an X server that no longer answers but keeps its connection open, a sound server that
// does not let go, a serial bridge slow to answer the command the thread waits on. After CUT_MS it cuts the
// display's connections, which ends any wait on them at once, so that the program's thread goes on with its
// end; after END_BOUND_MS it ends the process itself: the all-stop straight to the port device (unless the
// program's thread has decided the end, which comes after its own all-stop) and the exit status of the stop.
// Once the program's thread has put the all-stop on the port itself and is closing the files, the guard
// lets it finish them, however long the disk takes: a timetable written in place is being given its old
// bytes back, and ending the process in the middle would leave it cut.
#pragma once

namespace pc {

inline constexpr int CUT_MS = 40;
inline constexpr int END_BOUND_MS = 90;

// Starts the guard's thread, with every signal blocked in it (they go to the program's thread and
// end its waits). Once per process, before the window opens (headless too).
void start_end_guard();

// A stop is asked for, to end with `status` (128 + the signal, 0 for the window closed) unless the
// run decides another: from now on the process ends within the bound. Only the first request
// counts. Async-signal-safe.
void end_requested(int status) noexcept;

// The run is over and `status` is the one the process ends with (the trace says it): the all-stop
// is on the port and the files are closed. A request at the same time is one too. It may be said
// again when closing the trace changes the status.
void end_decided(int status) noexcept;
// The program's thread has put the all-stop on the port and now closes the files: the guard, at its
// bound, waits for the end to be decided instead of ending the process there.
void end_closing_files() noexcept;
// Whether the end is decided, and with which status (-1: not yet).
int decided_status() noexcept;

// The program's thread got to the end of main(): the guard stands down (what the C library does
// at exit, the sanitizers' reports included, is not cut short).
void end_completed() noexcept;

// A connection to the display: cut (shut down for reading and writing) once the guard's CUT_MS
// have passed. Up to four.
void guard_connection(int descriptor) noexcept;

// Ends the process at once with `status`: what was written to the standard streams flushed, no
// teardown of anything else. For a way out that must not go back to where it was called from (the
// display gone under a call of Xlib's).
[[noreturn]] void end_process_now(int status);

}  // namespace pc
