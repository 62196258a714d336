// draw.cpp - the encoders: half blocks in 24-bit or 256 colours, kitty graphics and sixel,
// each a function of the screen and the geometry (layout.cpp) that appends sequences to a
// string, and the memory they draw with, had beforehand. Kitty images go at no more than
// the screen's resolution (the terminal scales them); sixel and half blocks are made at
// the terminal's size, each target pixel the average of the screen pixels it covers.
#include <cstring>

#include "../rgb565.hpp"
#include "term.hpp"

namespace {

void put_num(std::string& out, unsigned v) {
    char b[12];
    int n = 0;
    do { b[n++] = char('0' + v % 10); v /= 10; } while (v);
    while (n) out.push_back(b[--n]);
}

void cup(std::string& out, int row, int col) { term_cup(out, row, col); }

// The average colour of the source area of target pixel (tx, ty), 8 bits a channel.
inline void avg(const term_geom& g, const u16* scr, int tx, int ty, unsigned* rgb) {
    int x0 = g.xmap[tx], x1 = g.xmap[tx + 1], y0 = g.ymap[ty], y1 = g.ymap[ty + 1];
    if (x1 <= x0) x1 = x0 + 1;
    if (y1 <= y0) y1 = y0 + 1;
    unsigned long r = 0, gr = 0, b = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            u16 p = scr[y * scr_w + x];
            r += rgb565_r8(p);
            gr += rgb565_g8(p);
            b += rgb565_b8(p);
        }
    unsigned long n = (unsigned long)(x1 - x0) * (unsigned long)(y1 - y0);
    rgb[0] = unsigned((r + n / 2) / n);
    rgb[1] = unsigned((gr + n / 2) / n);
    rgb[2] = unsigned((b + n / 2) / n);
}

// Target rows whose source rows meet [sy1, sy2].
void target_rows(const term_geom& g, int sy1, int sy2, int* t1, int* t2) {
    auto end = [&](int t) { return g.ymap[t + 1] > g.ymap[t] ? g.ymap[t + 1] : g.ymap[t] + 1; };
    int a = 0;
    while (a + 1 < g.pic_h && end(a) <= sy1) ++a;
    int b = a;
    while (b + 1 < g.pic_h && g.ymap[b + 1] <= sy2) ++b;
    *t1 = a;
    *t2 = b;
}

// ---- half blocks

void colour(const term_geom& g, std::string& out, bool fg, const unsigned* c) {
    if (g.proto == p_blocks24) {
        out += fg ? "38;2;" : "48;2;";
        put_num(out, c[0]); out += ';';
        put_num(out, c[1]); out += ';';
        put_num(out, c[2]);
    } else {
        out += fg ? "38;5;" : "48;5;";
        put_num(out, term_256(c));
    }
}

void draw_blocks(const term_geom& g, const u16* scr, int r1, int r2, term_out& o) {   // cell rows
    std::string& out = o.s;
    int halves = g.halves;
    for (int r = r1; r <= r2; ++r) {
        cup(out, g.row0 + r, g.col0);
        unsigned pf[3] = {999, 0, 0}, pb[3] = {999, 0, 0};
        for (int x = 0; x < g.pic_w; ++x) {
            unsigned top[3], bot[3];
            avg(g, scr, x, r * halves, top);
            if (halves == 2) avg(g, scr, x, r * halves + 1, bot);
            bool same_f = halves == 1 || std::memcmp(top, pf, sizeof top) == 0;
            const unsigned* bg = halves == 2 ? bot : top;
            bool same_b = std::memcmp(bg, pb, sizeof top) == 0;
            if (g.proto == p_blocks256) {   // compare the palette entries, not the colours
                same_f = halves == 1 || (pf[0] != 999 && term_256(top) == term_256(pf));
                same_b = pb[0] != 999 && term_256(bg) == term_256(pb);
            }
            if (!same_f || !same_b) {
                out += "\x1b[";
                if (!same_f) colour(g, out, true, top);
                if (!same_f && !same_b) out += ';';
                if (!same_b) colour(g, out, false, bg);
                out += 'm';
            }
            if (halves == 2) { std::memcpy(pf, top, sizeof top); std::memcpy(pb, bot, sizeof bot); }
            else std::memcpy(pb, top, sizeof top);
            out += halves == 2 ? "\xe2\x96\x80" : " ";
        }
        out += "\x1b[0m";
        o.room();
    }
}

// ---- pixels for the graphics protocols: one cell row of the picture at a time

// Fills rgb with target rows [y0, y1); returns the row count.
int band_pixels(const term_geom& g, const u16* scr, int y0, int y1, std::vector<unsigned char>& rgb) {
    rgb.resize(std::size_t(g.pic_w) * std::size_t(y1 - y0) * 3);
    unsigned char* p = rgb.data();
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < g.pic_w; ++x) {
            unsigned c[3];
            avg(g, scr, x, y, c);
            *p++ = (unsigned char)c[0];
            *p++ = (unsigned char)c[1];
            *p++ = (unsigned char)c[2];
        }
    return y1 - y0;
}

void draw_kitty_band(const term_geom& g, const u16* scr, int band, int y0, int y1, term_scratch& sc,
                     term_out& o) {
    std::vector<unsigned char>& rgb = sc.rgb;
    int h = band_pixels(g, scr, y0, y1, rgb);
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string& enc = sc.enc;
    enc.clear();
    std::size_t n = rgb.size();
    for (std::size_t i = 0; i < n; i += 3) {
        unsigned v = unsigned(rgb[i]) << 16 | (i + 1 < n ? unsigned(rgb[i + 1]) << 8 : 0) |
                     (i + 2 < n ? rgb[i + 2] : 0);
        enc.push_back(b64[v >> 18 & 63]);
        enc.push_back(b64[v >> 12 & 63]);
        enc.push_back(i + 1 < n ? b64[v >> 6 & 63] : '=');
        enc.push_back(i + 2 < n ? b64[v & 63] : '=');
    }
    std::string& out = o.s;
    cup(out, g.row0 + band, g.col0);
    constexpr std::size_t chunk = 4096;
    for (std::size_t i = 0; i < enc.size(); i += chunk) {
        bool first = i == 0, more = i + chunk < enc.size();
        out += "\x1b_G";
        if (first) {
            out += "a=T,f=24,q=2,C=1,p=1,s=";
            put_num(out, unsigned(g.pic_w));
            out += ",v=";
            put_num(out, unsigned(h));
            out += ",c=";
            put_num(out, unsigned(g.pic_cols));
            out += ",r=1";
            out += ",i=";
            put_num(out, kitty_id + unsigned(band));
            out += ',';
        } else {
            out += "q=2,";
        }
        out += more ? "m=1;" : "m=0;";
        out.append(enc, i, more ? chunk : enc.size() - i);
        out += "\x1b\\";
        o.room();
    }
}

// Sixel: a fixed palette of 6 x 7 x 6 levels with ordered dithering.
constexpr int lr = 6, lg = 7, lb = 6;
constexpr int n_colours = lr * lg * lb;
const unsigned char bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

inline int quant(unsigned v, int levels, int d) {
    // v in 0..255 to a level, the threshold moved by the dither value d (0..15).
    int q = int((v * unsigned(levels - 1) * 16 + unsigned(d) * 255 + 8) / (255 * 16));
    return q >= levels ? levels - 1 : q;
}

// The band's pixels as palette entries, dithered, into sc.idx; used marks the entries.
void sixel_indices(const term_geom& g, int y0, int h, term_scratch& sc, bool* used) {
    int pic_w = g.pic_w;
    sc.idx.resize(std::size_t(pic_w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < pic_w; ++x) {
            const unsigned char* c = &sc.rgb[(std::size_t(y) * pic_w + x) * 3];
            int d = bayer[(y0 + y) & 3][x & 3];
            int i = (quant(c[0], lr, d) * lg + quant(c[1], lg, d)) * lb + quant(c[2], lb, d);
            sc.idx[std::size_t(y) * pic_w + x] = (unsigned char)i;
            used[i] = true;
        }
}

// The image's start: its raster attributes and the palette entries it uses.
void sixel_head(std::string& out, int w, int h, const bool* used) {
    out += "\x1bP9;1q\"1;1;";
    put_num(out, unsigned(w));
    out += ';';
    put_num(out, unsigned(h));
    for (int i = 0; i < n_colours; ++i) {
        if (!used[i]) continue;
        int r = i / (lg * lb), gr = i / lb % lg, b = i % lb;
        out += '#';
        put_num(out, unsigned(i));
        out += ";2;";
        put_num(out, unsigned(r * 100 / (lr - 1)));
        out += ';';
        put_num(out, unsigned(gr * 100 / (lg - 1)));
        out += ';';
        put_num(out, unsigned(b * 100 / (lb - 1)));
    }
}

// The sixels of one colour across columns [lo, hi] of a row of six, m its bit masks.
void sixel_runs(std::string& out, const unsigned char* m, int lo, int hi) {
    if (lo > 0) {   // empty sixels up to the first column of this colour
        out += '!';
        put_num(out, unsigned(lo));
        out += '?';
    }
    for (int x = lo; x <= hi;) {
        int run = 1;
        while (x + run <= hi && m[x + run] == m[x]) ++run;
        char ch = char(63 + m[x]);
        if (run > 3) {
            out += '!';
            put_num(out, unsigned(run));
            out += ch;
        } else {
            out.append(std::size_t(run), ch);
        }
        x += run;
    }
}

// Rows [s, s + sh) of the band (sh at most six): for each colour in them, its sixels.
void sixel_row(const term_geom& g, int s, int sh, term_scratch& sc, std::string& out) {
    int pic_w = g.pic_w;
    int x_lo[n_colours], x_hi[n_colours], used_list[n_colours];
    int n_used = 0;
    bool band_used[n_colours] = {};
    for (int y = 0; y < sh; ++y) {
        const unsigned char* row = &sc.idx[std::size_t(s + y) * pic_w];
        for (int x = 0; x < pic_w; ++x) {
            int c = row[x];
            unsigned char* m = &sc.bits[std::size_t(c) * pic_w];
            if (!band_used[c]) {
                band_used[c] = true;
                used_list[n_used++] = c;
                std::memset(m, 0, std::size_t(pic_w));
                x_lo[c] = x_hi[c] = x;
            }
            m[x] = (unsigned char)(m[x] | 1 << y);
            if (x < x_lo[c]) x_lo[c] = x;
            if (x > x_hi[c]) x_hi[c] = x;
        }
    }
    for (int k = 0; k < n_used; ++k) {
        int i = used_list[k];
        if (k) out += '$';
        out += '#';
        put_num(out, unsigned(i));
        sixel_runs(out, &sc.bits[std::size_t(i) * pic_w], x_lo[i], x_hi[i]);
    }
}

void draw_sixel_band(const term_geom& g, const u16* scr, int band, int y0, int y1, term_scratch& sc,
                     term_out& o) {
    int h = band_pixels(g, scr, y0, y1, sc.rgb);
    bool used[n_colours] = {};
    sixel_indices(g, y0, h, sc, used);
    cup(o.s, g.row0 + band, g.col0);
    sixel_head(o.s, g.pic_w, h, used);
    sc.bits.resize(std::size_t(n_colours) * std::size_t(g.pic_w));
    for (int s = 0; s < h; s += 6) {
        sixel_row(g, s, h - s < 6 ? h - s : 6, sc, o.s);
        if (s + 6 < h) o.s += '-';
        o.room();
    }
    o.s += "\x1b\\";
}

}  // namespace

unsigned term_256(const unsigned* c) {
    auto lvl = [](unsigned v) { return v < 48 ? 0u : v < 115 ? 1u : (v - 35) / 40; };
    static const unsigned steps[6] = {0, 95, 135, 175, 215, 255};
    unsigned r = lvl(c[0]), g = lvl(c[1]), b = lvl(c[2]);
    auto d2 = [&](unsigned a0, unsigned a1, unsigned a2) {
        long e0 = long(a0) - long(c[0]), e1 = long(a1) - long(c[1]), e2 = long(a2) - long(c[2]);
        return e0 * e0 + e1 * e1 + e2 * e2;
    };
    long dc = d2(steps[r], steps[g], steps[b]);
    unsigned avg3 = (c[0] + c[1] + c[2]) / 3;
    unsigned gi = avg3 > 238 ? 23 : avg3 < 8 ? 0 : (avg3 - 8) / 10;
    unsigned gv = 8 + gi * 10;
    long dg = d2(gv, gv, gv);
    return dg < dc ? 232 + gi : 16 + 36 * r + 6 * g + b;
}

void term_draw(const term_geom& g, const u16* scr, int sy1, int sy2, term_scratch& sc, term_out& o) {
    if (g.pic_w <= 0) return;
    int t1, t2;
    target_rows(g, sy1, sy2, &t1, &t2);
    if (g.proto == p_blocks24 || g.proto == p_blocks256) {
        draw_blocks(g, scr, t1 / g.halves, t2 / g.halves, o);
    } else {
        for (int band = t1 / g.band_h; band <= t2 / g.band_h; ++band) {
            int y0 = band * g.band_h, y1 = y0 + g.band_h > g.pic_h ? g.pic_h : y0 + g.band_h;
            if (g.proto == p_kitty) draw_kitty_band(g, scr, band, y0, y1, sc, o);
            else draw_sixel_band(g, scr, band, y0, y1, sc, o);
        }
    }
}

void term_redraw(const term_geom& g, const u16* scr, term_scratch& sc, term_out& o) {
    if (g.proto == p_kitty) o.s += "\x1b_Ga=d,d=A,q=2\x1b\\";
    o.s += "\x1b[0m\x1b[2J";
    term_draw(g, scr, 0, scr_h - 1, sc, o);
}


namespace {
// What a draw with the geometry g needs besides the screen.
struct draw_needs {
    std::size_t rgb = 0, idx = 0, bits = 0, enc = 0, text = 0;
};
draw_needs needs(const term_geom& g) {
    std::size_t w = std::size_t(g.pic_w), bh = std::size_t(g.band_h);
    draw_needs n;
    // The most one step of an encoder adds to the text before it makes room: a cell row
    // of half blocks (a colour change and a block a cell), a piece of a kitty image, or
    // a sixel image's palette and six rows of it (every colour across every column).
    std::size_t step;
    if (g.proto == p_blocks24 || g.proto == p_blocks256) {
        step = w * 44 + 64;
    } else if (g.proto == p_kitty) {
        n.rgb = w * bh * 3;
        n.enc = (n.rgb + 2) / 3 * 4;
        step = 4096 + 256;
    } else {
        n.rgb = w * bh * 3;
        n.idx = w * bh;
        n.bits = std::size_t(n_colours) * w;
        step = std::size_t(n_colours) * (w + 36) + 256;
    }
    // The clearing before a full draw and the status line besides.
    n.text = term_out::spill_at + step + 4 * std::size_t(g.cols) + 256;
    return n;
}
}  // namespace

void term_reserve(const term_geom& g, term_scratch& sc, term_out& o) {
    draw_needs n = needs(g);
    sc.rgb.reserve(n.rgb);
    sc.idx.reserve(n.idx);
    sc.bits.reserve(n.bits);
    sc.enc.reserve(n.enc);
    o.s.reserve(n.text);
}

std::size_t term_reserve_bytes(const term_geom& g) {
    draw_needs n = needs(g);
    return n.rgb + n.idx + n.bits + n.enc + n.text;
}

void term_cup(std::string& out, int row, int col) {
    out += "\x1b[";
    put_num(out, unsigned(row + 1));
    out += ';';
    put_num(out, unsigned(col + 1));
    out += 'H';
}
