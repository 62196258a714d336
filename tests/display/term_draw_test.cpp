// term_draw_test.cpp - the terminal driver's encoders called directly on a screen and a
// geometry, without a terminal: colours as the terminal receives them, what a partial
// draw touches, the kitty payload's pixels, and where the key hint goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/term/term.hpp"

namespace {

std::vector<u16> filled(u16 top, u16 bottom) {
    std::vector<u16> s(std::size_t(scr_w) * scr_h, top);
    for (std::size_t i = std::size_t(scr_w) * (scr_h / 2); i < s.size(); ++i) s[i] = bottom;
    return s;
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST(TermDraw, Palette256) {
    struct row {
        unsigned rgb[3];
        unsigned entry;
    };
    // xterm's 256 colours: 16 + 36 r + 6 g + b over the levels 0, 95, 135, ..., 255, and
    // 24 greys 8, 18, ..., 238 from 232.
    const row rows[] = {
        {{0, 0, 0}, 16},      {{255, 255, 255}, 231}, {{255, 0, 0}, 196},
        {{0, 255, 0}, 46},    {{0, 0, 255}, 21},      {{95, 135, 175}, 67},
        {{128, 128, 128}, 244}, {{8, 8, 8}, 232},     {{238, 238, 238}, 255},
        {{100, 140, 170}, 67},
    };
    for (const row& r : rows)
        EXPECT_EQ(term_256(r.rgb), r.entry) << r.rgb[0] << "," << r.rgb[1] << "," << r.rgb[2];
}

TEST(TermDraw, HalfBlocksCarryTheWidenedColoursOncePerRun) {
    // Red above, blue below, on 80 x 25 cells (the last for the status line): 64 x 48 half
    // cells from column 9 (1-based); the colour is set once at the start of each row, 12
    // rows of each.
    std::vector<u16> scr = filled(0xf800, 0x001f);
    term_geom g = term_layout(p_blocks24, 80, 25, 0, 0, true);
    term_scratch sc;
    term_out o;
    term_redraw(g, scr.data(), sc, o);
    EXPECT_EQ(count(o.s, "\xe2\x96\x80"), std::size_t(64 * 24));
    EXPECT_EQ(count(o.s, "\x1b[38;2;255;0;0;48;2;255;0;0m"), 12u);
    EXPECT_EQ(count(o.s, "\x1b[38;2;0;0;255;48;2;0;0;255m"), 12u);
    EXPECT_EQ(count(o.s, "\x1b[38;"), 24u);

    term_geom g256 = term_layout(p_blocks256, 80, 25, 0, 0, true);
    term_out o256;
    term_redraw(g256, scr.data(), sc, o256);
    EXPECT_EQ(count(o256.s, "\x1b[38;5;196;48;5;196m"), 12u);
    EXPECT_EQ(count(o256.s, "\x1b[38;5;21;48;5;21m"), 12u);
}

TEST(TermDraw, PartialDrawsTouchOnlyTheirCellRows) {
    std::vector<u16> scr = filled(0x1234, 0x4321);
    term_geom g = term_layout(p_blocks24, 80, 25, 0, 0, true);   // 20 screen rows a cell row
    struct row {
        int y1, y2;
        std::vector<std::string> cups;
    };
    const row rows[] = {
        {0, 9, {"\x1b[1;9H"}},
        {0, 19, {"\x1b[1;9H"}},
        {15, 25, {"\x1b[1;9H", "\x1b[2;9H"}},
        {470, 479, {"\x1b[24;9H"}},
    };
    term_scratch sc;
    for (const row& r : rows) {
        term_out o;
        term_draw(g, scr.data(), r.y1, r.y2, sc, o);
        EXPECT_EQ(count(o.s, ";9H"), r.cups.size()) << r.y1 << "-" << r.y2;
        for (const std::string& c : r.cups) EXPECT_NE(o.s.find(c), std::string::npos) << r.y1;
    }
}

std::vector<unsigned char> base64(const std::string& s) {
    std::vector<unsigned char> out;
    unsigned v = 0;
    int bits = 0;
    for (char c : s) {
        int d = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
              : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (d < 0) continue;
        v = v << 6 | unsigned(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back((unsigned char)(v >> bits & 0xff));
        }
    }
    return out;
}

TEST(TermDraw, KittyPayloadHoldsThePixels) {
    // White on the left half, black on the right; 80 x 24 cells of 10 x 20: one image a
    // cell row, 613 x 20 pixels, sent in pieces of 4096 characters.
    std::vector<u16> scr(std::size_t(scr_w) * scr_h, 0);
    for (int y = 0; y < scr_h; ++y)
        for (int x = 0; x < scr_w / 2; ++x) scr[std::size_t(y) * scr_w + x] = 0xffff;
    term_geom g = term_layout(p_kitty, 80, 24, 10, 20, true);
    ASSERT_EQ(g.pic_w, 613);
    ASSERT_EQ(g.band_h, 20);
    term_scratch sc;
    term_out o;
    term_draw(g, scr.data(), 0, 0, sc, o);   // the first cell row only
    EXPECT_EQ(count(o.s, "\x1b_Ga=T,"), 1u);
    std::string payload;
    for (std::size_t a = o.s.find("\x1b_G"); a != std::string::npos; a = o.s.find("\x1b_G", a + 1)) {
        std::size_t semi = o.s.find(';', a), st = o.s.find("\x1b\\", semi);
        payload += o.s.substr(semi + 1, st - semi - 1);
        a = st;
    }
    std::vector<unsigned char> px = base64(payload);
    ASSERT_EQ(px.size(), std::size_t(613 * 20 * 3));
    int mixed = 0;
    for (int y = 0; y < 20; ++y) {
        const unsigned char* row = &px[std::size_t(y) * 613 * 3];
        EXPECT_EQ(row[0], 255);
        EXPECT_EQ(row[612 * 3 + 2], 0);
        for (int x = 0; x < 613; ++x) {
            const unsigned char* q = row + 3 * x;
            ASSERT_TRUE(q[0] == q[1] && q[1] == q[2]) << "grey expected at " << x;
            if (q[0] != 0 && q[0] != 255) ++mixed;
            bool left = (x + 1) * 640 <= 613 * 320, right = x * 640 >= 613 * 320;
            if (left) { EXPECT_EQ(q[0], 255) << x; }
            if (right) { EXPECT_EQ(q[0], 0) << x; }
        }
    }
    EXPECT_LE(mixed, 20) << "at most one mixed column";
}

TEST(TermDraw, StatusLineKeepsTheLastRowAndFitsIt) {
    struct row {
        proto_t proto;
        int cols, rows, cw, ch;
        const char* name;
        int w, h;
        const char* line;   // where it starts and what it says; null: no row kept
    };
    const row rows[] = {
        // The picture would fill every row: it leaves the last.
        {p_blocks24, 80, 24, 0, 0, "moxi.jpg", 480, 320, "\x1b[24;25Hmoxi.jpg  480 x 320  press a key"},
        {p_blocks24, 100, 24, 0, 0, "moxi.jpg", 480, 320, "\x1b[24;35Hmoxi.jpg  480 x 320  press a key"},
        {p_blocks256, 200, 70, 0, 0, "moxi.jpg", 480, 320, "\x1b[70;85Hmoxi.jpg  480 x 320  press a key"},
        {p_blocks24, 80, 40, 0, 0, "moxi.jpg", 480, 320, "\x1b[40;25Hmoxi.jpg  480 x 320  press a key"},
        {p_kitty, 80, 24, 10, 20, "moxi.jpg", 480, 320, "\x1b[24;25Hmoxi.jpg  480 x 320  press a key"},
        {p_sixel, 100, 30, 9, 20, "moxi.jpg", 640, 480, "\x1b[30;35Hmoxi.jpg  640 x 480  press a key"},
        // Too long: the name loses its beginning, then goes, then the size; control
        // characters and C1 controls are shown as '?'.
        {p_blocks24, 40, 24, 0, 0, "/a/long/way/to/the/picture.jpg", 480, 320,
         "\x1b[24;1H...e/picture.jpg  480 x 320  press a key"},
        {p_blocks24, 24, 24, 0, 0, "moxi.jpg", 480, 320, "\x1b[24;2H480 x 320  press a key"},
        {p_blocks24, 20, 24, 0, 0, "moxi.jpg", 480, 320, "\x1b[24;5Hpress a key"},
        {p_blocks24, 8, 24, 0, 0, "moxi.jpg", 480, 320, "\x1b[24;1Hpress a "},
        {p_blocks24, 80, 24, 0, 0, "a\x1b[2J\xc2\x9b\xff.jpg", 0, 0, "\x1b[24;29Ha?[2J??.jpg  press a key"},
        {p_blocks24, 80, 24, 0, 0, "", 0, 0, "\x1b[24;35Hpress a key"},
        {p_blocks24, 80, 1, 0, 0, "moxi.jpg", 480, 320, nullptr},   // one row: the picture's
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.cols) + "x" + std::to_string(r.rows) + " " + r.name);
        term_geom g = term_layout(r.proto, r.cols, r.rows, r.cw, r.ch, true);
        term_out o;
        bool drawn = term_status(g, r.name, r.w, r.h, o);
        EXPECT_EQ(drawn, r.line != nullptr);
        if (!r.line) continue;
        std::string line(r.line);
        std::size_t h = line.find('H') + 1;
        EXPECT_EQ(o.s, line.substr(0, h) + "\x1b[0;2m" + line.substr(h) + "\x1b[0m");
        EXPECT_LE(line.size() - h, std::size_t(r.cols));
        EXPECT_LT(g.row0 + g.pic_rows, r.rows) << "the picture covers the status line";
    }
}

TEST(TermDraw, SixelImagesStayWithinTheLargestTheTerminalTakes) {
    struct row {
        int cols, rows, cw, ch;
        int gfx_w, gfx_h;    // what the terminal said, 0: nothing
        int pic_w, pic_h;    // the picture
        int band_h;          // the height of each image
    };
    const row rows[] = {
        {80, 24, 10, 20, 0, 0, 613, 460, 20},         // within the default 1000 x 1000
        {120, 40, 10, 20, 0, 0, 1000, 750, 20},       // 1040 wide: the default holds it
        {120, 40, 10, 20, 2000, 2000, 1040, 780, 20}, // a terminal that takes more
        {80, 24, 10, 20, 400, 300, 400, 300, 20},
        {80, 24, 10, 20, 400, 10, 13, 10, 10},        // lower than a cell: one image
    };
    std::vector<u16> scr = filled(0x07e0, 0xf81f);
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.cols) + "x" + std::to_string(r.rows) + " max " +
                     std::to_string(r.gfx_w) + "x" + std::to_string(r.gfx_h));
        term_size t;
        t.cols = r.cols;
        t.rows = r.rows;
        t.cell_w = r.cw;
        t.cell_h = r.ch;
        t.gfx_w = r.gfx_w;
        t.gfx_h = r.gfx_h;
        term_geom g = term_layout(p_sixel, t);
        EXPECT_EQ(g.pic_w, r.pic_w);
        EXPECT_EQ(g.pic_h, r.pic_h);
        EXPECT_EQ(g.band_h, r.band_h);
        // Every image the draw sends, as its raster attributes give its size.
        term_scratch sc;
        term_out o;
        term_redraw(g, scr.data(), sc, o);
        int max_w = r.gfx_w ? r.gfx_w : 1000, max_h = r.gfx_h ? r.gfx_h : 1000, images = 0, rows_sent = 0;
        for (std::size_t p = o.s.find("\x1bP9;1q\""); p != std::string::npos; p = o.s.find("\x1bP9;1q\"", p + 1)) {
            int w = 0, h = 0;
            ASSERT_EQ(std::sscanf(o.s.c_str() + p, "\x1bP9;1q\"1;1;%d;%d", &w, &h), 2);
            EXPECT_LE(w, max_w);
            EXPECT_LE(h, max_h);
            EXPECT_EQ(w, r.pic_w);
            rows_sent += h;
            ++images;
        }
        EXPECT_EQ(rows_sent, r.pic_h);
        EXPECT_EQ(images, (r.pic_h + r.band_h - 1) / r.band_h);
    }
}

}  // namespace
