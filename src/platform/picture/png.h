// Screenshots: an RGB picture written as an 8-bit RGB PNG.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// Writes an RGB picture as a PNG file; false with `error` set when it cannot.
bool write_png(const std::string& path, int width, int height, const std::uint32_t* rgb, std::string& error);

}  // namespace pc
