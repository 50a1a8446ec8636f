// fontgen: turns Debian's font data into a C++ source file that the platform library compiles in,
// so that the program needs no font file at run time.
//
//   fontgen OUT.cpp TRIPLEX.jhf SMALL.jhf BITMAP8.psf[.gz] CONSOLE16.psf[.gz]
//
// What the build feeds it (tools/CMakeLists.txt):
//   - the triplex font: /usr/share/hershey-fonts/rowmant.jhf, Hershey's "Roman triplex" face;
//   - the small font:   /usr/share/hershey-fonts/rowmans.jhf, Hershey's "Roman simplex" face;
//     of both files the first 95 glyphs, which stand for the characters 32 (blank) to 126 ('~') in
//     ASCII order; the 96th glyph (a little circle at code 127) is left out. The Hershey numbers of
//     the glyphs used are written as comments beside each glyph in the generated file; for example
//     rowmant: 3199 blank, 3200..3209 digits, 3001..3026 capitals, 3101..3126 small letters;
//     rowmans: 699 blank, 700..709 digits, 501..526 capitals, 601..626 small letters;
//   - the 8 x 8 bitmap font:  /usr/share/consolefonts/Lat15-VGA8.psf.gz, glyphs 0..255;
//   - the 8 x 16 console font: /usr/share/consolefonts/Lat15-VGA16.psf.gz, glyphs 0..255;
//     in both the glyphs for ASCII stand at the ASCII codes.
//
// The formats and the repairs of the data are described in fontgen_parse.h.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fontgen_parse.h"

namespace {

using namespace fontgen;

// Reads a whole file, gzip-compressed or plain (zlib passes plain files through).
std::vector<unsigned char> read_file(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) fail("cannot open " + path);
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    for (;;) {
        const int n = gzread(file, buffer, sizeof buffer);
        if (n < 0) {
            gzclose(file);
            fail("cannot read " + path);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    gzclose(file);
    return bytes;
}

std::string quoted_char(int c) {
    if (c == '\\') return "backslash";
    if (c == ' ') return "blank";
    return std::string("'") + static_cast<char>(c) + "'";
}

void write_stroke_font(std::FILE* out, const char* name, const std::string& source, const StrokeFont& font) {
    std::fprintf(out, "// %s, from %s\n", name, source.c_str());
    std::fprintf(out, "const std::int8_t %s_POINTS[] = {\n", name);
    std::vector<int> first;
    int index = 0;
    for (std::size_t g = 0; g < font.glyphs.size(); ++g) {
        first.push_back(index);
        std::fprintf(out, "    // %s, Hershey %d\n   ", quoted_char(FIRST_CHAR + static_cast<int>(g)).c_str(),
                     font.glyphs[g].number);
        for (auto [x, y] : font.glyphs[g].points) {
            std::fprintf(out, " %d,%d,", x, y);
            ++index;
        }
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "    0, 0};\n\n");
    std::fprintf(out, "const StrokeGlyph %s_GLYPHS[] = {\n", name);
    for (std::size_t g = 0; g < font.glyphs.size(); ++g)
        std::fprintf(out, "    {%d, %d, %d, %zu},  // %s\n", font.glyphs[g].left, font.glyphs[g].right,
                     first[g], font.glyphs[g].points.size(),
                     quoted_char(FIRST_CHAR + static_cast<int>(g)).c_str());
    std::fprintf(out, "};\n\n");
    std::fprintf(out, "const StrokeFont %s = {%d, %d, %d, %d, %.6f, %s_GLYPHS, %s_POINTS};\n\n", name,
                 FIRST_CHAR, LAST_CHAR, font.cap_top, font.baseline, font.blank, name, name);
}

void write_bitmap(std::FILE* out, const char* name, const std::vector<unsigned char>& bits, int height) {
    std::fprintf(out, "const std::uint8_t %s[256][%d] = {\n", name, height);
    for (int c = 0; c < 256; ++c) {
        std::fprintf(out, "    {");
        for (int r = 0; r < height; ++r)
            std::fprintf(out, "0x%02x%s", bits[static_cast<std::size_t>(c * height + r)],
                         r + 1 < height ? "," : "");
        std::fprintf(out, "},  // %d\n", c);
    }
    std::fprintf(out, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: fontgen OUT.cpp TRIPLEX.jhf SMALL.jhf BITMAP8.psf.gz CONSOLE16.psf.gz\n");
        return 2;
    }
    try {
        const StrokeFont triplex = parse_jhf(read_file(argv[2]), argv[2]);
        const StrokeFont small = parse_jhf(read_file(argv[3]), argv[3]);
        const std::vector<unsigned char> bitmap8 = parse_psf(read_file(argv[4]), argv[4], 8);
        const std::vector<unsigned char> console16 = parse_psf(read_file(argv[5]), argv[5], 16);

        const std::string temporary = std::string(argv[1]) + ".tmp";
        std::FILE* out = std::fopen(temporary.c_str(), "w");
        if (out == nullptr) fail("cannot write " + temporary);
        std::fprintf(
            out,
            "// Generated by tools/fontgen from Debian's hershey-fonts-data and console-setup-linux;"
            " do not edit.\n"
            "// The Hershey Fonts were originally created by Dr. A. V. Hershey while working at the\n"
            "// U. S. National Bureau of Standards. The format of the font data was originally\n"
            "// created by James Hurt, Cognition, Inc.\n"
            "#include \"platform/parts/fonts_data.h\"\n\n"
            "namespace pc::fonts {\n\n");
        write_stroke_font(out, "TRIPLEX", argv[2], triplex);
        write_stroke_font(out, "SMALL", argv[3], small);
        std::fprintf(out, "// The 8 x 8 bitmap font, from %s\n", argv[4]);
        write_bitmap(out, "BITMAP8", bitmap8, 8);
        std::fprintf(out, "// The 8 x 16 console font, from %s\n", argv[5]);
        write_bitmap(out, "CONSOLE16", console16, 16);
        std::fprintf(out, "}  // namespace pc::fonts\n");
        const bool written = std::ferror(out) == 0;
        if (std::fclose(out) != 0 || !written) fail("cannot write " + temporary);
        if (std::rename(temporary.c_str(), argv[1]) != 0)
            fail("cannot rename " + temporary + " to " + argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fontgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
