// The key script's shots and dumps of what is shown.
#include "platform/picture/shots.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/host/output_file.h"
#include "platform/picture/png.h"
#include "platform/picture/render.h"

namespace pc {

bool write_shot(const Display& display, const std::string& path, std::string& error) {
    if (display.graphics_mode) {
        std::vector<std::uint32_t> rgb(SCREEN_W * SCREEN_H);
        render_graphics(*display.graphics, rgb.data());
        draw_banner(display.banner, display.banner_heading, rgb.data(), SCREEN_W);
        return write_png(path, SCREEN_W, SCREEN_H, rgb.data(), error);
    }
    std::vector<std::uint32_t> rgb(TEXT_PIXEL_W * TEXT_PIXEL_H);
    render_text(*display.text, rgb.data());
    draw_banner(display.banner, display.banner_heading, rgb.data(), TEXT_PIXEL_W);
    return write_png(path, TEXT_PIXEL_W, TEXT_PIXEL_H, rgb.data(), error);
}

bool write_window_shot(const Display& display, SidePanel* panel, std::uint64_t now_us,
                       const std::string& path, std::string& error) {
    if (!panel) return write_shot(display, path, error);
    const int beside = panel->width();
    const int width = SCREEN_W + beside;
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(width) * SCREEN_H, 0);
    std::vector<std::uint32_t> screen(SCREEN_W * SCREEN_H, 0);
    int rows = SCREEN_H, top = 0;
    if (display.graphics_mode) {
        render_graphics(*display.graphics, screen.data());
    } else {
        render_text(*display.text, screen.data());
        rows = TEXT_PIXEL_H;
        top = (SCREEN_H - TEXT_PIXEL_H) / 2;
    }
    draw_banner(display.banner, display.banner_heading, screen.data(), SCREEN_W);
    for (int y = 0; y < rows; y++)
        std::copy_n(screen.begin() + static_cast<std::ptrdiff_t>(y) * SCREEN_W, SCREEN_W,
                    rgb.begin() + static_cast<std::ptrdiff_t>(y + top) * width);
    panel->refresh(now_us);
    std::vector<std::uint32_t> side(static_cast<std::size_t>(beside) * SCREEN_H);
    panel->render(side.data(), 1);
    for (int y = 0; y < SCREEN_H; y++)
        std::copy_n(side.begin() + static_cast<std::ptrdiff_t>(y) * beside, beside,
                    rgb.begin() + static_cast<std::ptrdiff_t>(y) * width + SCREEN_W);
    return write_png(path, width, SCREEN_H, rgb.data(), error);
}

bool write_dump(const Display& display, const std::string& path, std::string& error) {
    const std::string d = display.text->dump();
    return write_output_file(
        path, [&d](std::FILE* f, std::string&) { return std::fwrite(d.data(), 1, d.size(), f) == d.size(); },
        error);
}

}  // namespace pc
