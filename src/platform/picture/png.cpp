// Screenshots: an RGB picture written as an 8-bit RGB PNG with libpng.
#include "platform/picture/png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host/output_file.h"

namespace pc {

namespace {

struct PngFailure {
    char message[256];
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng leaves through longjmp on an error.
bool write_rows(std::FILE* file, int width, int height, png_bytep* rows, PngFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png(const std::string& path, int width, int height, const std::uint32_t* rgb, std::string& error) {
    if (width <= 0 || height <= 0 || rgb == nullptr) {
        error = path + ": no picture to write";
        return false;
    }
    std::vector<png_byte> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height); ++i) {
        bytes[3 * i] = static_cast<png_byte>(rgb[i] >> 16);
        bytes[3 * i + 1] = static_cast<png_byte>(rgb[i] >> 8);
        bytes[3 * i + 2] = static_cast<png_byte>(rgb[i]);
    }
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = &bytes[static_cast<std::size_t>(y) * width * 3];

    const bool written = write_output_file(
        path,
        [&](std::FILE* file, std::string& why) {
            PngFailure failure{};
            if (write_rows(file, width, height, rows.data(), failure)) return true;
            why = failure.message;
            return false;
        },
        error);
    if (!written) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace pc
