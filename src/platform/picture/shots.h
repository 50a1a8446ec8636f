// The key script's "shot", "window-shot" and "dump": what is shown, saved to a file (written beside
// and renamed). Every backend saves them the same way.
#pragma once

#include <cstdint>
#include <string>

#include "platform/picture/display.h"

namespace pc {

// The screen as shown, as a PNG: the graphics frame at 640 x 480, or the text screen at
// 640 x 400. False with `error` set when it cannot be written.
bool write_shot(const Display& display, const std::string& path, std::string& error);
// The picture as the window shows it at scale 1: the screen (the text screen between black
// bands, as the window shows it) and `panel` beside it, brought up to `now_us`; without a panel
// the same as write_shot.
bool write_window_shot(const Display& display, SidePanel* panel, std::uint64_t now_us,
                       const std::string& path, std::string& error);
// The text screen's 25 lines of 80 characters.
bool write_dump(const Display& display, const std::string& path, std::string& error);

}  // namespace pc
