// The two screens of the machine: the graphics frame with its raster (lines, rings, bars, text in
// the three fonts) and the text screen with its teletype.
#include "platform/parts/screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/parts/fonts_data.h"
#include "platform/pc.h"

namespace pc {

const std::array<std::uint32_t, 16> PALETTE = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {

// Stroked text sizes 1..10 as fractions of the font's own size (size 4).
constexpr double SIZE_RATIO[10] = {3.0 / 5, 2.0 / 3, 3.0 / 4, 1.0, 4.0 / 3,
                                   5.0 / 3, 2.0,     5.0 / 2, 3.0, 10.0 / 3};

// Pixels per font unit at size 4, across and down. A capital spans 21 units. The triplex capital
// stands 15.75 pixels tall at size 4 and 21 at size 5, the menus' size, so that the longest menu
// line and the quit question fit on the screen from x = 49. The small font at size 1 (the panels'
// size): its capital stands 8.4 pixels tall (9 rows lit, leaving one free row between the panels'
// rows 10 pixels apart), and its characters are drawn a little wider than tall so that they advance
// about 7.8 pixels on average: the manual panel's words then stand over their bars and the run
// panel's closing arrow clears the station column.
struct Unit {
    double x;
    double y;
};
constexpr Unit TRIPLEX_UNIT = {0.75, 0.75};
constexpr Unit SMALL_UNIT = {0.43 / 0.6, 0.4 / 0.6};

int clamp_size(int charsize) {
    return std::clamp(charsize, 1, 10);
}

int round_to_int(double v) {
    return static_cast<int>(std::floor(v + 0.5));
}

const fonts::StrokeFont* stroke_font(int font) {
    if (font == TRIPLEX_FONT) return &fonts::TRIPLEX;
    if (font == SMALL_FONT) return &fonts::SMALL;
    return nullptr;
}

Unit stroke_scale(int font, int charsize) {
    const Unit unit = font == TRIPLEX_FONT ? TRIPLEX_UNIT : SMALL_UNIT;
    const double ratio = SIZE_RATIO[clamp_size(charsize) - 1];
    return {unit.x * ratio, unit.y * ratio};
}

double stroke_advance(const fonts::StrokeFont& font, unsigned char c) {
    const fonts::StrokeGlyph* glyph = c == ' ' ? nullptr : font.glyph(c);
    return glyph != nullptr ? glyph->right - glyph->left : font.blank_advance;
}

// Sets the pixels that a shape's walk reaches to one colour; those outside the frame are skipped.
// The shape's drawing call counts the picture as changed once, when it is done.
struct Plot {
    std::uint8_t* frame;
    int colour;
    void operator()(long long x, long long y) const {
        if (x >= 0 && y >= 0 && x < SCREEN_W && y < SCREEN_H)
            frame[static_cast<std::size_t>(y) * SCREEN_W + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(colour & 15);
    }
};

// Liang-Barsky: cuts the segment to the rectangle; false when nothing of it is inside.
bool clip_segment(double& x0, double& y0, double& x1, double& y1, double left, double top, double right,
                  double bottom) {
    double t0 = 0;
    double t1 = 1;
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
        } else {
            const double t = q[i] / p[i];
            if (p[i] < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
        }
    }
    if (t0 > t1) return false;
    const double nx0 = x0 + t0 * dx;
    const double ny0 = y0 + t0 * dy;
    const double nx1 = x0 + t1 * dx;
    const double ny1 = y0 + t1 * dy;
    x0 = nx0;
    y0 = ny0;
    x1 = nx1;
    y1 = ny1;
    return true;
}

// A line one pixel wide from end to end (both included), the same whichever end it starts from.
void thin_line(long long x0, long long y0, long long x1, long long y1, const Plot& plot) {
    // Far-away ends are brought near the frame first, so that the walk stays short.
    constexpr long long FAR = 1 << 14;
    if (std::llabs(x0) > FAR || std::llabs(y0) > FAR || std::llabs(x1) > FAR || std::llabs(y1) > FAR) {
        double fx0 = static_cast<double>(x0), fy0 = static_cast<double>(y0);
        double fx1 = static_cast<double>(x1), fy1 = static_cast<double>(y1);
        if (!clip_segment(fx0, fy0, fx1, fy1, -2, -2, SCREEN_W + 1, SCREEN_H + 1)) return;
        x0 = std::llround(fx0);
        y0 = std::llround(fy0);
        x1 = std::llround(fx1);
        y1 = std::llround(fy1);
    }
    if (x0 > x1 || (x0 == x1 && y0 > y1)) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const long long dx = x1 - x0;
    const long long dy = std::llabs(y1 - y0);
    const long long sy = y0 < y1 ? 1 : -1;
    long long err = dx - dy;
    long long x = x0;
    long long y = y0;
    for (;;) {
        plot(x, y);
        if (x == x1 && y == y1) break;
        const long long e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += 1;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

// The columns [lo, hi] of a row where lo_bound <= c * x + k <= hi_bound; false when none.
bool solve_interval(double c, double k, double lo_bound, double hi_bound, double& lo, double& hi) {
    constexpr double EPS = 1e-9;
    if (std::fabs(c) < 1e-12) {
        if (k < lo_bound - EPS || k > hi_bound + EPS) return false;
        return true;  // every x
    }
    double a = (lo_bound - k) / c;
    double b = (hi_bound - k) / c;
    if (a > b) std::swap(a, b);
    lo = std::max(lo, a - EPS);
    hi = std::min(hi, b + EPS);
    return lo <= hi;
}

// A line three pixels wide: every pixel whose centre lies within 1.5 pixels of the one-pixel line,
// between the perpendiculars through its ends. A horizontal line covers exactly its columns on the
// rows above and below it, a vertical one the columns left and right of it.
void thick_line(long long x0, long long y0, long long x1, long long y1, const Plot& plot) {
    const double ax = static_cast<double>(x0), ay = static_cast<double>(y0);
    const double dx = static_cast<double>(x1 - x0), dy = static_cast<double>(y1 - y0);
    const double length = std::hypot(dx, dy);
    if (length == 0) {
        for (long long y = y0 - 1; y <= y0 + 1; ++y) plot(x0, y);
        return;
    }
    const double ux = dx / length, uy = dy / length;
    constexpr double HALF = 1.5;
    const long long top = std::max<long long>(std::min(y0, y1) - 2, 0);
    const long long bottom = std::min<long long>(std::max(y0, y1) + 2, SCREEN_H - 1);
    for (long long y = top; y <= bottom; ++y) {
        const double ry = static_cast<double>(y) - ay;
        double lo = -1;
        double hi = SCREEN_W;
        // Across the line: |-uy * (x - ax) + ux * ry| <= HALF.
        if (!solve_interval(-uy, uy * ax + ux * ry, -HALF, HALF, lo, hi)) continue;
        // Along the line: 0 <= ux * (x - ax) + uy * ry <= length.
        if (!solve_interval(ux, -ux * ax + uy * ry, 0, length, lo, hi)) continue;
        const long long first = std::max<long long>(static_cast<long long>(std::ceil(lo)), 0);
        const long long last = std::min<long long>(static_cast<long long>(std::floor(hi)), SCREEN_W - 1);
        for (long long x = first; x <= last; ++x) plot(x, y);
    }
    // The one-pixel line lies within the wide one; drawn too, so that no rounding leaves it out.
    thin_line(x0, y0, x1, y1, plot);
}

// The outline of a circle one pixel wide (the midpoint walk); a radius of 0 is one pixel.
void thin_circle(long long cx, long long cy, long long r, const Plot& plot) {
    long long x = r;
    long long y = 0;
    long long err = 1 - r;
    while (x >= y) {
        plot(cx + x, cy + y);
        plot(cx + y, cy + x);
        plot(cx - y, cy + x);
        plot(cx - x, cy + y);
        plot(cx - x, cy - y);
        plot(cx - y, cy - x);
        plot(cx + y, cy - x);
        plot(cx + x, cy - y);
        ++y;
        if (err < 0) {
            err += 2 * y + 1;
        } else {
            --x;
            err += 2 * (y - x) + 1;
        }
    }
}

// Every frame pixel whose distance d from the centre has inner <= d < outer.
void annulus(long long cx, long long cy, long double inner, long double outer, const Plot& plot) {
    const long long reach = static_cast<long long>(std::ceil(outer)) + 1;
    const long long left = std::max<long long>(cx - reach, 0);
    const long long right = std::min<long long>(cx + reach, SCREEN_W - 1);
    const long long top = std::max<long long>(cy - reach, 0);
    const long long bottom = std::min<long long>(cy + reach, SCREEN_H - 1);
    const long double inner2 = inner > 0 ? inner * inner : 0;
    const long double outer2 = outer * outer;
    for (long long y = top; y <= bottom; ++y) {
        const long double ry = static_cast<long double>(y - cy);
        for (long long x = left; x <= right; ++x) {
            const long double rx = static_cast<long double>(x - cx);
            const long double d2 = rx * rx + ry * ry;
            if (d2 >= inner2 && d2 < outer2) plot(x, y);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Graphics

Graphics::Graphics() {
    reset();
}

void Graphics::reset() {
    frame_.fill(BLACK);
    colour_ = WHITE;
    bkcolour_ = BLACK;
    thickness_ = NORM_WIDTH;
    fill_pattern_ = SOLID_FILL;
    fill_colour_ = WHITE;
    font_ = DEFAULT_FONT;
    direction_ = HORIZ_DIR;
    charsize_ = 1;
    cx_ = 0;
    cy_ = 0;
    ++generation_;
}

void Graphics::setcolor(int colour) {
    colour_ = colour & 15;
}

void Graphics::setbkcolor(int colour) {
    bkcolour_ = colour & 15;
    ++generation_;
}

void Graphics::setlinestyle(int /*linestyle*/, unsigned /*pattern*/, int thickness) {
    // Lines are drawn solid; the widths are the normal (1) and the thick (3) one, any other width
    // is refused and the current one kept.
    if (thickness == NORM_WIDTH || thickness == THICK_WIDTH) thickness_ = thickness;
}

void Graphics::setfillstyle(int pattern, int colour) {
    fill_pattern_ = pattern;
    fill_colour_ = colour & 15;
}

void Graphics::settextstyle(int font, int direction, int charsize) {
    font_ = font;
    direction_ = direction;
    charsize_ = charsize;
}

void Graphics::put_pixel(int x, int y, int colour) {
    if (unseen_) return;
    if (x < 0 || y < 0 || x >= SCREEN_W || y >= SCREEN_H) return;
    frame_[static_cast<std::size_t>(y) * SCREEN_W + x] = static_cast<std::uint8_t>(colour & 15);
    ++generation_;
}

void Graphics::moveto(int x, int y) {
    cx_ = x;
    cy_ = y;
}

void Graphics::lineto(int x, int y) {
    if (unseen_) {
        cx_ = x;
        cy_ = y;
        return;
    }
    const Plot plot{frame_.data(), colour_};
    if (thickness_ == THICK_WIDTH)
        thick_line(cx_, cy_, x, y, plot);
    else
        thin_line(cx_, cy_, x, y, plot);
    cx_ = x;
    cy_ = y;
    ++generation_;
}

void Graphics::circle(int x, int y, int radius) {
    if (radius < 0 || unseen_) return;
    const Plot plot{frame_.data(), colour_};
    const long long r = radius;
    // A circle that cannot reach the frame is not walked at all.
    const long long reach = r + 2;
    if (x + reach < 0 || y + reach < 0 || x - reach >= SCREEN_W || y - reach >= SCREEN_H) return;
    if (thickness_ == THICK_WIDTH) {
        // The ring of the radii r-1, r and r+1.
        annulus(x, y, static_cast<long double>(r) - 1.5L, static_cast<long double>(r) + 1.5L, plot);
        if (r <= 4096) thin_circle(x, y, r, plot);
    } else if (r <= 4096) {
        thin_circle(x, y, r, plot);
    } else {
        annulus(x, y, static_cast<long double>(r) - 0.5L, static_cast<long double>(r) + 0.5L, plot);
    }
    ++generation_;
}

void Graphics::bar(int left, int top, int right, int bottom) {
    if (unseen_) return;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, SCREEN_W - 1);
    bottom = std::min(bottom, SCREEN_H - 1);
    // Every pattern but the empty one fills solid; the empty one fills with the background.
    const auto colour = static_cast<std::uint8_t>(fill_pattern_ == EMPTY_FILL ? 0 : fill_colour_);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) frame_[static_cast<std::size_t>(y) * SCREEN_W + x] = colour;
    ++generation_;
}

void Graphics::outtextxy(int x, int y, const char* text) {
    if (text == nullptr || unseen_) return;
    const Plot plot{frame_.data(), colour_};
    const int size = clamp_size(charsize_);
    const fonts::StrokeFont* font = stroke_font(font_);
    if (font == nullptr) {
        // The 8 x 8 bitmap font, each of its pixels a size x size block; the cell's other pixels
        // keep what was under them.
        long long left = x;
        for (const char* p = text; *p != '\0'; ++p, left += 8LL * size) {
            const auto c = static_cast<unsigned char>(*p);
            if (left >= SCREEN_W) break;
            if (left + 8LL * size <= 0) continue;
            for (int row = 0; row < 8; ++row) {
                const std::uint8_t bits = fonts::BITMAP8[c][row];
                for (int col = 0; col < 8; ++col) {
                    if ((bits & (0x80 >> col)) == 0) continue;
                    for (int by = 0; by < size; ++by)
                        for (int bx = 0; bx < size; ++bx) {
                            const long long px = left + col * size + bx;
                            const long long py = static_cast<long long>(y) + row * size + by;
                            plot(px, py);
                        }
                }
            }
        }
        ++generation_;
        return;
    }
    // A stroked font: each glyph's strokes as one-pixel lines, scaled from font units; the top of
    // a capital stands at y.
    const Unit scale = stroke_scale(font_, charsize_);
    double pen = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const fonts::StrokeGlyph* glyph = c == ' ' ? nullptr : font->glyph(c);
        if (glyph != nullptr) {
            const std::int8_t* points = font->points + 2 * glyph->first;
            long long last_x = 0;
            long long last_y = 0;
            bool pen_down = false;
            for (int i = 0; i < glyph->count; ++i) {
                const int gx = points[2 * i];
                const int gy = points[2 * i + 1];
                if (gx == fonts::PEN_UP) {
                    pen_down = false;
                    continue;
                }
                const long long px =
                    x + static_cast<long long>(round_to_int(pen + (gx - glyph->left) * scale.x));
                const long long py = y + static_cast<long long>(round_to_int((gy - font->cap_top) * scale.y));
                // A stroke of one point is a dot.
                const bool alone =
                    !pen_down && (i + 1 == glyph->count || points[2 * (i + 1)] == fonts::PEN_UP);
                if (pen_down)
                    thin_line(last_x, last_y, px, py, plot);
                else if (alone)
                    plot(px, py);
                last_x = px;
                last_y = py;
                pen_down = true;
            }
        }
        pen += stroke_advance(*font, c) * scale.x;
    }
    ++generation_;
}

int Graphics::textwidth(const char* text) const {
    if (text == nullptr) return 0;
    const int length = static_cast<int>(std::strlen(text));
    const fonts::StrokeFont* font = stroke_font(font_);
    if (font == nullptr) return length * 8 * clamp_size(charsize_);
    double width = 0;
    for (const char* p = text; *p != '\0'; ++p)
        width += stroke_advance(*font, static_cast<unsigned char>(*p));
    return round_to_int(width * stroke_scale(font_, charsize_).x);
}

void Graphics::draw_cell(int col, int row, unsigned char ch, int colour) {
    if (unseen_) return;
    if (col < 0 || row < 0 || col >= TEXT_COLS || row >= GRAPHICS_ROWS) return;
    const auto fg = static_cast<std::uint8_t>(colour & 15);
    for (int r = 0; r < CELL_H; ++r) {
        const std::uint8_t bits = fonts::CONSOLE16[ch][r];
        std::uint8_t* line = &frame_[static_cast<std::size_t>(row * CELL_H + r) * SCREEN_W + col * CELL_W];
        for (int c = 0; c < CELL_W; ++c) line[c] = (bits & (0x80 >> c)) != 0 ? fg : 0;
    }
    ++generation_;
}

void Graphics::scroll_up(int rows) {
    if (unseen_) return;
    const auto moved = static_cast<std::size_t>(std::clamp(rows, 0, SCREEN_H)) * SCREEN_W;
    std::copy(frame_.begin() + static_cast<std::ptrdiff_t>(moved), frame_.end(), frame_.begin());
    std::fill(frame_.end() - static_cast<std::ptrdiff_t>(moved), frame_.end(), std::uint8_t{0});
    ++generation_;
}

// ---------------------------------------------------------------------------------------------
// TextScreen

TextScreen::TextScreen() {
    clear();
}

void TextScreen::clear(std::uint8_t attr) {
    for (Cell& c : cells_) c = Cell{' ', attr};
    col_ = 0;
    row_ = 0;
    ++generation_;
}

void TextScreen::set_cursor(int col, int row) {
    col_ = std::clamp(col, 0, TEXT_COLS - 1);
    row_ = std::clamp(row, 0, TEXT_ROWS - 1);
    ++generation_;
}

void TextScreen::scroll() {
    std::copy(cells_.begin() + TEXT_COLS, cells_.end(), cells_.begin());
    std::fill(cells_.end() - TEXT_COLS, cells_.end(), Cell{});
}

void TextScreen::put(unsigned char ch, std::uint8_t attr, bool newline_returns) {
    write(ch, attr, newline_returns);
}

void TextScreen::teletype(unsigned char ch) {
    write(ch, -1, true);
}

void TextScreen::write(unsigned char ch, int attr, bool newline_returns) {
    auto at = [&]() -> Cell& { return cells_[static_cast<std::size_t>(row_) * TEXT_COLS + col_]; };
    auto next_row = [&] {
        // The new bottom line is blank in the colours being written, or in those of the cell the
        // cursor stood on.
        const auto fill = static_cast<std::uint8_t>(attr >= 0 ? attr : at().attr);
        if (++row_ >= TEXT_ROWS) {
            scroll();
            std::fill(cells_.end() - TEXT_COLS, cells_.end(), Cell{' ', fill});
            row_ = TEXT_ROWS - 1;
        }
    };
    switch (ch) {
        case '\n':
            if (newline_returns) col_ = 0;
            next_row();
            break;
        case '\r':
            col_ = 0;
            break;
        case '\b':
            if (col_ > 0) --col_;
            break;
        case '\a':
            break;
        default:
            at() = Cell{ch, static_cast<std::uint8_t>(attr >= 0 ? attr : at().attr)};
            if (++col_ >= TEXT_COLS) {
                col_ = 0;
                next_row();
            }
            break;
    }
    ++generation_;
}

std::string TextScreen::dump() const {
    std::string text;
    text.reserve(TEXT_ROWS * (TEXT_COLS + 1));
    for (int row = 0; row < TEXT_ROWS; ++row) {
        for (int col = 0; col < TEXT_COLS; ++col) {
            const unsigned char ch = cell(col, row).ch;
            // Control codes would break the lines of the dump; they show as blanks.
            text += ch < 32 || ch == 127 ? ' ' : static_cast<char>(ch);
        }
        text += '\n';
    }
    return text;
}

std::vector<std::string> fold_words(const std::string& text, std::size_t columns) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at >= text.size()) break;
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end;
        while (word.size() > columns) {
            if (!line.empty()) lines.push_back(line), line.clear();
            lines.push_back(word.substr(0, columns));
            word = word.substr(columns);
        }
        if (!line.empty() && line.size() + 1 + word.size() > columns) lines.push_back(line), line.clear();
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace pc
