// What is shown: the machine's screen as it stands, with the platform's banner over it, and the
// panel a window may show beside it. The window presents them; the shots save them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/parts/screen.h"

namespace pc {

// What is on the screen right now.
struct Display {
    bool graphics_mode = false;
    const Graphics* graphics = nullptr;
    const TextScreen* text = nullptr;
    // Grows whenever what is shown may have changed (either screen, the mode, the background, the
    // banner).
    std::uint64_t generation = 0;
    // The platform's own lines over the top of the picture (why the train was stopped and what to
    // do), or none. Shown in the window and the shots; the program's screens never hold them.
    std::vector<std::string> banner;
    std::size_t banner_heading = 0;  // its first lines, in yellow: why
};

// What the window shows to the right of the picture (the monitor), drawn by the platform at the
// window's scale. The program's picture, shots and dumps never include it.
class SidePanel {
public:
    virtual ~SidePanel() = default;
    // Its width in picture pixels; its height is the picture's.
    virtual int width() const = 0;
    // Brings the panel up to `now_us`; the result grows whenever its picture changes.
    virtual std::uint64_t refresh(std::uint64_t now_us) = 0;
    // What the last refresh returned.
    virtual std::uint64_t generation() const = 0;
    // The next moment at which the panel changes by itself (`now_us`: it does all the time, as a
    // train on its way), as of the last refresh; nothing when only what it is told changes it.
    virtual std::optional<std::uint64_t> next_change_us(std::uint64_t /*now_us*/) const {
        return std::nullopt;
    }
    // Draws it into `rgb`, width() * scale by SCREEN_H * scale pixels, row by row.
    virtual void render(std::uint32_t* rgb, int scale) const = 0;
    // A click at (x, y) in the panel's picture pixels. True when it pressed the panel's STOP button:
    // the backend then gives the machine the emergency stop.
    virtual bool click(int x, int y) = 0;
};

}  // namespace pc
