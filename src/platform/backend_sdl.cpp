// The SDL window: the machine's screen scaled up in a real window, the person's keys as DOS key
// codes, and the speaker as a square wave on the sound card.
//
// Everything here runs on the program's one thread except the audio callback, which reads only an
// atomic frequency and its own phase.
#include <SDL.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/alsa_quiet.h"
#include "platform/backend.h"
#include "platform/dos_keys.h"
#include "platform/headless_backend.h"
#include "platform/screen.h"
#include "platform/x11_watchdog.h"

namespace pc {
namespace {

// The text screen is 640 x 400; in the 640 x 480 window it stands centred between black bands, so
// that its glyphs keep whole pixels at every integer scale.
constexpr int TEXT_TOP = (SCREEN_H - TEXT_PIXEL_H) / 2;

constexpr int AUDIO_RATE = 44100;
constexpr std::int16_t AUDIO_AMPLITUDE = 6000;

// A DOS key as the keyboard gives it for one SDL key press: the code, or 0 and then a scan code.
struct DosKey {
    int code = -1;  // -1: this press gives nothing here (printable keys come as text input)
    int scan = 0;   // with code 0: the scan code that follows it
};

DosKey special(int scan) {
    return DosKey{dos_keys::EXTENDED, scan};
}

// The keys that give no text: Enter, Escape, Backspace, Tab and the function, arrow and editing
// keys. `typed` says that the press also gave text: a keypad key that types a digit or the decimal
// point (Num Lock on) comes as that text, one that does not is the PC's arrow and editing pad.
DosKey dos_key(SDL_Keycode sym, bool typed) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_RETURN2:
        case SDLK_KP_ENTER:
            return DosKey{dos_keys::ENTER, 0};
        case SDLK_ESCAPE:
            return DosKey{dos_keys::ESC, 0};
        case SDLK_BACKSPACE:
            return DosKey{dos_keys::BACKSPACE, 0};
        case SDLK_TAB:
            return DosKey{dos_keys::TAB, 0};
        case SDLK_UP:
            return special(dos_keys::UP);
        case SDLK_DOWN:
            return special(dos_keys::DOWN);
        case SDLK_LEFT:
            return special(dos_keys::LEFT);
        case SDLK_RIGHT:
            return special(dos_keys::RIGHT);
        case SDLK_HOME:
            return special(dos_keys::HOME);
        case SDLK_END:
            return special(dos_keys::END);
        case SDLK_PAGEUP:
            return special(dos_keys::PGUP);
        case SDLK_PAGEDOWN:
            return special(dos_keys::PGDN);
        case SDLK_INSERT:
            return special(dos_keys::INS);
        case SDLK_DELETE:
            return special(dos_keys::DEL);
        case SDLK_F1:
        case SDLK_F2:
        case SDLK_F3:
        case SDLK_F4:
        case SDLK_F5:
        case SDLK_F6:
        case SDLK_F7:
        case SDLK_F8:
        case SDLK_F9:
        case SDLK_F10:
            return special(dos_keys::function_key(1 + static_cast<int>(sym - SDLK_F1)));
        case SDLK_F11:
            return special(dos_keys::F11);
        case SDLK_F12:
            return special(dos_keys::F12);
        default:
            break;
    }
    if (!typed) {
        switch (sym) {
            case SDLK_KP_8:
                return special(dos_keys::UP);
            case SDLK_KP_2:
                return special(dos_keys::DOWN);
            case SDLK_KP_4:
                return special(dos_keys::LEFT);
            case SDLK_KP_6:
                return special(dos_keys::RIGHT);
            case SDLK_KP_7:
                return special(dos_keys::HOME);
            case SDLK_KP_1:
                return special(dos_keys::END);
            case SDLK_KP_9:
                return special(dos_keys::PGUP);
            case SDLK_KP_3:
                return special(dos_keys::PGDN);
            case SDLK_KP_0:
                return special(dos_keys::INS);
            case SDLK_KP_PERIOD:
                return special(dos_keys::DEL);
            default:
                break;
        }
    }
    return DosKey{};
}

// The speaker's state shared with the audio thread.
struct Speaker {
    std::atomic<unsigned> frequency{0};
    double phase = 0.0;  // audio thread only
    int rate = AUDIO_RATE;

    static void callback(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<Speaker*>(userdata);
        auto* out = reinterpret_cast<std::int16_t*>(stream);
        const int count = len / static_cast<int>(sizeof(std::int16_t));
        const unsigned hz = self->frequency.load(std::memory_order_relaxed);
        if (hz == 0 || hz > static_cast<unsigned>(self->rate / 2)) {
            std::fill(out, out + count, std::int16_t{0});
            self->phase = 0.0;
            return;
        }
        const double step = static_cast<double>(hz) / self->rate;
        double phase = self->phase;
        for (int i = 0; i < count; ++i) {
            out[i] = phase < 0.5 ? AUDIO_AMPLITUDE : static_cast<std::int16_t>(-AUDIO_AMPLITUDE);
            phase += step;
            if (phase >= 1.0) phase -= 1.0;
        }
        self->phase = phase;
    }
};

// Where the picture goes: the window's own surface, scaled here and sent to the display as the
// rectangles that changed (no graphics stack is loaded: under a display without a fast one, a
// renderer would bring a whole software GL in, costing memory, start-up time and CPU at every
// present); or, when SDL_RENDER_DRIVER names one, that renderer.
enum class Path { surface, renderer };

// Which pixel rows of the picture changed since the last present.
using Rows = std::vector<bool>;

class SdlBackend final : public Backend {
public:
    SdlBackend()
        : pixels_(static_cast<std::size_t>(SCREEN_W) * SCREEN_H, 0), shown_frame_(pixels_.size(), 0) {}

    ~SdlBackend() override {
        if (audio_ != 0) SDL_CloseAudioDevice(audio_);
        // With the display gone there is nothing left to tidy up there; the process ends.
        if (display_lost_) return;
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        if (panel_texture_ != nullptr) SDL_DestroyTexture(panel_texture_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    bool open(const SdlOptions& options, std::string& error) {
        // The machine handles SIGINT and SIGTERM itself (it stops the train and exits with the
        // signal's status); SDL must not turn them into a window close, whose status is 0.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        path_ = driver != nullptr && *driver != '\0' ? Path::renderer : Path::surface;
        // The window surface straight to the display (X11's shared memory), without SDL first
        // trying out OpenGL to see whether a texture would be faster.
        if (path_ == Path::surface) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Init(SDL_INIT_EVENTS) != 0) {
            error = cannot_open(SDL_GetError());
            return false;
        }
        if (!init_video(error)) return false;
        const int scale = std::max(1, options.scale);
        panel_ = options.panel;
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window_ = SDL_CreateWindow("VELKOR", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   (SCREEN_W + beside()) * scale, SCREEN_H * scale, flags);
        if (window_ == nullptr) {
            error = cannot_open(SDL_GetError());
            return false;
        }
        if (path_ == Path::surface && SDL_GetWindowSurface(window_) == nullptr) path_ = Path::renderer;
        if (path_ == Path::renderer && !open_renderer()) {
            error = cannot_open(SDL_GetError());
            return false;
        }
        // Never below 1x, where rows and columns of the picture would be dropped. (Set once the
        // renderer is made: making one may make the window anew, without its size hints.)
        SDL_SetWindowMinimumSize(window_, SCREEN_W, SCREEN_H);
        // The X server can go away under a running program: the loss then comes as a window close.
        watch_x11_display(window_, &display_lost_);
        x11_connection_ = x11_connection(window_);
        SDL_StartTextInput();
        // A black window until the machine shows its first screen.
        Rows all(SCREEN_H, true);
        output(all, true);
        open_audio();
        return true;
    }

    void present(const Display& display) override {
        if (display_lost_) return;
        Rows changed(SCREEN_H, false);
        if (compose(display, changed)) output(changed, false);
        if (panel_ && panel_->generation() != panel_shown_) output_panel();
    }

    void poll_events(InputSink& sink) override {
        if (display_lost_) {
            sink.close_requested();
            return;
        }
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            switch (event.type) {
                case SDL_QUIT:
                    sink.close_requested();
                    break;
                case SDL_TEXTINPUT:
                    // Printable ASCII as typed, with shift and layout applied; other characters
                    // have no DOS code here and are dropped.
                    for (const char* p = event.text.text; *p != '\0'; ++p) {
                        const auto byte = static_cast<unsigned char>(*p);
                        if (byte >= 32 && byte <= 126) sink.key(byte);
                    }
                    break;
                case SDL_KEYDOWN: {
                    // A press that types something is followed at once by its text.
                    SDL_Event next;
                    const bool typed =
                        SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 &&
                        next.type == SDL_TEXTINPUT;
                    const DosKey k = dos_key(event.key.keysym.sym, typed);
                    if (k.code < 0) break;
                    sink.key(k.code);
                    if (k.code == dos_keys::EXTENDED) sink.key(k.scan);
                    break;
                }
                case SDL_MOUSEBUTTONDOWN:
                    if (event.button.button == SDL_BUTTON_LEFT) click(event.button.x, event.button.y);
                    break;
                case SDL_WINDOWEVENT:
                    if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                        Rows all(SCREEN_H, true);
                        output(all, true);
                    } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                               event.window.event == SDL_WINDOWEVENT_RESTORED) {
                        show_again();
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
        return HeadlessBackend::write_shot(display, path, error);
    }
    bool save_dump(const Display& display, const std::string& path, std::string& error) override {
        return HeadlessBackend::write_dump(display, path, error);
    }

    // Blocks until the moment, an event of the window or something to read on `descriptor`. SDL
    // takes in what the display has sent first; with events waiting there is nothing to wait for.
    // On X11 the wait is on the display's connection itself, to the microsecond; elsewhere SDL
    // waits to the millisecond and a sleep does the rest.
    bool wait_until(std::uint64_t ns, int descriptor) override {
        if (display_lost_) return wait_readable_until(descriptor, ns);
        SDL_PumpEvents();
        if (display_lost_ || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) return false;
        const std::uint64_t now = monotonic_ns();
        if (ns <= now) return false;
        if (x11_connection_ >= 0) {
            const std::uint64_t left = ns - now;
            timespec timeout{};
            timeout.tv_sec = static_cast<time_t>(left / 1000000000ULL);
            timeout.tv_nsec = static_cast<long>(left % 1000000000ULL);
            pollfd watched[2] = {{x11_connection_, POLLIN, 0}, {descriptor, POLLIN, 0}};
            if (ppoll(watched, descriptor >= 0 ? 2 : 1, &timeout, nullptr) <= 0) return false;
            return (watched[1].revents & POLLIN) != 0 && (watched[0].revents & POLLIN) == 0;
        }
        // A descriptor to watch as well: SDL's wait in steps of a millisecond, the line looked at
        // between them.
        const int ms = static_cast<int>((ns - now) / 1000000ULL);
        if (ms > 0 && SDL_WaitEventTimeout(nullptr, descriptor >= 0 ? 1 : ms) == 1) return false;
        if (descriptor >= 0) {
            pollfd line{descriptor, POLLIN, 0};
            if (poll(&line, 1, 0) > 0) return true;
        }
        if (descriptor < 0 || ms == 0) sleep_until_ns(ns);
        return false;
    }

    void speaker(unsigned frequency) override {
        speaker_.frequency.store(frequency, std::memory_order_relaxed);
    }

    void set_status(const std::string& status) override {
        std::string title = status.empty() ? std::string("VELKOR") : "VELKOR - " + status;
        if (title == title_ || display_lost_) return;
        title_ = std::move(title);
        SDL_SetWindowTitle(window_, title_.c_str());
    }

private:
    static std::string cannot_open(const std::string& why) {
        return "velkor: cannot open a window (" + why +
               "): run with --video=headless --script=FILE, or under xvfb-run";
    }

    // SDL falls back to an invisible offscreen window when there is no display; a person would see
    // nothing, so only the drivers that show something are tried: X11 and Wayland where their
    // display is named, and the console's KMS/DRM. A driver named in SDL_VIDEODRIVER is taken as is.
    bool init_video(std::string& error) {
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

    bool open_renderer() {
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_ == nullptr) return false;
        // The picture (and the panel beside it) keeps its shape in any window size, with black bars
        // where needed.
        SDL_RenderSetLogicalSize(renderer_, SCREEN_W + beside(), SCREEN_H);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, SCREEN_W,
                                     SCREEN_H);
        return texture_ != nullptr;
    }

    // Brings the picture (pixels_) up to `display`, converting only the rows whose colour indices
    // or characters changed, and marks those in `changed`. False when nothing changed.
    bool compose(const Display& display, Rows& changed) {
        const Shown mode = display.graphics_mode && display.graphics != nullptr ? Shown::graphics
                           : display.text != nullptr                            ? Shown::text
                                                                                : Shown::nothing;
        const bool all = mode != shown_;
        bool any = false;
        if (mode == Shown::graphics) {
            const Graphics& g = *display.graphics;
            const bool every_row = all || g.getbkcolor() != shown_bkcolor_;
            const std::uint8_t* frame = g.frame().data();
            for (int y = 0; y < SCREEN_H; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * SCREEN_W;
                if (!every_row && std::memcmp(frame + at, shown_frame_.data() + at, SCREEN_W) == 0) continue;
                std::memcpy(shown_frame_.data() + at, frame + at, SCREEN_W);
                render_graphics_rows(g, pixels_.data(), y, y);
                changed[static_cast<std::size_t>(y)] = true;
                any = true;
            }
            shown_bkcolor_ = g.getbkcolor();
        } else if (mode == Shown::text) {
            const TextScreen& t = *display.text;
            if (all) {
                std::fill(pixels_.begin(), pixels_.end(), 0u);
                std::fill(changed.begin(), changed.end(), true);
                any = true;
            }
            std::uint32_t* top = pixels_.data() + static_cast<std::size_t>(TEXT_TOP) * SCREEN_W;
            for (int row = 0; row < TEXT_ROWS; ++row) {
                if (!all && same_row(t, shown_text_, row)) continue;
                render_text_rows(t, top, row, row);
                std::fill_n(changed.begin() + TEXT_TOP + row * CELL_H, CELL_H, true);
                any = true;
            }
            shown_text_ = t;
        } else if (all) {
            std::fill(pixels_.begin(), pixels_.end(), 0u);
            std::fill(changed.begin(), changed.end(), true);
            any = true;
        }
        shown_ = mode;
        return any;
    }

    static bool same_row(const TextScreen& a, const TextScreen& b, int row) {
        for (int col = 0; col < TEXT_COLS; ++col) {
            const TextScreen::Cell& x = a.cell(col, row);
            const TextScreen::Cell& y = b.cell(col, row);
            if (x.ch != y.ch || x.attr != y.attr) return false;
        }
        return true;
    }

    // Sends the changed rows of the picture to the window; `whole` repaints the window, bars and all.
    void output(const Rows& changed, bool whole) {
        if (path_ == Path::renderer) {
            for_each_band(changed, [&](int first, int last) {
                const SDL_Rect rect{0, first, SCREEN_W, last - first + 1};
                SDL_UpdateTexture(texture_, &rect,
                                  pixels_.data() + static_cast<std::size_t>(first) * SCREEN_W,
                                  SCREEN_W * static_cast<int>(sizeof(std::uint32_t)));
            });
            if (whole && panel_) output_panel();
            show_again();
            return;
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr) return;
        if (surface != surface_ || surface->w != layout_.window_w || surface->h != layout_.window_h) {
            surface_ = surface;
            layout_ = Layout(surface->w, surface->h, beside());
            whole = true;
        }
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        std::vector<SDL_Rect> rects;
        if (whole) {
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
            rects.push_back(SDL_Rect{0, 0, surface->w, surface->h});
        }
        for_each_band(changed, [&](int first, int last) {
            const int top = layout_.first_row[static_cast<std::size_t>(first)];
            const int bottom = layout_.first_row[static_cast<std::size_t>(last) + 1];
            for (int dy = top; dy < bottom; ++dy) scale_row(surface, dy);
            if (!whole && bottom > top)
                rects.push_back(SDL_Rect{layout_.x, layout_.y + top, layout_.w, bottom - top});
        });
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        if (!rects.empty())
            SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
        if (whole && panel_) output_panel();
    }

    // The panel beside the picture (the monitor): drawn at the window's whole scale and sent on
    // its own, whenever it changed.
    int beside() const { return panel_ ? panel_->width() : 0; }

    void output_panel() {
        int scale = 1;
        if (path_ == Path::renderer) {
            int w = 0, h = 0;
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            scale = std::max(1, std::min(w / (SCREEN_W + beside()), h / SCREEN_H));
        } else {
            scale = std::max(1, layout_.h / SCREEN_H);
        }
        const int pw = beside() * scale, ph = SCREEN_H * scale;
        panel_pixels_.resize(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph));
        panel_->render(panel_pixels_.data(), scale);
        panel_shown_ = panel_->generation();
        if (path_ == Path::renderer) {
            if (panel_texture_ == nullptr || scale != panel_scale_) {
                if (panel_texture_ != nullptr) SDL_DestroyTexture(panel_texture_);
                panel_texture_ =
                    SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, pw, ph);
                panel_scale_ = scale;
            }
            if (panel_texture_ == nullptr) return;
            SDL_UpdateTexture(panel_texture_, nullptr, panel_pixels_.data(), pw * 4);
            show_again();
            return;
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || surface != surface_ || layout_.panel_w <= 0) return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        scaled_.resize(static_cast<std::size_t>(layout_.panel_w));
        for (int dy = 0; dy < layout_.h; ++dy) {
            const std::uint32_t* source =
                panel_pixels_.data() + static_cast<std::size_t>(dy * ph / layout_.h) * pw;
            for (int dx = 0; dx < layout_.panel_w; ++dx)
                scaled_[static_cast<std::size_t>(dx)] = source[dx * pw / layout_.panel_w];
            auto* row = static_cast<std::uint8_t*>(surface->pixels) +
                        static_cast<std::size_t>(layout_.y + dy) * static_cast<std::size_t>(surface->pitch) +
                        static_cast<std::size_t>(layout_.panel_x) * surface->format->BytesPerPixel;
            SDL_ConvertPixels(layout_.panel_w, 1, SDL_PIXELFORMAT_RGB888, scaled_.data(), layout_.panel_w * 4,
                              surface->format->format, row, surface->pitch);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        const SDL_Rect rect{layout_.panel_x, layout_.y, layout_.panel_w, layout_.h};
        SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
    }

    // A click in the window: the panel's, in its own picture pixels. Keys go to the program alone.
    void click(int x, int y) {
        if (!panel_) return;
        int px = 0, py = 0;
        if (path_ == Path::renderer) {
            px = x - SCREEN_W;  // the renderer gives the click in the logical picture's pixels
            py = y;
        } else {
            if (layout_.panel_w <= 0 || layout_.h <= 0 || x < layout_.panel_x) return;
            px = (x - layout_.panel_x) * beside() / layout_.panel_w;
            py = (y - layout_.y) * SCREEN_H / layout_.h;
        }
        if (px >= 0 && px < beside() && py >= 0 && py < SCREEN_H) panel_->click(px, py);
    }

    // One row of the window's picture, from the row of the 640 x 480 picture it shows.
    void scale_row(SDL_Surface* surface, int dy) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) +
                    static_cast<std::size_t>(layout_.y + dy) * static_cast<std::size_t>(surface->pitch) +
                    static_cast<std::size_t>(layout_.x) * surface->format->BytesPerPixel;
        const int sy = layout_.source_row[static_cast<std::size_t>(dy)];
        const std::uint32_t* source = pixels_.data() + static_cast<std::size_t>(sy) * SCREEN_W;
        // 0x00RRGGBB in 32 bits, as the picture is: written in place; any other layout through a
        // row in that one.
        const bool same = surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                          surface->format->format == SDL_PIXELFORMAT_ARGB8888;
        if (same && dy > 0 && layout_.source_row[static_cast<std::size_t>(dy) - 1] == sy) {
            std::memcpy(row, row - surface->pitch, static_cast<std::size_t>(layout_.w) * 4);
            return;
        }
        scaled_.resize(static_cast<std::size_t>(layout_.w));
        std::uint32_t* out = same ? reinterpret_cast<std::uint32_t*>(row) : scaled_.data();
        for (int dx = 0; dx < layout_.w; ++dx)
            out[dx] = source[layout_.source_col[static_cast<std::size_t>(dx)]];
        if (!same)
            SDL_ConvertPixels(layout_.w, 1, SDL_PIXELFORMAT_RGB888, scaled_.data(), layout_.w * 4,
                              surface->format->format, row, surface->pitch);
    }

    // Calls `band(first, last)` for every run of changed rows.
    template <class Band>
    static void for_each_band(const Rows& changed, Band band) {
        for (int y = 0; y < SCREEN_H;) {
            if (!changed[static_cast<std::size_t>(y)]) {
                ++y;
                continue;
            }
            const int first = y;
            while (y < SCREEN_H && changed[static_cast<std::size_t>(y)]) ++y;
            band(first, y - 1);
        }
    }

    // The window needs its picture again (uncovered, restored): what it showed is still at hand.
    void show_again() {
        if (path_ == Path::surface) {
            SDL_UpdateWindowSurface(window_);
            return;
        }
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        const SDL_Rect picture{0, 0, SCREEN_W, SCREEN_H};
        SDL_RenderCopy(renderer_, texture_, nullptr, &picture);
        if (panel_texture_ != nullptr) {
            const SDL_Rect beside_it{SCREEN_W, 0, beside(), SCREEN_H};
            SDL_RenderCopy(renderer_, panel_texture_, nullptr, &beside_it);
        }
        SDL_RenderPresent(renderer_);
    }

    // Where the 640 x 480 picture stands in a window of any size: scaled as far as it fits with
    // its 4:3 shape kept (with `beside` picture pixels of panel to its right), centred between
    // black bars, each window pixel taking the picture pixel under it.
    struct Layout {
        Layout() = default;
        Layout(int window_width, int window_height, int beside)
            : window_w(window_width), window_h(window_height) {
            const double scale = std::min(static_cast<double>(window_w) / (SCREEN_W + beside),
                                          static_cast<double>(window_h) / SCREEN_H);
            w = std::clamp(static_cast<int>(SCREEN_W * scale), 1, std::max(1, window_w));
            h = std::clamp(static_cast<int>(SCREEN_H * scale), 1, std::max(1, window_h));
            panel_w = std::clamp(static_cast<int>(beside * scale), 0, std::max(0, window_w - w));
            x = (window_w - w - panel_w) / 2;
            y = (window_h - h) / 2;
            panel_x = x + w;
            source_col.resize(static_cast<std::size_t>(w));
            for (int dx = 0; dx < w; ++dx) source_col[static_cast<std::size_t>(dx)] = dx * SCREEN_W / w;
            source_row.resize(static_cast<std::size_t>(h));
            first_row.assign(SCREEN_H + 1, h);
            for (int dy = h - 1; dy >= 0; --dy) {
                const int sy = dy * SCREEN_H / h;
                source_row[static_cast<std::size_t>(dy)] = sy;
                first_row[static_cast<std::size_t>(sy)] = dy;
            }
            // A picture row that no window row shows (a window smaller than the picture) starts
            // where the next one does.
            for (int sy = SCREEN_H - 1; sy >= 0; --sy)
                first_row[static_cast<std::size_t>(sy)] = std::min(
                    first_row[static_cast<std::size_t>(sy)], first_row[static_cast<std::size_t>(sy) + 1]);
        }
        int window_w = 0, window_h = 0;
        int x = 0, y = 0, w = 0, h = 0;
        int panel_x = 0, panel_w = 0;  // the panel's columns in the window
        std::vector<int> source_col;   // for each column of the shown picture
        std::vector<int> source_row;   // for each row of the shown picture
        std::vector<int> first_row;    // for each picture row (and one past): its first shown row
    };

    // The speaker is a nicety: without a sound device the program runs silent.
    void open_audio() {
        quiet_alsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
        SDL_AudioSpec want{};
        want.freq = AUDIO_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        want.callback = &Speaker::callback;
        want.userdata = &speaker_;
        SDL_AudioSpec have{};
        audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (audio_ == 0) return;
        speaker_.rate = have.freq;
        SDL_PauseAudioDevice(audio_, 0);
    }

    enum class Shown { none, nothing, graphics, text };

    Path path_ = Path::surface;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;  // the renderer path only
    SDL_Texture* texture_ = nullptr;
    SidePanel* panel_ = nullptr;  // the monitor beside the picture, or none
    std::vector<std::uint32_t> panel_pixels_;
    SDL_Texture* panel_texture_ = nullptr;  // the renderer path: the panel at panel_scale_
    int panel_scale_ = 0;
    std::uint64_t panel_shown_ = 0;
    SDL_Surface* surface_ = nullptr;  // the surface path: the window's, as last laid out
    Layout layout_;
    std::vector<std::uint32_t> scaled_;
    SDL_AudioDeviceID audio_ = 0;
    Speaker speaker_;
    std::vector<std::uint32_t> pixels_;  // the picture as last composed, 640 x 480
    // What the picture shows, to tell the rows that change.
    Shown shown_ = Shown::none;
    std::vector<std::uint8_t> shown_frame_;
    int shown_bkcolor_ = -1;
    TextScreen shown_text_;
    std::string title_ = "VELKOR";
    bool display_lost_ = false;
    int x11_connection_ = -1;  // the X display's connection, to wait on
};

}  // namespace

std::unique_ptr<Backend> open_sdl_backend(const SdlOptions& options, std::string& error) {
    auto backend = std::make_unique<SdlBackend>();
    if (!backend->open(options, error)) return nullptr;
    return backend;
}

}  // namespace pc
