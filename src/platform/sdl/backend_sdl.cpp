// The SDL window as the machine's backend: it opens the window (the video driver, the hints), pumps
// its events into DOS keys, closes and clicks, waits on the display's connection (and the serial
// line) between them, and sets the title. The picture's way into the window is sdl_picture, the
// keys' codes sdl_keys and the speaker sdl_speaker.
//
// Everything here runs on the program's one thread; the speaker has threads of its own.
#include <SDL.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/backend.h"
#include "platform/dos_keys.h"
#include "platform/ending/end_guard.h"
#include "platform/picture/shots.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_picture.h"
#include "platform/sdl/sdl_speaker.h"
#include "platform/sdl/x11_compose_cache.h"
#include "platform/sdl/x11_watchdog.h"

namespace pc {
namespace {

class SdlBackend final : public Backend {
public:
    // The teardown, once the run is over (the all-stop on the port, the trace complete); the guard
    // of the end bounds it. Should the display go away meanwhile, Xlib's handler ends the process
    // with the run's status.
    ~SdlBackend() override {
        speaker_.stop();
        picture_.release();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    bool open(const SdlOptions& options, std::string& error) {
        // The machine handles SIGINT and SIGTERM itself (it stops the train and exits with the
        // signal's status); SDL must not turn them into a window close, whose status is 0.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        picture_.choose_path();
        if (SDL_Init(SDL_INIT_EVENTS) != 0) {
            error = cannot_open(SDL_GetError());
            return false;
        }
        if (!init_video(error)) return false;
        // The X server can go away under a running program: the first call that finds it gone
        // ends the run from there, the train stopped.
        watch_x11_displays(&SdlBackend::lost, this);
        picture_.set_panel(options.panel);
        // Unless told, the largest whole scale that fits where the window opens: the usable area
        // of the first display (the screen less the desktop's panels).
        int scale = options.scale;
        if (scale <= 0) {
            SDL_Rect usable{};
            scale = SDL_GetDisplayUsableBounds(0, &usable) == 0
                        ? fitting_scale(usable.w, usable.h, picture_.beside())
                        : 2;
        }
        // Made hidden, and shown once it is black (below).
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
        if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window_ = SDL_CreateWindow("VELKOR", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   (SCREEN_W + picture_.beside()) * scale, SCREEN_H * scale, flags);
        if (window_ == nullptr) {
            error = cannot_open(SDL_GetError());
            return false;
        }
        if (!picture_.attach(window_)) {
            error = cannot_open(SDL_GetError());
            return false;
        }
        // Never below 1x, where rows and columns of the picture would be dropped. (Set once the
        // renderer is made: making one may make the window anew, without its size hints.)
        SDL_SetWindowMinimumSize(window_, SCREEN_W, SCREEN_H);
        x11_connection_ = x11_connection(window_);
        // A server that stops answering could hold the end up: the guard of the end cuts these.
        if (x11_connection_ >= 0) {
            int connections[4];
            const int count = connections_like(x11_connection_, connections, 4);
            for (int i = 0; i < count; ++i) guard_connection(connections[i]);
        }
        SDL_StartTextInput();
        // A black window until the machine shows its first screen: painted by the X server as it
        // maps the window, with no picture to send; another display system gets a black picture.
        x11_black_background(window_);
        SDL_ShowWindow(window_);
        if (x11_connection_ < 0 || picture_.renders()) picture_.repaint();
        return true;
    }

    void connect(InputSink& sink) override { sink_ = &sink; }

    void present(const Display& display) override { picture_.present(display); }

    void poll_events(InputSink& sink) override {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            switch (event.type) {
                case SDL_QUIT:
                    sink.close_requested();
                    break;
                case SDL_TEXTINPUT:
                    // Printable ASCII as typed, with shift and layout applied; other characters
                    // have no DOS code here and are dropped. Its press said whether it repeats.
                    for (const char* p = event.text.text; *p != '\0'; ++p) {
                        const auto byte = static_cast<unsigned char>(*p);
                        if (byte >= 32 && byte <= 126) sink.key(byte, text_repeats_);
                    }
                    text_repeats_ = false;
                    break;
                case SDL_KEYDOWN: {
                    const bool repeat = event.key.repeat != 0;
                    // The emergency stop is no key of the program's: a press, not its repeats.
                    if (event.key.keysym.sym == SDLK_PAUSE) {
                        if (!repeat) sink.emergency_stop("the Pause key");
                        break;
                    }
                    // A press that types something is followed at once by its text.
                    SDL_Event next;
                    const bool typed =
                        SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 &&
                        next.type == SDL_TEXTINPUT;
                    if (typed) text_repeats_ = repeat;
                    const DosKey k = dos_key(event.key.keysym.sym, typed);
                    if (k.code < 0) break;
                    sink.key(k.code, repeat);
                    if (k.code == dos_keys::EXTENDED) sink.key(k.scan, repeat);
                    break;
                }
                case SDL_MOUSEBUTTONDOWN:
                    if (event.button.button == SDL_BUTTON_LEFT &&
                        picture_.click(event.button.x, event.button.y))
                        sink.emergency_stop("the monitor's STOP button");
                    break;
                case SDL_WINDOWEVENT:
                    if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                        picture_.repaint();
                    } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                               event.window.event == SDL_WINDOWEVENT_RESTORED) {
                        picture_.show_again();
                    }
                    break;
                default:
                    break;
            }
        }
    }

    bool virtual_clock() const override { return false; }
    bool window() const override { return true; }

    // A window session with a key script saves the same pictures as a headless one.
    bool save_shot(const Display& display, const std::string& path, std::string& error) override {
        return write_shot(display, path, error);
    }
    bool save_dump(const Display& display, const std::string& path, std::string& error) override {
        return write_dump(display, path, error);
    }
    bool save_window_shot(const Display& display, SidePanel* panel, std::uint64_t now_us,
                          const std::string& path, std::string& error) override {
        return write_window_shot(display, panel, now_us, path, error);
    }

    // Blocks until the moment, an event of the window, something to read on `descriptor` or a
    // wake (a signal). SDL takes in what the display has sent first; with events waiting there is
    // nothing to wait for. On X11 the wait is on the display's connection itself, to the
    // microsecond, and as long as nothing is due; elsewhere SDL waits, to the millisecond and for a
    // tenth of a second at most (a signal does not end SDL's wait there), and a sleep does the rest.
    bool wait_until(std::uint64_t ns, int descriptor) override {
        SDL_PumpEvents();
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) return false;
        const std::uint64_t now = monotonic_ns();
        if (ns <= now) return false;
        if (x11_connection_ >= 0) {
            pollfd watched[3] = {
                {x11_connection_, POLLIN, 0}, {wake_descriptor(), POLLIN, 0}, {descriptor, POLLIN, 0}};
            const PollTimeout timeout(ns);
            if (ppoll(watched, 3, timeout.get(), nullptr) <= 0) return false;
            if ((watched[1].revents & POLLIN) != 0) {
                take_wake();
                return false;
            }
            return (watched[2].revents & POLLIN) != 0 && (watched[0].revents & POLLIN) == 0;
        }
        // A descriptor to watch as well: SDL's wait in steps of a millisecond, the line looked at
        // between them.
        constexpr std::uint64_t LONGEST_MS = 100;
        const auto ms = static_cast<int>(std::min<std::uint64_t>((ns - now) / 1000000ULL, LONGEST_MS));
        if (ms > 0 && SDL_WaitEventTimeout(nullptr, descriptor >= 0 ? 1 : ms) == 1) return false;
        if (descriptor >= 0) {
            pollfd line{descriptor, POLLIN, 0};
            if (poll(&line, 1, 0) > 0) return true;
        }
        if (descriptor < 0 || ms == 0)
            sleep_until_ns(std::min<std::uint64_t>(ns, now + LONGEST_MS * 1000000ULL));
        return false;
    }

    void speaker(unsigned frequency) override { speaker_.set(frequency); }

    void set_status(const std::string& status) override {
        std::string title = status.empty() ? std::string("VELKOR") : "VELKOR - " + status;
        if (title == title_) return;
        title_ = std::move(title);
        SDL_SetWindowTitle(window_, title_.c_str());
    }

private:
    // The display went away under a call: the machine ends the run from there.
    static void lost(void* self) {
        if (InputSink* sink = static_cast<SdlBackend*>(self)->sink_) sink->display_lost();
    }

    static std::string cannot_open(const std::string& why) {
        return "velkor: cannot open a window (" + why +
               "): run with --video=headless --script=FILE, or under xvfb-run";
    }

    // SDL falls back to an invisible offscreen window when there is no display; a person would see
    // nothing, so only the drivers that show something are tried: X11 and Wayland where their
    // display is named, and the console's KMS/DRM. A driver named in SDL_VIDEODRIVER is taken as is.
    bool init_video(std::string& error) {
        // Xlib reads the locale's compose table as SDL opens the X11 video: kept from the last
        // start, it is mapped instead.
        if (SDL_getenv("DISPLAY") != nullptr) keep_compose_table();
        const char* chosen = SDL_GetHint(SDL_HINT_VIDEODRIVER);
        if (chosen != nullptr && *chosen != '\0') {
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
            error = cannot_open(std::string(chosen) + ": " + SDL_GetError());
            return false;
        }
        struct Candidate {
            const char* driver;
            std::string display;  // empty: not named, not tried (KMS/DRM needs no name)
        };
        auto named = [](const char* variable) {
            const char* value = SDL_getenv(variable);
            return std::string(value != nullptr ? value : "");
        };
        const Candidate candidates[] = {
            {"x11", named("DISPLAY")}, {"wayland", named("WAYLAND_DISPLAY")}, {"KMSDRM", "the console"}};
        std::string why;
        for (const Candidate& candidate : candidates) {
            if (candidate.display.empty()) continue;
            SDL_SetHint(SDL_HINT_VIDEODRIVER, candidate.driver);
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
            // The first display that was named and failed says most about what went wrong.
            if (why.empty() && candidate.driver != candidates[2].driver) {
                why = "cannot reach the display " + candidate.display;
            }
        }
        if (why.empty()) why = "no display";
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        error = cannot_open(why);
        return false;
    }

    SDL_Window* window_ = nullptr;
    SdlPicture picture_;
    SdlSpeaker speaker_;
    std::string title_ = "VELKOR";
    InputSink* sink_ = nullptr;
    int x11_connection_ = -1;    // the X display's connection, to wait on
    bool text_repeats_ = false;  // the text input to come is a held key's auto-repeat
};

}  // namespace

std::unique_ptr<Backend> open_sdl_backend(const SdlOptions& options, std::string& error) {
    auto backend = std::make_unique<SdlBackend>();
    if (!backend->open(options, error)) return nullptr;
    return backend;
}

}  // namespace pc
