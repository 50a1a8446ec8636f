// What the window and the shots show of the machine's screens, as 0xRRGGBB pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/parts/screen.h"

namespace pc {

// Pictures as 0xRRGGBB pixels, as the window and the screenshots show them: the graphics frame at
// 640 x 480 (colour 0 shown as the background colour), the text screen at 640 x 400 in the 8 x 16
// console font.
void render_graphics(const Graphics& graphics, std::uint32_t* rgb);
void render_text(const TextScreen& text, std::uint32_t* rgb);
// The same for some rows only (first to last, both included): pixel rows of the graphics frame,
// character rows of the text screen; `rgb` is the whole picture, of which only those rows change.
void render_graphics_rows(const Graphics& graphics, std::uint32_t* rgb, int first, int last);
void render_text_rows(const TextScreen& text, std::uint32_t* rgb, int first, int last);

// A banner over the top of a picture `width` pixels wide (the window's and the shots', never the
// program's frame): `lines` of the 8 x 16 console font, the first `heading` of them in yellow and
// the rest in white, on red, 4 pixels of red above and below. Returns the rows it covers (0 for no
// lines).
int banner_height(std::size_t lines);
int draw_banner(const std::vector<std::string>& lines, std::size_t heading, std::uint32_t* rgb, int width);

}  // namespace pc
