// The watch on the X server: Xlib's handler for a lost connection, reached through the dynamic
// linker so that the program does not link libX11 itself, and the process's connections to the
// server, found by where their sockets lead.
#include "platform/sdl/x11_watchdog.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ending/end_guard.h"
#include "platform/ending/signals.h"

namespace pc {

namespace {

void (*g_lost)(void*) = nullptr;
void* g_lost_data = nullptr;
std::atomic<bool> g_said{false};

#if defined(SDL_VIDEO_DRIVER_X11)
void* x11_symbol(const char* name) {
    if (void* symbol = dlsym(RTLD_DEFAULT, name)) return symbol;
    // SDL may have loaded libX11 for itself only.
    void* symbol = nullptr;
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD)) {
        symbol = dlsym(x11, name);
        dlclose(x11);  // still loaded: SDL holds it
    }
    return symbol;
}

// Xlib calls this for a connection found broken, on the thread that made the call (the program's:
// no other thread of the process talks to the display), and ends the process itself if it returns.
int on_lost_connection(::Display*) {
    const int decided = decided_status();
    if (decided >= 0) end_process_now(decided);
    // A signal that came with the loss (a session ending) is the end's cause, and says nothing.
    if (pending_signal() == 0 && !g_said.exchange(true))
        std::fputs("velkor: the connection to the display was lost; stopping the train\n", stderr);
    if (g_lost != nullptr) g_lost(g_lost_data);
    end_process_now(1);  // the window was still opening: the program has not run
}

// Xlib calls this for a request the server refused: the window destroyed by another program, say.
// Its own handler would end the process on the spot, the train still running; the run ends as for a
// lost connection instead.
int on_refused_request(::Display*, ::XErrorEvent* refused) {
    const int decided = decided_status();
    if (decided >= 0) end_process_now(decided);
    if (pending_signal() == 0 && !g_said.exchange(true))
        std::fprintf(stderr,
                     "velkor: the X server refused a request for the window (X error %d, request %d); "
                     "stopping the train\n",
                     refused->error_code, refused->request_code);
    if (g_lost != nullptr) g_lost(g_lost_data);
    end_process_now(1);
}
#endif

}  // namespace

void watch_x11_displays([[maybe_unused]] void (*lost)(void*), [[maybe_unused]] void* data) {
    g_lost = lost;
    g_lost_data = data;
#if defined(SDL_VIDEO_DRIVER_X11)
    using IoHandler = int (*)(::Display*);
    using SetIoHandler = IoHandler (*)(IoHandler);
    if (auto set_io_handler = reinterpret_cast<SetIoHandler>(x11_symbol("XSetIOErrorHandler")))
        set_io_handler(on_lost_connection);
    using ErrorHandler = int (*)(::Display*, ::XErrorEvent*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
    if (auto set_error_handler = reinterpret_cast<SetErrorHandler>(x11_symbol("XSetErrorHandler")))
        set_error_handler(on_refused_request);
#endif
}

int x11_connection([[maybe_unused]] SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return -1;
    using ConnectionNumber = int (*)(::Display*);
    auto connection = reinterpret_cast<ConnectionNumber>(x11_symbol("XConnectionNumber"));
    return connection != nullptr ? connection(info.info.x11.display) : -1;
#else
    return -1;
#endif
}

void x11_black_background([[maybe_unused]] SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    using DefaultScreen = int (*)(::Display*);
    using BlackPixel = unsigned long (*)(::Display*, int);
    using SetBackground = int (*)(::Display*, ::Window, unsigned long);
    auto screen = reinterpret_cast<DefaultScreen>(x11_symbol("XDefaultScreen"));
    auto black = reinterpret_cast<BlackPixel>(x11_symbol("XBlackPixel"));
    auto set_background = reinterpret_cast<SetBackground>(x11_symbol("XSetWindowBackground"));
    if (screen == nullptr || black == nullptr || set_background == nullptr) return;
    ::Display* display = info.info.x11.display;
    set_background(display, info.info.x11.window, black(display, screen(display)));
#endif
}

int connections_like(int connection, int* found, int room) {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    if (room <= 0 || getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return 0;
    int count = 0;
    found[count++] = connection;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return count;
    while (dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == connection || fd == dirfd(fds)) continue;
        sockaddr_storage other{};
        socklen_t other_length = sizeof other;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&other), &other_length) != 0)
            continue;
        if (other_length == peer_length && std::memcmp(&other, &peer, peer_length) == 0 && count < room)
            found[count++] = static_cast<int>(fd);
    }
    closedir(fds);
    return count;
}

}  // namespace pc
