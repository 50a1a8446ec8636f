// Makes the program's icon from its own drawing of the layout: the track as the editor shows it
// (yellow, thick, on blue), drawn by the program's routine on the headless screen, cut to the
// track with a margin, and written as a 256 x 256 PNG with rounded corners; and the same layout from
// the same tables as an SVG.
//
//   velkor_icon OUT.png OUT.svg
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/parts/screen.h"
#include "platform/pc.h"
#include "track/track.h"

namespace {

constexpr int SIZE = 256;
constexpr int BACKGROUND = 1;  // blue
constexpr int TRACK = 14;      // yellow

struct Box {
    int left, top, right, bottom;  // inclusive
};

// The square around everything drawn, with a margin, kept on the screen.
Box square_around_drawing(const pc::Graphics& g) {
    Box b{pc::SCREEN_W, pc::SCREEN_H, -1, -1};
    for (int y = 0; y < pc::SCREEN_H; y++)
        for (int x = 0; x < pc::SCREEN_W; x++)
            if (g.pixel(x, y) != 0) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    const int side = std::max(b.right - b.left, b.bottom - b.top) * 112 / 100;
    const int cx = (b.left + b.right) / 2;
    const int cy = (b.top + b.bottom) / 2;
    return {cx - side / 2, cy - side / 2, cx - side / 2 + side, cy - side / 2 + side};
}

// The colour index the screen shows at (x, y): colour 0 is the background colour.
int shown(const pc::Graphics& g, int x, int y) {
    if (x < 0 || y < 0 || x >= pc::SCREEN_W || y >= pc::SCREEN_H) return BACKGROUND;
    const int c = g.pixel(x, y);
    return c == 0 ? BACKGROUND : c;
}

bool write_rgba_png(const std::string& path, const std::vector<unsigned char>& rgba) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, SIZE, SIZE, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < SIZE; y++) png_write_row(png, rgba.data() + static_cast<std::size_t>(y) * SIZE * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

// How much of the icon's pixel (x, y) lies inside its rounded square, 0 to 1.
double inside_rounded(double x, double y) {
    constexpr double RADIUS = SIZE * 0.12;
    const double cx = std::clamp(x, RADIUS, SIZE - RADIUS);
    const double cy = std::clamp(y, RADIUS, SIZE - RADIUS);
    const double d = std::hypot(x - cx, y - cy);
    return std::clamp(RADIUS - d + 0.5, 0.0, 1.0);
}

std::vector<unsigned char> icon_pixels(const pc::Graphics& g, const Box& box) {
    std::vector<unsigned char> rgba(static_cast<std::size_t>(SIZE) * SIZE * 4);
    const double step = static_cast<double>(box.right - box.left) / SIZE;
    constexpr int SAMPLES = 4;  // per axis, within each icon pixel
    for (int y = 0; y < SIZE; y++) {
        for (int x = 0; x < SIZE; x++) {
            double sum[3] = {0, 0, 0};
            for (int sy = 0; sy < SAMPLES; sy++) {
                for (int sx = 0; sx < SAMPLES; sx++) {
                    const int px = box.left + static_cast<int>((x + (sx + 0.5) / SAMPLES) * step);
                    const int py = box.top + static_cast<int>((y + (sy + 0.5) / SAMPLES) * step);
                    const std::uint32_t rgb = pc::PALETTE[static_cast<std::size_t>(shown(g, px, py))];
                    sum[0] += (rgb >> 16) & 0xff;
                    sum[1] += (rgb >> 8) & 0xff;
                    sum[2] += rgb & 0xff;
                }
            }
            unsigned char* p = rgba.data() + (static_cast<std::size_t>(y) * SIZE + x) * 4;
            for (int k = 0; k < 3; k++)
                p[k] = static_cast<unsigned char>(std::lround(sum[k] / (SAMPLES * SAMPLES)));
            p[3] = static_cast<unsigned char>(std::lround(255 * inside_rounded(x + 0.5, y + 0.5)));
        }
    }
    return rgba;
}

std::string hex(int colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", pc::PALETTE[static_cast<std::size_t>(colour)]);
    return text;
}

// The same layout as lines, from the tables the drawing used, in the screen's pixels and with the
// drawing's offsets (every point 10 pixels down; the ticks 6 pixels long).
std::string icon_svg(const double* line, const double* stan, const Box& box) {
    const double xx = pc::getmaxx();
    const double yy = pc::getmaxy();
    const int side = box.right - box.left;
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << SIZE << "\" height=\"" << SIZE
        << "\" viewBox=\"" << box.left << ' ' << box.top << ' ' << side << ' ' << side << "\">\n"
        << "  <rect x=\"" << box.left << "\" y=\"" << box.top << "\" width=\"" << side << "\" height=\""
        << side << "\" rx=\"" << side * 0.12 << "\" fill=\"" << hex(BACKGROUND) << "\"/>\n"
        << "  <g stroke=\"" << hex(TRACK)
        << "\" stroke-width=\"3\" stroke-linecap=\"square\" fill=\"none\">\n";
    for (int a = 1; a < 97; a += 4) {
        svg << "    <line x1=\"" << static_cast<int>(line[a] * xx) << "\" y1=\""
            << static_cast<int>(line[a + 1] * yy + 10) << "\" x2=\"" << static_cast<int>(line[a + 2] * xx)
            << "\" y2=\"" << static_cast<int>(line[a + 3] * yy + 10) << "\"/>\n";
    }
    for (int a = 1; a < 46; a += 3) {
        const int x = static_cast<int>(stan[a] * xx);
        const int y = static_cast<int>(stan[a + 1] * yy);
        const bool horizontal_track = stan[a + 2] == 1.0;
        svg << "    <line x1=\"" << x << "\" y1=\"" << y + 10 << "\" x2=\"" << (horizontal_track ? x : x + 6)
            << "\" y2=\"" << (horizontal_track ? y + 4 : y + 10) << "\"/>\n";
    }
    svg << "  </g>\n</svg>\n";
    return svg.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velkor_icon OUT.png OUT.svg\n");
        return 2;
    }
    double line[velkor::LINE_SIZE] = {};
    double stan[velkor::STAN_SIZE] = {};
    velkor::data(line, stan);

    pc::HeadlessMachine machine;
    int driver = 0, mode = 0;
    pc::initgraph(&driver, &mode, "");
    pc::setbkcolor(BACKGROUND);
    pc::setcolor(TRACK);
    pc::setlinestyle(0, 3, 3);
    velkor::grafika(line, stan);

    const pc::Graphics& g = machine.graphics();
    const Box box = square_around_drawing(g);
    if (!write_rgba_png(argv[1], icon_pixels(g, box))) {
        std::fprintf(stderr, "velkor_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    std::ofstream svg(argv[2], std::ios::binary);
    svg << icon_svg(line, stan, box);
    if (!svg.flush()) {
        std::fprintf(stderr, "velkor_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
