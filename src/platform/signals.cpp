// SIGINT, SIGTERM and SIGHUP end the run through the machine's next wait, which stops the train.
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
}

int pending_signal() {
    return g_signal;
}

}  // namespace pc
