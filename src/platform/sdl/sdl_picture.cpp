// The picture's way to the SDL window: which rows of the machine's screen changed, their pixels,
// the scaling into the window with its black bars and the monitor's panel, and the sending to the
// display by the window surface or a renderer.
#include "platform/sdl/sdl_picture.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

// The text screen is 640 x 400; in the 640 x 480 window it stands centred between black bands, so
// that its glyphs keep whole pixels at every integer scale.
constexpr int TEXT_TOP = (SCREEN_H - TEXT_PIXEL_H) / 2;

// Calls `band(first, last)` for every run of changed rows.
template <class Band>
void for_each_band(const std::vector<bool>& changed, Band band) {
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

}  // namespace

int fitting_scale(int usable_w, int usable_h, int beside) {
    // What a window manager adds: a title bar above (its borders, a few pixels at most, may spill
    // over the edges).
    constexpr int FRAME_W = 0, FRAME_H = 40;
    int scale = 1;
    while ((SCREEN_W + beside) * (scale + 1) + FRAME_W <= usable_w &&
           SCREEN_H * (scale + 1) + FRAME_H <= usable_h)
        ++scale;
    return scale;
}

SdlPicture::SdlPicture()
    : pixels_(static_cast<std::size_t>(SCREEN_W) * SCREEN_H, 0), shown_frame_(pixels_.size(), 0) {}

void SdlPicture::choose_path() {
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    path_ = driver != nullptr && *driver != '\0' ? Path::renderer : Path::surface;
    // The window surface straight to the display (X11's shared memory), without SDL first
    // trying out OpenGL to see whether a texture would be faster.
    if (path_ == Path::surface) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

bool SdlPicture::attach(SDL_Window* window) {
    window_ = window;
    if (path_ == Path::surface && SDL_GetWindowSurface(window_) == nullptr) path_ = Path::renderer;
    return path_ != Path::renderer || open_renderer();
}

void SdlPicture::release() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (panel_texture_ != nullptr) SDL_DestroyTexture(panel_texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    texture_ = panel_texture_ = nullptr;
    renderer_ = nullptr;
}

void SdlPicture::present(const Display& display) {
    Rows changed(SCREEN_H, false);
    if (compose(display, changed)) output(changed, false);
    if (panel_ && panel_->generation() != panel_shown_) output_panel();
}

void SdlPicture::repaint() {
    Rows all(SCREEN_H, true);
    output(all, true);
}

bool SdlPicture::open_renderer() {
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) return false;
    // The picture (and the panel beside it) keeps its shape in any window size, with black bars
    // where needed.
    SDL_RenderSetLogicalSize(renderer_, SCREEN_W + beside(), SCREEN_H);
    texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, SCREEN_W, SCREEN_H);
    return texture_ != nullptr;
}

// Brings the picture (pixels_) up to `display`, converting only the rows whose colour indices
// or characters changed, and marks those in `changed`. False when nothing changed.
bool SdlPicture::compose(const Display& display, Rows& changed) {
    const Shown mode = display.graphics_mode && display.graphics != nullptr ? Shown::graphics
                       : display.text != nullptr                            ? Shown::text
                                                                            : Shown::nothing;
    // A banner that comes, goes or changes is drawn over a picture converted anew.
    const bool all = mode != shown_ || display.banner != shown_banner_;
    shown_banner_ = display.banner;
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
    // The banner over the rows it covers, whenever any of them was converted anew.
    const int band = std::min(banner_height(display.banner.size()), SCREEN_H);
    if (band > 0 && std::find(changed.begin(), changed.begin() + band, true) != changed.begin() + band) {
        draw_banner(display.banner, display.banner_heading, pixels_.data(), SCREEN_W);
        std::fill_n(changed.begin(), band, true);
    }
    return any;
}

bool SdlPicture::same_row(const TextScreen& a, const TextScreen& b, int row) {
    for (int col = 0; col < TEXT_COLS; ++col) {
        const TextScreen::Cell& x = a.cell(col, row);
        const TextScreen::Cell& y = b.cell(col, row);
        if (x.ch != y.ch || x.attr != y.attr) return false;
    }
    return true;
}

// Sends the changed rows of the picture to the window; `whole` repaints the window, bars and all.
void SdlPicture::output(const Rows& changed, bool whole) {
    if (path_ == Path::renderer) {
        for_each_band(changed, [&](int first, int last) {
            const SDL_Rect rect{0, first, SCREEN_W, last - first + 1};
            SDL_UpdateTexture(texture_, &rect, pixels_.data() + static_cast<std::size_t>(first) * SCREEN_W,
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
    if (!rects.empty()) SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    if (whole && panel_) output_panel();
}

// The panel beside the picture (the monitor): drawn at the window's whole scale and sent on
// its own, whenever it changed.
void SdlPicture::output_panel() {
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

bool SdlPicture::click(int x, int y) {
    if (!panel_) return false;
    int px = 0, py = 0;
    if (path_ == Path::renderer) {
        px = x - SCREEN_W;  // the renderer gives the click in the logical picture's pixels
        py = y;
    } else {
        if (layout_.panel_w <= 0 || layout_.h <= 0 || x < layout_.panel_x) return false;
        px = (x - layout_.panel_x) * beside() / layout_.panel_w;
        py = (y - layout_.y) * SCREEN_H / layout_.h;
    }
    return px >= 0 && px < beside() && py >= 0 && py < SCREEN_H && panel_->click(px, py);
}

// One row of the window's picture, from the row of the 640 x 480 picture it shows.
void SdlPicture::scale_row(SDL_Surface* surface, int dy) {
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
    for (int dx = 0; dx < layout_.w; ++dx) out[dx] = source[layout_.source_col[static_cast<std::size_t>(dx)]];
    if (!same)
        SDL_ConvertPixels(layout_.w, 1, SDL_PIXELFORMAT_RGB888, scaled_.data(), layout_.w * 4,
                          surface->format->format, row, surface->pitch);
}

void SdlPicture::show_again() {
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

SdlPicture::Layout::Layout(int window_width, int window_height, int beside)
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
        first_row[static_cast<std::size_t>(sy)] =
            std::min(first_row[static_cast<std::size_t>(sy)], first_row[static_cast<std::size_t>(sy) + 1]);
}

}  // namespace pc
