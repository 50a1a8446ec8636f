// The font generator's parsers, fed data of our own, and the fonts it built into the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../tools/fontgen_parse.h"
#include "platform/parts/fonts_data.h"

namespace {

std::vector<unsigned char> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A .jhf record: number, pair count (the extents included), then the pairs.
std::string record(int number, const std::string& pairs) {
    char head[32];
    std::snprintf(head, sizeof head, "%5d%3zu", number, pairs.size() / 2);
    return head + pairs;
}

// A font of 95 glyphs: every glyph a short vertical bar from the cap line to the baseline, 10
// units wide; `special` replaces the records of some characters.
std::string jhf(const std::vector<std::pair<char, std::string>>& special = {}) {
    std::string text;
    for (int c = fontgen::FIRST_CHAR; c <= fontgen::LAST_CHAR; ++c) {
        std::string line = record(1000 + c, c == ' ' ? "MW" : "MWRFR[");
        for (const auto& [ch, replacement] : special)
            if (ch == c) line = replacement;
        text += line + "\n";
    }
    return text;
}

TEST(FontgenJhf, ReadsExtentsStrokesAndPenUps) {
    // 'H': extents -10..10, left stem, pen up, right stem, pen up, bar.
    const std::string h = record(3008, "H\\LFL[ RXFX[ RLPXP");
    const fontgen::StrokeFont font = fontgen::parse_jhf(bytes(jhf({{'H', h}})), "test.jhf");
    ASSERT_EQ(font.glyphs.size(), 95u);
    const fontgen::Glyph& glyph = font.glyphs['H' - 32];
    EXPECT_EQ(glyph.number, 3008);
    EXPECT_EQ(glyph.left, -10);
    EXPECT_EQ(glyph.right, 10);
    const std::vector<std::pair<int, int>> expected = {
        {-6, -12}, {-6, 9}, {fontgen::PEN_UP, 0}, {6, -12}, {6, 9}, {fontgen::PEN_UP, 0}, {-6, -2}, {6, -2}};
    EXPECT_EQ(glyph.points, expected);
    EXPECT_EQ(font.cap_top, -12);
    EXPECT_EQ(font.baseline, 9);
}

TEST(FontgenJhf, RecordContinuedOnTheNextLine) {
    // A record longer than a line goes on at the start of the following line(s).
    std::string pairs = "H\\";
    for (int i = 0; i < 100; ++i) pairs += i % 2 == 0 ? "LF" : "L[";
    std::string wrapped = record(3008, pairs);
    const std::string single = wrapped;
    wrapped.insert(72, "\n");
    wrapped.insert(72 + 1 + 72, "\r\n");
    const fontgen::StrokeFont a = fontgen::parse_jhf(bytes(jhf({{'H', single}})), "single.jhf");
    const fontgen::StrokeFont b = fontgen::parse_jhf(bytes(jhf({{'H', wrapped}})), "wrapped.jhf");
    EXPECT_EQ(b.glyphs['H' - 32].points.size(), 100u);
    EXPECT_EQ(b.glyphs['H' - 32].points, a.glyphs['H' - 32].points);
    EXPECT_EQ(b.glyphs['I' - 32].number, 1000 + 'I');  // the next record is found after it
}

TEST(FontgenJhf, EmptyExtentsOfADrawnGlyphAreRepaired) {
    // The triplex J of the Debian data has left = right; the glyph spans -6..6.
    const fontgen::StrokeFont font =
        fontgen::parse_jhf(bytes(jhf({{'J', record(3010, "JJLFX[")}, {'~', record(2246, "RR")}})), "j.jhf");
    EXPECT_EQ(font.glyphs['J' - 32].left, -8);
    EXPECT_EQ(font.glyphs['J' - 32].right, 8);
    // A glyph without strokes keeps its extents, empty or not.
    EXPECT_EQ(font.glyphs['~' - 32].left, 0);
    EXPECT_EQ(font.glyphs['~' - 32].right, 0);
}

TEST(FontgenJhf, BlankIsTheAverageAdvanceOfThePrintableCharacters) {
    // 93 characters of advance 10 and one ('W') of 104: the average is 11.
    const fontgen::StrokeFont font =
        fontgen::parse_jhf(bytes(jhf({{'W', record(3023, "\x1e\x86RFR[")}})), "w.jhf");
    EXPECT_EQ(font.glyphs['W' - 32].right - font.glyphs['W' - 32].left, 104);
    EXPECT_DOUBLE_EQ(font.blank, 11.0);
}

TEST(FontgenJhf, BrokenFilesAreRefusedWithTheirName) {
    const std::string full = jhf();
    const std::string broken[] = {
        full.substr(0, full.size() / 2),  // too few glyphs
        full.substr(0, full.size() - 4),  // the last record cut short
        "abcde  3MWRFR[\n" + full,        // not a number
        record(1, "") + "\n" + full,      // no extents
    };
    for (const std::string& text : broken) {
        try {
            fontgen::parse_jhf(bytes(text), "broken.jhf");
            ADD_FAILURE() << "accepted: " << text.substr(0, 20);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("broken.jhf"), std::string::npos) << e.what();
        }
    }
}

std::vector<unsigned char> psf1(int height, bool with_512 = false) {
    std::vector<unsigned char> data = {0x36, 0x04, static_cast<unsigned char>(with_512 ? 0x03 : 0x02),
                                       static_cast<unsigned char>(height)};
    const int glyphs = with_512 ? 512 : 256;
    for (int g = 0; g < glyphs; ++g)
        for (int r = 0; r < height; ++r) data.push_back(static_cast<unsigned char>(g + r));
    return data;
}

std::vector<unsigned char> psf2(int height, int width, std::uint32_t header_size = 32) {
    std::vector<unsigned char> data;
    auto u32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) data.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    u32(0x864ab572u);
    u32(0);
    u32(header_size);
    u32(1);
    u32(256);
    u32(static_cast<std::uint32_t>(height));
    u32(static_cast<std::uint32_t>(height));
    u32(static_cast<std::uint32_t>(width));
    data.resize(header_size, 0xEE);
    for (int g = 0; g < 256; ++g)
        for (int r = 0; r < height; ++r) data.push_back(static_cast<unsigned char>(g ^ r));
    return data;
}

TEST(FontgenPsf, ReadsBothHeaderVersions) {
    const std::vector<unsigned char> one = fontgen::parse_psf(psf1(8), "one.psf", 8);
    ASSERT_EQ(one.size(), 256u * 8u);
    EXPECT_EQ(one['A' * 8 + 3], static_cast<unsigned char>('A' + 3));
    const std::vector<unsigned char> many = fontgen::parse_psf(psf1(16, true), "many.psf", 16);
    ASSERT_EQ(many.size(), 256u * 16u);  // the first 256 of 512
    EXPECT_EQ(many[255 * 16 + 15], static_cast<unsigned char>(255 + 15));
    // PSF2, with a header longer than its fixed part
    const std::vector<unsigned char> two = fontgen::parse_psf(psf2(16, 8, 40), "two.psf", 16);
    ASSERT_EQ(two.size(), 256u * 16u);
    EXPECT_EQ(two['T' * 16 + 5], static_cast<unsigned char>('T' ^ 5));
}

TEST(FontgenPsf, WrongShapesAndTruncatedFilesAreRefused) {
    std::vector<unsigned char> cut = psf1(8);
    cut.resize(cut.size() - 1);
    const std::vector<std::vector<unsigned char>> broken = {psf1(16), psf2(8, 9), psf2(14, 8), cut,
                                                            bytes("not a font at all, really")};
    for (std::size_t i = 0; i < broken.size(); ++i)
        EXPECT_THROW(fontgen::parse_psf(broken[i], "bad.psf", 8), std::runtime_error) << "case " << i;
}

// The fonts built into the program.

TEST(BuiltInFonts, StrokedFacesCoverThePrintableCharacters) {
    for (const pc::fonts::StrokeFont* font : {&pc::fonts::TRIPLEX, &pc::fonts::SMALL}) {
        EXPECT_EQ(font->first_char, 32);
        EXPECT_EQ(font->last_char, 126);
        EXPECT_EQ(font->cap_top, -12);
        EXPECT_EQ(font->baseline, 9);
        EXPECT_EQ(font->glyph(31), nullptr);
        EXPECT_EQ(font->glyph(127), nullptr);
        for (int c = 33; c <= 126; ++c) {
            const pc::fonts::StrokeGlyph* glyph = font->glyph(static_cast<unsigned char>(c));
            ASSERT_NE(glyph, nullptr);
            EXPECT_GT(glyph->right, glyph->left) << "character " << c;
            EXPECT_GT(glyph->count, 0) << "character " << c;
        }
        EXPECT_GT(font->blank_advance, 15);
        EXPECT_LT(font->blank_advance, 22);
    }
}

TEST(BuiltInFonts, BitmapFacesHaveTheirAsciiGlyphsAtTheAsciiCodes) {
    // The blank is empty, 'T' has its bar on top and its stem in the middle, '_' sits low.
    for (int r = 0; r < 8; ++r) EXPECT_EQ(pc::fonts::BITMAP8[' '][r], 0);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(pc::fonts::CONSOLE16[' '][r], 0);
    int top_bar = 0;
    for (int r = 0; r < 3; ++r)
        top_bar = std::max(top_bar, std::popcount(static_cast<unsigned>(pc::fonts::BITMAP8['T'][r])));
    EXPECT_GE(top_bar, 5);
    EXPECT_NE(pc::fonts::BITMAP8['T'][4] & 0x18, 0);
    int low = 0;
    for (int r = 10; r < 16; ++r) low |= pc::fonts::CONSOLE16['_'][r];
    EXPECT_NE(low, 0);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(pc::fonts::CONSOLE16['_'][r], 0);
    // Different letters, different glyphs.
    EXPECT_NE(std::memcmp(pc::fonts::CONSOLE16['O'], pc::fonts::CONSOLE16['Q'], 16), 0);
    EXPECT_NE(std::memcmp(pc::fonts::BITMAP8['l'], pc::fonts::BITMAP8['1'], 8), 0);
}

}  // namespace
