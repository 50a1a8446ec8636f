// The two screens of the machine: the 640 x 480 graphics frame with its drawing state, and the
// 80 x 25 text screen. Both are plain memory: the pc:: drawing routines and the Console write into
// them, the backends show them (platform/picture/ turns them into pictures).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

inline constexpr int SCREEN_W = 640;
inline constexpr int SCREEN_H = 480;
inline constexpr int TEXT_COLS = 80;
inline constexpr int TEXT_ROWS = 25;
inline constexpr int CELL_W = 8;  // console cells, in both modes
inline constexpr int CELL_H = 16;
inline constexpr int GRAPHICS_ROWS = SCREEN_H / CELL_H;  // the console's rows on the graphics screen: 30
inline constexpr int TEXT_PIXEL_W = TEXT_COLS * CELL_W;  // 640
inline constexpr int TEXT_PIXEL_H = TEXT_ROWS * CELL_H;  // 400

// The standard 16-colour palette as 0xRRGGBB.
extern const std::array<std::uint32_t, 16> PALETTE;

// The graphics screen: colour indices and the drawing state of the graphics calls.
class Graphics {
public:
    Graphics();

    // Entering graphics mode 2 (or a fresh initialisation): clears the frame to 0 and restores every
    // default: colour 15, background 0, solid lines of thickness 1, solid fill in colour 15, the
    // default 8 x 8 font horizontal at size 1, current position (0, 0).
    void reset();

    void setcolor(int colour);
    int getcolor() const { return colour_; }
    void setbkcolor(int colour);
    int getbkcolor() const { return bkcolour_; }
    void setlinestyle(int linestyle, unsigned pattern, int thickness);
    void setfillstyle(int pattern, int colour);
    void settextstyle(int font, int direction, int charsize);

    void outtextxy(int x, int y, const char* text);
    void moveto(int x, int y);
    void lineto(int x, int y);
    void circle(int x, int y, int radius);
    void bar(int left, int top, int right, int bottom);

    // The console's teletype on the graphics screen: one glyph of the 8 x 16 console font in the
    // cell at column `col`, row `row` (0-based, 80 x 30 cells), its foreground pixels in `colour`,
    // the rest of the cell in colour 0.
    void draw_cell(int col, int row, unsigned char ch, int colour);
    // The console's scroll: the whole frame moves up by `rows` pixel rows, and the rows that come
    // in at the bottom are colour 0.
    void scroll_up(int rows);

    // How wide a text would be in the current text style, in pixels.
    int textwidth(const char* text) const;

    std::uint8_t pixel(int x, int y) const { return frame_[static_cast<std::size_t>(y) * SCREEN_W + x]; }
    void put_pixel(int x, int y, int colour);  // clipped
    const std::array<std::uint8_t, SCREEN_W * SCREEN_H>& frame() const { return frame_; }

    // Grows whenever the picture may have changed (pixels or background colour).
    std::uint64_t generation() const { return generation_; }

    // A screen nobody will see (the dry run's): the drawing state is kept as ever, but no pixel is
    // drawn.
    void set_unseen(bool unseen) { unseen_ = unseen; }

private:
    bool unseen_ = false;
    std::array<std::uint8_t, SCREEN_W * SCREEN_H> frame_{};
    int colour_ = 15;
    int bkcolour_ = 0;
    int thickness_ = 1;
    int fill_pattern_ = 1;
    int fill_colour_ = 15;
    int font_ = 0;
    int direction_ = 0;
    int charsize_ = 1;
    int cx_ = 0;
    int cy_ = 0;
    std::uint64_t generation_ = 1;
};

// The text screen: characters with attributes (low nibble foreground, high nibble background).
class TextScreen {
public:
    struct Cell {
        unsigned char ch = ' ';
        std::uint8_t attr = 0x07;
    };

    TextScreen();

    // Clears every cell to a blank in `attr` and puts the cursor home.
    void clear(std::uint8_t attr = 0x07);
    // Cursor, 0-based.
    void set_cursor(int col, int row);
    int cursor_col() const { return col_; }
    int cursor_row() const { return row_; }
    // Writes one character at the cursor in `attr` and advances, as the console does: '\n' moves one
    // row down (and with `newline_returns` to column 0 as well), '\r' to column 0, '\b' one column
    // back, '\a' nothing; past the last column the line wraps; past the last row the screen scrolls
    // up by one row.
    void put(unsigned char ch, std::uint8_t attr, bool newline_returns);
    // The teletype of standard output: as put() with '\n' returning to column 0, but a character
    // takes the colours of the cell it lands in, so text shows in the colours the screen was
    // cleared with; a line scrolled in takes the colours of the cell the cursor stood on.
    void teletype(unsigned char ch);

    const Cell& cell(int col, int row) const {
        return cells_[static_cast<std::size_t>(row) * TEXT_COLS + col];
    }
    // The 25 lines of 80 characters, each ending in '\n'.
    std::string dump() const;

    std::uint64_t generation() const { return generation_; }

private:
    void scroll();
    // put() and teletype(): `attr` below 0 keeps each cell's colours.
    void write(unsigned char ch, int attr, bool newline_returns);
    std::array<Cell, TEXT_COLS * TEXT_ROWS> cells_{};
    int col_ = 0;
    int row_ = 0;
    std::uint64_t generation_ = 1;
};

// Words folded into lines of at most `columns` characters (a longer word is cut).
std::vector<std::string> fold_words(const std::string& text, std::size_t columns);

}  // namespace pc
