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
// Hershey .jhf glyph records: columns 1-5 the glyph's number, 6-8 the count of coordinate pairs,
// then the pairs, two characters each, every coordinate being the character's code minus 'R'. The
// first pair is the glyph's left and right extent; " R" lifts the pen. A record longer than a line
// goes on at the start of the next line. y grows downwards; capitals stand from -12 to the baseline
// at 9.
//
// Two repairs of the data: a glyph whose extents are empty although it has strokes (the triplex
// 'J', number 3010, has left = right) gets extents of its strokes' width plus 2 units on each side,
// so that it no longer runs into its neighbour; and each stroked font's blank gets the average
// advance of the font's printable characters (33..126), so that runs of blanks stand about as wide
// as the same number of characters.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int FIRST_CHAR = 32;
constexpr int LAST_CHAR = 126;
constexpr int GLYPH_COUNT = LAST_CHAR - FIRST_CHAR + 1;
constexpr int PEN_UP = -128;

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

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

struct Glyph {
    int number = 0;
    int left = 0;
    int right = 0;
    std::vector<std::pair<int, int>> points;  // x == PEN_UP: the pen goes up
};

struct StrokeFont {
    std::vector<Glyph> glyphs;  // characters FIRST_CHAR..LAST_CHAR
    int cap_top = 0;
    int baseline = 0;
    double blank = 0;
};

StrokeFont read_jhf(const std::string& path) {
    const std::vector<unsigned char> bytes = read_file(path);
    std::size_t i = 0;
    auto at_end = [&] { return i >= bytes.size(); };
    // The next character of the record, stepping over line ends (a record may go on over lines).
    auto next = [&]() -> int {
        while (!at_end() && (bytes[i] == '\n' || bytes[i] == '\r')) ++i;
        if (at_end()) fail(path + ": a glyph record ends early");
        return bytes[i++];
    };
    auto field = [&](int width) {
        std::string text;
        for (int k = 0; k < width; ++k) text += static_cast<char>(next());
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string::npos) fail(path + ": empty number field");
        char* end = nullptr;
        const long value = std::strtol(text.c_str() + start, &end, 10);
        if (*end != '\0' && *end != ' ') fail(path + ": bad number field '" + text + "'");
        return static_cast<int>(value);
    };

    StrokeFont font;
    while (static_cast<int>(font.glyphs.size()) < GLYPH_COUNT) {
        while (!at_end() && (bytes[i] == '\n' || bytes[i] == '\r')) ++i;
        if (at_end()) fail(path + ": fewer than " + std::to_string(GLYPH_COUNT) + " glyphs");
        Glyph glyph;
        glyph.number = field(5);
        const int pairs = field(3);
        if (pairs < 1) fail(path + ": glyph " + std::to_string(glyph.number) + " has no extents");
        for (int k = 0; k < pairs; ++k) {
            const int cx = next();
            const int cy = next();
            if (k == 0) {
                glyph.left = cx - 'R';
                glyph.right = cy - 'R';
            } else if (cx == ' ' && cy == 'R') {
                glyph.points.emplace_back(PEN_UP, 0);
            } else {
                glyph.points.emplace_back(cx - 'R', cy - 'R');
            }
        }
        // The rest of the line, if any, belongs to no glyph.
        while (!at_end() && bytes[i] != '\n') ++i;
        font.glyphs.push_back(glyph);
    }

    for (Glyph& glyph : font.glyphs) {
        int lo = 1000;
        int hi = -1000;
        for (auto [x, y] : glyph.points)
            if (x != PEN_UP) lo = std::min(lo, x), hi = std::max(hi, x);
        if (glyph.right <= glyph.left && lo <= hi) {
            glyph.left = lo - 2;
            glyph.right = hi + 2;
        }
    }

    // The cap height from the capital H.
    const Glyph& h = font.glyphs['H' - FIRST_CHAR];
    int top = 1000;
    int bottom = -1000;
    for (auto [x, y] : h.points)
        if (x != PEN_UP) top = std::min(top, y), bottom = std::max(bottom, y);
    if (top > bottom) fail(path + ": the glyph for H has no strokes");
    font.cap_top = top;
    font.baseline = bottom;

    double sum = 0;
    for (int c = FIRST_CHAR + 1; c <= LAST_CHAR; ++c) {
        const Glyph& g = font.glyphs[c - FIRST_CHAR];
        sum += g.right - g.left;
    }
    font.blank = sum / (LAST_CHAR - FIRST_CHAR);
    return font;
}

// PSF1 (magic 36 04) or PSF2 (magic 72 b5 4a 86) console font: 256 glyphs of 8 x `height`.
std::vector<unsigned char> read_psf(const std::string& path, int height) {
    const std::vector<unsigned char> bytes = read_file(path);
    std::size_t offset = 0;
    std::size_t glyphs = 0;
    std::size_t glyph_bytes = 0;
    int width = 8;
    int rows = 0;
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    };
    if (bytes.size() >= 4 && bytes[0] == 0x36 && bytes[1] == 0x04) {
        offset = 4;
        glyphs = (bytes[2] & 0x01) ? 512 : 256;
        glyph_bytes = bytes[3];
        rows = bytes[3];
    } else if (bytes.size() >= 32 && u32(0) == 0x864ab572u) {
        offset = u32(8);
        glyphs = u32(16);
        glyph_bytes = u32(20);
        rows = static_cast<int>(u32(24));
        width = static_cast<int>(u32(28));
    } else {
        fail(path + ": not a PSF font");
    }
    if (width != 8 || rows != height || glyph_bytes != static_cast<std::size_t>(height))
        fail(path + ": expected glyphs of 8 x " + std::to_string(height) + ", found " +
             std::to_string(width) + " x " + std::to_string(rows));
    if (glyphs < 256 || bytes.size() < offset + 256 * glyph_bytes) fail(path + ": fewer than 256 glyphs");
    return {bytes.begin() + static_cast<long>(offset),
            bytes.begin() + static_cast<long>(offset + 256 * glyph_bytes)};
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
        const StrokeFont triplex = read_jhf(argv[2]);
        const StrokeFont small = read_jhf(argv[3]);
        const std::vector<unsigned char> bitmap8 = read_psf(argv[4], 8);
        const std::vector<unsigned char> console16 = read_psf(argv[5], 16);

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
            "#include \"platform/fonts_data.h\"\n\n"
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
