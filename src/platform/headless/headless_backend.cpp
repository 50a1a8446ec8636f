// The headless backend's shots and dumps.
#include "platform/headless/headless_backend.h"

#include <cstdio>
#include <vector>

#include "platform/host/output_file.h"

namespace pc {

bool HeadlessBackend::write_shot(const Display& display, const std::string& path, std::string& error) {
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

bool HeadlessBackend::write_dump(const Display& display, const std::string& path, std::string& error) {
    const std::string d = display.text->dump();
    return write_output_file(
        path, [&d](std::FILE* f, std::string&) { return std::fwrite(d.data(), 1, d.size(), f) == d.size(); },
        error);
}

}  // namespace pc
