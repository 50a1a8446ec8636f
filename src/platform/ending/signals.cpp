// Every signal whose default action would end the process ends the run instead, through the
// machine's next wait (or file read), which stops the train: the signals that only ask the program
// to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT, the timers' and the user's signals, the limits' SIGXCPU
// and SIGXFSZ, the real-time signals) are noted, and the run ends with 128 + the signal. SIGPIPE is
// ignored. A signal that was ignored when the program started stays ignored, as nohup and a
// shell's background jobs expect.
//
// A suspend (SIGTSTP: Ctrl+Z, SIGTTIN, SIGTTOU) would stop the process where it stands, with the
// train running and nobody watching: its handler puts the all-stop on the port device's hardware at
// once and notes it; the machine's next wait (or file read) latches the port, says why, and only
// then stops the process as the signal would have. A SIGCONT is noted too: a program that was
// stopped from outside (SIGSTOP) does not carry on as if nothing had happened.
//
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) leaves nothing that can be
// trusted but the kernel: its handler writes the all-stop through the port device's own descriptor
// with async-signal-safe calls only, says so on standard error, and lets the signal end the
// process as it would have.
#include "platform/ending/signals.h"

#include <signal.h>
#include <unistd.h>

#include "platform/ending/end_guard.h"
#include "platform/host/host_clock.h"
#include "platform/parts/port_device.h"

namespace pc {

namespace {

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_suspend = 0;    // a suspend signal not yet taken by the machine
volatile sig_atomic_t g_continued = 0;  // a SIGCONT not yet taken
PortDevice* volatile g_crash_device = nullptr;

const int SUSPENDS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The crash handler runs on a stack of its own, so that a stack overflow can still stop the train.
alignas(16) char g_crash_stack[64 * 1024];

const int CRASHES[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

const int ENDING[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

extern "C" void note_signal(int sig) {
    if (g_signal != 0) return;
    g_signal = sig;
    // The program's thread sees it at once, whatever it was sleeping until; and from now on the
    // process is gone within the guard's bound, whatever holds the run up.
    wake_waits();
    end_requested(128 + sig);
}

extern "C" void note_suspend(int sig) {
    // The train stops now, whatever the program's thread is in the middle of; the thread takes it
    // from there at once.
    if (PortDevice* device = g_crash_device) device->stop_from_signal();
    if (g_suspend == 0) g_suspend = sig;
    wake_waits();
}

extern "C" void note_continued(int) {
    g_continued = 1;
    wake_waits();
}

// Writes "velkor: signal N: ..." with write(2) alone.
void say_crash(int sig) {
    char line[96];
    int n = 0;
    for (const char* p = "velkor: signal "; *p; ++p) line[n++] = *p;
    char digits[4];
    int d = 0;
    for (int v = sig; v > 0 && d < 3; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
    while (d > 0) line[n++] = digits[--d];
    for (const char* p = ": the program crashed; the all-stop was sent to the port\n"; *p; ++p)
        line[n++] = *p;
    [[maybe_unused]] const ssize_t written = ::write(2, line, static_cast<std::size_t>(n));
}

extern "C" void on_crash(int sig) {
    if (PortDevice* device = g_crash_device) device->stop_from_signal();
    say_crash(sig);
    // The handler was reset to the default when it was entered: the signal now ends the process.
    raise(sig);
}

bool ignored_at_start(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void take(int sig, void (*handler)(int), int flags) {
    if (ignored_at_start(sig)) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

}  // namespace

void install_signal_handlers() {
    prepare_wake();
    // No restart: a sleep ends at once, and the wait that follows it ends the run.
    for (int sig : ENDING) take(sig, note_signal, 0);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take(sig, note_signal, 0);

    stack_t stack{};
    stack.ss_sp = g_crash_stack;
    stack.ss_size = sizeof g_crash_stack;
    sigaltstack(&stack, nullptr);
    for (int sig : CRASHES) take(sig, on_crash, SA_RESETHAND | SA_NODEFER | SA_ONSTACK);

    // The program goes on after these: what they interrupt starts again (a write of the trace),
    // while a wait ends at once all the same, and the machine looks at them there.
    for (int sig : SUSPENDS) take(sig, note_suspend, SA_RESTART);
    take(SIGCONT, note_continued, SA_RESTART);

    // A trace read through a pipe by someone watching their wiring: when the reader goes away, a
    // write must fail (and the program go on, or end through its own ways out, stopping the train),
    // not kill the program where it stands with the train running.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void set_crash_device(PortDevice* device) {
    g_crash_device = device;
}

void stop_device_from_signal() noexcept {
    if (PortDevice* device = g_crash_device) device->stop_from_signal();
}

int pending_signal() {
    return g_signal;
}

int take_suspend_signal() {
    const int sig = g_suspend;
    if (sig != 0) g_suspend = 0;
    return sig;
}

bool take_continued() {
    const bool continued = g_continued != 0;
    g_continued = 0;
    return continued;
}

void suspend_process(int sig) {
    // As the signal would have done: its default action, with the signal let through.
    struct sigaction stop {};
    struct sigaction before {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(sig, &stop, &before);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    // Continued (or, in an orphaned process group, never stopped): the handler is back.
    sigaction(sig, &before, nullptr);
}

}  // namespace pc
