// The two screens of the machine (first cut: the state and the simplest raster; the fonts follow).
#include "platform/screen.h"

#include <algorithm>

namespace pc {

// Indexed by colour numbers 0 to 15, each entry 0xRRGGBB. The setters and put_pixel mask with 15,
// which keeps the lookups in range.
const std::array<std::uint32_t, 16> PALETTE = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

Graphics::Graphics() { reset(); }

// The generation counts on instead of returning to zero, so a reset also shows up as a change.
void Graphics::reset() {
    frame_.fill(0);
    colour_ = 15;
    bkcolour_ = 0;
    thickness_ = 1;
    fill_pattern_ = 1;
    fill_colour_ = 15;
    font_ = 0;
    direction_ = 0;
    charsize_ = 1;
    cx_ = 0;
    cy_ = 0;
    ++generation_;
}

void Graphics::setcolor(int colour) { colour_ = colour & 15; }
// Leaves the frame alone: pixels of colour 0 take the background when render_graphics runs, so
// this changes the picture already drawn and must raise the generation, unlike setcolor.
void Graphics::setbkcolor(int colour) {
    bkcolour_ = colour & 15;
    ++generation_;
}
void Graphics::setlinestyle(int, unsigned, int thickness) { thickness_ = thickness == 3 ? 3 : 1; }
void Graphics::setfillstyle(int pattern, int colour) {
    fill_pattern_ = pattern;
    fill_colour_ = colour & 15;
}
void Graphics::settextstyle(int font, int direction, int charsize) {
    font_ = font;
    direction_ = direction;
    charsize_ = charsize;
}

void Graphics::outtextxy(int, int, const char*) {}
void Graphics::moveto(int x, int y) {
    cx_ = x;
    cy_ = y;
}
void Graphics::lineto(int x, int y) {
    cx_ = x;
    cy_ = y;
    ++generation_;
}
void Graphics::circle(int, int, int) { ++generation_; }
// Takes the corners in either order and includes both edges: bar(5, 5, 3, 3) fills 3 by 3 pixels.
// Pattern 0 writes colour 0, which shows as the background. Clipping is left to put_pixel.
void Graphics::bar(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const int c = fill_pattern_ == 0 ? 0 : fill_colour_;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) put_pixel(x, y, c);
    ++generation_;
}
void Graphics::draw_cell(int, int, unsigned char, int) { ++generation_; }
int Graphics::textwidth(const char*) const { return 0; }
// Points off the screen are dropped without raising the generation. Rows lie one after another, so
// (2, 1) lands at SCREEN_W + 2.
void Graphics::put_pixel(int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= SCREEN_W || y >= SCREEN_H) return;
    frame_[static_cast<std::size_t>(y) * SCREEN_W + x] = static_cast<std::uint8_t>(colour & 15);
    ++generation_;
}

TextScreen::TextScreen() { clear(); }
// Also sends the cursor back to the top left.
void TextScreen::clear(std::uint8_t attr) {
    for (auto& c : cells_) c = Cell{' ', attr};
    col_ = row_ = 0;
    ++generation_;
}
void TextScreen::set_cursor(int col, int row) {
    col_ = col;
    row_ = row;
}
void TextScreen::put(unsigned char, std::uint8_t, bool) { ++generation_; }
std::string TextScreen::dump() const { return std::string(); }
void TextScreen::scroll() {}

// rgb must have room for one value per frame pixel. With background 1, a stored 0 comes out as
// 0x0000AA.
void render_graphics(const Graphics& graphics, std::uint32_t* rgb) {
    const auto& f = graphics.frame();
    for (std::size_t i = 0; i < f.size(); ++i)
        rgb[i] = f[i] == 0 ? PALETTE[static_cast<std::size_t>(graphics.getbkcolor())] : PALETTE[f[i]];
}
void render_text(const TextScreen&, std::uint32_t* rgb) {
    // Every one of the TEXT_PIXEL_W * TEXT_PIXEL_H values is written, so the buffer must hold that
    // many.
    std::fill(rgb, rgb + TEXT_PIXEL_W * TEXT_PIXEL_H, PALETTE[0]);
}
bool write_png(const std::string&, int, int, const std::uint32_t*, std::string& error) {
    error = "not written yet";
    return false;
}

}  // namespace pc
