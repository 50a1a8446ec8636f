// SIGINT, SIGTERM and SIGHUP end the run through the machine's next wait, which stops the train;
// SIGPIPE is ignored.
#include <signal.h>

#include "platform/machine.h"

namespace pc {

namespace {

volatile sig_atomic_t g_signal = 0;

extern "C" void note_signal(int sig) {
    if (g_signal == 0) g_signal = sig;
}

}  // namespace

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a sleep ends at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A trace read through a pipe by someone watching their wiring: when the reader goes away, a
    // write must fail (and the program go on, or end through its own ways out, stopping the train),
    // not kill the program where it stands with the train running.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int pending_signal() {
    return g_signal;
}

}  // namespace pc
