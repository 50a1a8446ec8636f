// The ways a run ends: the program's return, a signal, the window closed or the display lost, the
// script used up, an exception; and the looks at every wait for a suspend or a stall. Whichever
// way, the train is stopped, the files closed and the trace completed.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/core/computer.h"
#include "platform/ending/end_guard.h"
#include "platform/ending/signals.h"
#include "platform/lpt.h"

namespace pc {

bool Computer::stop_pending() const {
    return pending_signal() != 0 || close_requested_ || end_requested_.has_value();
}

namespace {

std::string suspend_reason(int sig) {
    switch (sig) {
        case SIGTSTP:
            return "the program was suspended (Ctrl+Z, SIGTSTP)";
        case SIGTTIN:
            return "the program was suspended (SIGTTIN: the terminal was read in the background)";
        case SIGTTOU:
            return "the program was suspended (SIGTTOU: the terminal was written in the background)";
        default:
            return "the program was suspended (signal " + std::to_string(sig) + ")";
    }
}

}  // namespace

void Computer::check_alive(std::uint64_t lost_ns) {
    // A run that is ending anyway (a signal, the window closed; systemd sends SIGCONT after its
    // SIGTERM) ends with the all-stop: nothing to hold, nothing to stop for.
    if (stop_pending()) return;
    if (const int sig = take_suspend_signal()) {
        // The handler has put the all-stop on the hardware; now the port holds it, it is said
        // everywhere (the window shows it while the process stands still), and the process stops.
        backend_->speaker(0);
        latch(suspend_reason(sig));
        emit(events::Said{"suspend " + std::to_string(sig)});
        trace_->flush();
        scheduler_.show_now();
        suspend_process(sig);
        // Its own continuation is no news; the time it stood still is none either.
        take_continued();
        scheduler_.restart_stall_clock();
        emit(events::Said{"continued"});
        return;
    }
    // Stopped from outside (SIGSTOP) and continued: the stand-still counts as one as soon as the
    // program goes on, before it does anything else; a short one (within the bridge's watchdog
    // time) is none.
    // The stop may have come in a wait (it ended late) or between two (the program was at work:
    // the world went unserviced meanwhile).
    const bool continued = take_continued();
    if (continued) lost_ns = std::max({lost_ns, scheduler_.lost_now(), scheduler_.unserviced_ns()});
    // As the bridge's watchdog: only a train that was bidden to run can have run unwatched.
    if (lost_ns > 0 && port_.bids_run()) {
        char text[96];
        std::snprintf(text, sizeof text,
                      continued ? "the program was stopped for %.1f s and continued (SIGCONT)"
                                : "the program did not run for %.1f s",
                      static_cast<double>(lost_ns) / 1e9);
        latch(text);
        scheduler_.restart_stall_clock();
    }
}

void Computer::check_stop() {
    check_alive();
    if (int sig = pending_signal()) stop_run("signal " + std::to_string(sig), 128 + sig);
    if (close_requested_) stop_run("window-close", 0);
    if (end_requested_) stop_run(end_requested_->first, end_requested_->second);
}

void Computer::close_requested() {
    close_requested_ = true;
    end_requested(0);
}

void Computer::display_lost() {
    // A signal that came with the display's loss (a session ending) is what ends the run.
    const int sig = pending_signal();
    end_process_now(sig != 0 ? end_run("signal " + std::to_string(sig), 128 + sig)
                             : end_run("window-close", 0));
}

// ---------------------------------------------------------------------------------------------
// Ending a run

int Computer::run(int (*program)()) {
    try {
        return finish(program());
    } catch (const Shutdown& shutdown) {
        return shutdown.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkor: internal error: %s\n", e.what());
        emergency(e.what());
    } catch (...) {
        // Whatever was thrown, the train is stopped before the program ends.
        std::fprintf(stderr, "velkor: internal error: an exception of unknown type\n");
        emergency("of unknown type");
    }
    return 1;
}

void Computer::make_safe() {
    // The train must not be left running: the all-stop, unless it is already what the port holds.
    if (port_.holds_all_stop()) return;
    emit(events::PortWrite{lpt::DATA, lpt::ALL_STOP, false, port_.broken() ? port_.wire() : lpt::ALL_STOP});
    running_ = false;
    port_.all_stop(now_us());
}

void Computer::stop_run(const std::string& why, int status) {
    throw Shutdown{end_run(why, status)};
}

int Computer::end_run(const std::string& why, int status) {
    backend_->speaker(0);
    emit(events::Said{why});
    make_safe();
    // The train is stopped: the files are finished now, on whatever disk, before the end.
    end_closing_files();
    files_.close_all();
    return final_status(status);
}

int Computer::finish(int status) {
    backend_->speaker(0);
    end_closing_files();
    files_.close_all();
    return final_status(status);
}

int Computer::final_status(int status) {
    const bool lost = output_lost_ || files_.lost();
    const int shown = status == 0 && lost ? 2 : status;
    emit(events::Exit{shown});
    end_decided(shown);
    // A trace that could not be written whole is lost output too; the line above is then lost
    // with it.
    const bool traced = trace_->close();
    finished_ = true;
    const int ends = status == 0 && !traced ? 2 : shown;
    if (ends != shown) end_decided(ends);
    return ends;
}

void Computer::emergency(const char* what) {
    backend_->speaker(0);
    emit(events::Said{std::string("error ") + what});
    make_safe();
    end_closing_files();
    files_.close_all();
    final_status(1);
}

}  // namespace pc
