// The watch on the X server: Xlib's handlers for a lost connection, reached through the dynamic
// linker so that the program neither links libX11 itself nor needs the handler that libX11 1.7
// brought.
#include "platform/x11_watchdog.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdio>

namespace pc {

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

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

}  // namespace
#endif

void watch_x11_display([[maybe_unused]] SDL_Window* window, [[maybe_unused]] bool* lost) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    using ExitHandler = void (*)(::Display*, void*);
    using SetExitHandler = void (*)(::Display*, ExitHandler, void*);
    using IoHandler = int (*)(::Display*);
    using SetIoHandler = IoHandler (*)(IoHandler);
    auto set_exit_handler = reinterpret_cast<SetExitHandler>(x11_symbol("XSetIOErrorExitHandler"));
    auto set_io_handler = reinterpret_cast<SetIoHandler>(x11_symbol("XSetIOErrorHandler"));
    if (set_exit_handler == nullptr || set_io_handler == nullptr) return;
    // Xlib's own handler ends the process itself; this one says what happened and returns, and
    // Xlib then calls the exit handler, which only takes note.
    set_io_handler([](::Display*) {
        std::fputs("velkor: the connection to the display was lost; stopping the train\n", stderr);
        return 0;
    });
    set_exit_handler(
        info.info.x11.display, [](::Display*, void* flag) { *static_cast<bool*>(flag) = true; }, lost);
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

}  // namespace pc
