// The screens turned into pictures: the graphics frame and the text screen as 0xRRGGBB pixels, and
// the banner over them.
#include "platform/picture/render.h"

#include <algorithm>

#include "platform/parts/fonts_data.h"

namespace pc {

void render_graphics_rows(const Graphics& graphics, std::uint32_t* rgb, int first, int last) {
    const auto& frame = graphics.frame();
    const std::uint32_t background = PALETTE[static_cast<std::size_t>(graphics.getbkcolor() & 15)];
    const std::size_t end = static_cast<std::size_t>(last + 1) * SCREEN_W;
    for (std::size_t i = static_cast<std::size_t>(first) * SCREEN_W; i < end; ++i)
        rgb[i] = frame[i] == 0 ? background : PALETTE[frame[i] & 15];
}

void render_graphics(const Graphics& graphics, std::uint32_t* rgb) {
    render_graphics_rows(graphics, rgb, 0, SCREEN_H - 1);
}

void render_text_rows(const TextScreen& text, std::uint32_t* rgb, int first, int last) {
    for (int row = first; row <= last; ++row)
        for (int col = 0; col < TEXT_COLS; ++col) {
            const TextScreen::Cell& cell = text.cell(col, row);
            const std::uint32_t fg = PALETTE[cell.attr & 15];
            // Bit 7 of the attribute is the blink bit, as on the PC's text screen: shown steady.
            const std::uint32_t bg = PALETTE[(cell.attr >> 4) & 7];
            for (int r = 0; r < CELL_H; ++r) {
                const std::uint8_t bits = fonts::CONSOLE16[cell.ch][r];
                std::uint32_t* line =
                    rgb + static_cast<std::size_t>(row * CELL_H + r) * TEXT_PIXEL_W + col * CELL_W;
                for (int c = 0; c < CELL_W; ++c) line[c] = (bits & (0x80 >> c)) != 0 ? fg : bg;
            }
        }
}

void render_text(const TextScreen& text, std::uint32_t* rgb) {
    render_text_rows(text, rgb, 0, TEXT_ROWS - 1);
}

namespace {
constexpr int BANNER_PAD = 4;
constexpr std::uint32_t BANNER_BACK = 0xAA0000, BANNER_FIRST = 0xFFFF55, BANNER_REST = 0xFFFFFF;
}  // namespace

int banner_height(std::size_t lines) {
    return lines == 0 ? 0 : static_cast<int>(lines) * CELL_H + 2 * BANNER_PAD;
}

int draw_banner(const std::vector<std::string>& lines, std::size_t heading, std::uint32_t* rgb, int width) {
    const int height = banner_height(lines.size());
    for (int y = 0; y < height; ++y)
        std::fill_n(rgb + static_cast<std::size_t>(y) * width, width, BANNER_BACK);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::uint32_t fg = n < heading ? BANNER_FIRST : BANNER_REST;
        const int top = BANNER_PAD + static_cast<int>(n) * CELL_H;
        const int left = CELL_W;
        for (std::size_t k = 0; k < lines[n].size(); ++k) {
            const int x0 = left + static_cast<int>(k) * CELL_W;
            if (x0 + CELL_W > width) break;
            const auto ch = static_cast<unsigned char>(lines[n][k]);
            for (int r = 0; r < CELL_H; ++r) {
                const std::uint8_t bits = fonts::CONSOLE16[ch][r];
                std::uint32_t* row = rgb + static_cast<std::size_t>(top + r) * width + x0;
                for (int c = 0; c < CELL_W; ++c)
                    if (bits & (0x80 >> c)) row[c] = fg;
            }
        }
    }
    return height;
}

}  // namespace pc
