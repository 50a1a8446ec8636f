// The picture's way to the SDL window: the machine's screen converted to pixels for the rows that
// changed, scaled into the window between black bars (with the monitor's panel beside it) and sent
// to the display, through the window's own surface or through a renderer.
//
// The window itself (made, titled, closed) is the backend's; this draws into it.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/core/backend.h"
#include "platform/picture/render.h"

namespace pc {

// The largest whole scale (1 at least) at which the window, the picture with `beside` columns of
// panel and the frame a window manager puts round it, fits in a usable area of `usable_w` by
// `usable_h` pixels.
int fitting_scale(int usable_w, int usable_h, int beside);

class SdlPicture {
public:
    SdlPicture();

    // Picks the path from SDL_RENDER_DRIVER and sets SDL's hints for it; before SDL's video opens.
    void choose_path();
    // What stands beside the picture, or none; before the window is made.
    void set_panel(SidePanel* panel) { panel_ = panel; }
    // The panel's width in picture pixels, 0 without one: the window is that much wider.
    int beside() const { return panel_ ? panel_->width() : 0; }
    // Takes the window to draw into (not owned). False, with SDL's error to tell, when the renderer
    // it needs cannot be made.
    bool attach(SDL_Window* window);
    // Lets go of the renderer and textures, before the window goes.
    void release();
    // Whether the picture goes through a renderer (else through the window's own surface).
    bool renders() const { return path_ == Path::renderer; }

    // Shows `display`: the rows that changed, and the panel when it did.
    void present(const Display& display);
    // Paints the whole window anew, bars and all (a new size, the first black picture).
    void repaint();
    // The window needs its picture again (uncovered, restored): what it showed is still at hand.
    void show_again();
    // A click in the window at (x, y) in its pixels: the panel's, in its own picture pixels. Keys
    // go to the program alone. True when it pressed the panel's STOP button.
    bool click(int x, int y);

private:
    // Where the picture goes: the window's own surface, scaled here and sent to the display as the
    // rectangles that changed (no graphics stack is loaded: under a display without a fast one, a
    // renderer would bring a whole software GL in, costing memory, start-up time and CPU at every
    // present); or, when SDL_RENDER_DRIVER names one, that renderer.
    enum class Path { surface, renderer };

    // Which pixel rows of the picture changed since the last present.
    using Rows = std::vector<bool>;

    // Where the 640 x 480 picture stands in a window of any size: scaled as far as it fits with
    // its 4:3 shape kept (with `beside` picture pixels of panel to its right), centred between
    // black bars, each window pixel taking the picture pixel under it.
    struct Layout {
        Layout() = default;
        Layout(int window_width, int window_height, int beside);
        int window_w = 0, window_h = 0;
        int x = 0, y = 0, w = 0, h = 0;
        int panel_x = 0, panel_w = 0;  // the panel's columns in the window
        std::vector<int> source_col;   // for each column of the shown picture
        std::vector<int> source_row;   // for each row of the shown picture
        std::vector<int> first_row;    // for each picture row (and one past): its first shown row
    };

    enum class Shown { none, nothing, graphics, text };

    bool open_renderer();
    bool compose(const Display& display, Rows& changed);
    static bool same_row(const TextScreen& a, const TextScreen& b, int row);
    void output(const Rows& changed, bool whole);
    void output_panel();
    void scale_row(SDL_Surface* surface, int dy);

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
    std::vector<std::uint32_t> pixels_;  // the picture as last composed, 640 x 480
    // What the picture shows, to tell the rows that change.
    Shown shown_ = Shown::none;
    std::vector<std::uint8_t> shown_frame_;
    int shown_bkcolor_ = -1;
    TextScreen shown_text_;
    std::vector<std::string> shown_banner_;
};

}  // namespace pc
