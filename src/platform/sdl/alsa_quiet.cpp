// Keeping ALSA's own error lines off standard error, through ALSA's error handler reached by the dynamic
// linker.
#include "platform/sdl/alsa_quiet.h"

#include <dlfcn.h>

namespace pc {

namespace {

// The shape of ALSA's error handler: where the error arose, its number and a printf format.
using ErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                              ...);

void say_nothing(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void quiet_alsa() {
    // SDL loads the same library by the same name later and gets this very copy, handler set.
    // It stays loaded for the life of the process.
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using SetHandler = int (*)(ErrorHandler);
    auto set_handler = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler != nullptr) set_handler(&say_nothing);
}

}  // namespace pc
