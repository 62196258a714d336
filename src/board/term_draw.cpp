// term_draw.cpp - the picture's geometry on a terminal and the encoders: half blocks in
// 24-bit or 256 colours, kitty graphics and sixel, each a function of the screen and the
// geometry that appends sequences to a string. Kitty images go at no more than the
// screen's resolution (the terminal scales them); sixel and half blocks are made at the
// terminal's size, each target pixel the average of the screen pixels it covers.
#include <cstring>

#include "rgb565.hpp"
#include "term.hpp"

namespace {

void put_num(std::string& out, unsigned v) {
    char b[12];
    int n = 0;
    do { b[n++] = char('0' + v % 10); v /= 10; } while (v);
    while (n) out.push_back(b[--n]);
}

void cup(std::string& out, int row, int col) {   // 0-based
    out += "\x1b[";
    put_num(out, unsigned(row + 1));
    out += ';';
    put_num(out, unsigned(col + 1));
    out += 'H';
}

// Target pixel i takes source pixels [m[i], max(m[i + 1], m[i] + 1)): an area when the
// picture is made smaller, one pixel when it is made larger.
void make_map(std::vector<int>& m, int n, int src) {
    m.resize(std::size_t(n) + 1);
    for (int i = 0; i <= n; ++i) m[i] = int(long(i) * src / n);
    for (int i = 0; i < n; ++i)
        if (m[i] >= src) m[i] = src - 1;
}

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

void draw_kitty_band(const term_geom& g, const u16* scr, int band, int y0, int y1, term_out& o) {
    std::vector<unsigned char> rgb;
    int h = band_pixels(g, scr, y0, y1, rgb);
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    std::size_t n = rgb.size();
    enc.reserve((n + 2) / 3 * 4);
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

void draw_sixel_band(const term_geom& g, const u16* scr, int band, int y0, int y1, term_out& o) {
    std::vector<unsigned char> rgb;
    int h = band_pixels(g, scr, y0, y1, rgb);
    int pic_w = g.pic_w;
    std::vector<unsigned char> idx(std::size_t(pic_w) * std::size_t(h));
    bool used[n_colours] = {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < pic_w; ++x) {
            const unsigned char* c = &rgb[(std::size_t(y) * pic_w + x) * 3];
            int d = bayer[(y0 + y) & 3][x & 3];
            int i = (quant(c[0], lr, d) * lg + quant(c[1], lg, d)) * lb + quant(c[2], lb, d);
            idx[std::size_t(y) * pic_w + x] = (unsigned char)i;
            used[i] = true;
        }
    std::string& out = o.s;
    cup(out, g.row0 + band, g.col0);
    out += "\x1bP9;1q\"1;1;";
    put_num(out, unsigned(pic_w));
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
    // For each colour of a band of six rows: its sixels, and the columns it spans.
    std::vector<unsigned char> bits(std::size_t(n_colours) * std::size_t(pic_w));
    int x_lo[n_colours], x_hi[n_colours], used_list[n_colours];
    for (int s = 0; s < h; s += 6) {
        int sh = h - s < 6 ? h - s : 6;
        int n_used = 0;
        bool band_used[n_colours] = {};
        for (int y = 0; y < sh; ++y) {
            const unsigned char* row = &idx[std::size_t(s + y) * pic_w];
            for (int x = 0; x < pic_w; ++x) {
                int c = row[x];
                unsigned char* m = &bits[std::size_t(c) * pic_w];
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
            const unsigned char* m = &bits[std::size_t(i) * pic_w];
            if (k) out += '$';
            out += '#';
            put_num(out, unsigned(i));
            if (x_lo[i] > 0) {   // empty sixels up to the first column of this colour
                out += '!';
                put_num(out, unsigned(x_lo[i]));
                out += '?';
            }
            for (int x = x_lo[i]; x <= x_hi[i];) {
                int run = 1;
                while (x + run <= x_hi[i] && m[x + run] == m[x]) ++run;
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
        if (s + 6 < h) out += '-';
        o.room();
    }
    out += "\x1b\\";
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

term_geom term_layout(proto_t proto, int cols, int rows, int cell_w, int cell_h, bool utf8) {
    term_geom g;
    g.proto = proto;
    g.cols = cols > 0 ? cols : 1;
    g.rows = rows > 0 ? rows : 1;
    cols = g.cols;
    rows = g.rows;
    if (proto == p_kitty || proto == p_sixel) {
        int cw = cell_w > 0 ? cell_w : 10, ch = cell_h > 0 ? cell_h : 20;
        g.cell_w = cw;
        g.cell_h = ch;
        int avail_rows = rows > 1 ? rows - 1 : 1;   // no image on the last row: no scroll
        long aw = long(cols) * cw, ah = long(avail_rows) * ch;
        long w = aw, h = aw * 3 / 4;
        if (h > ah) { h = ah; w = ah * 4 / 3; }
        if (w < 1) w = 1;
        if (h < 1) h = 1;
        g.col0 = int((aw - w) / 2 / cw);
        g.row0 = int((ah - h) / 2 / ch);
        if (proto == p_sixel) {   // sixel pixels are the terminal's pixels
            g.pic_w = int(w);
            g.pic_h = int(h);
            g.band_h = ch;
            g.pic_rows = (g.pic_h + ch - 1) / ch;
        } else {
            // Kitty scales an image to the cells it is placed on: each cell row of the
            // picture goes at no more than the screen's own resolution, so that a large
            // terminal costs no more data than the screen holds.
            int hc = int((h + ch / 2) / ch), wc = int((w + cw / 2) / cw);
            if (hc < 1) hc = 1;
            if (wc < 1) wc = 1;
            g.pic_cols = wc;
            g.pic_w = int(w < scr_w ? w : scr_w);
            g.band_h = (scr_h + hc - 1) / hc;
            if (g.band_h > ch) g.band_h = ch;
            g.pic_h = hc * g.band_h;
            g.pic_rows = hc;
        }
    } else {
        g.cell_w = cell_w;
        g.cell_h = cell_h;
        int halves = g.halves = utf8 ? 2 : 1;
        // The shape of a cell: a terminal that says nothing has cells twice as high as wide.
        double cw = cell_w > 0 ? cell_w : 1, ch = cell_h > 0 ? cell_h : 2;
        double px_h = ch / halves;                       // height of one target pixel
        long w = cols, h = long(cols * cw * 3 / (4 * px_h) + 0.5);
        long hmax = long(rows) * halves;
        if (h > hmax) { h = hmax; w = long(double(h) * px_h * 4 / (3 * cw) + 0.5); }
        if (w > cols) w = cols;
        if (halves == 2) h &= ~1L;
        if (w < 1) w = 1;
        if (h < halves) h = halves;
        g.pic_w = int(w);
        g.pic_h = int(h);
        g.col0 = (cols - g.pic_w) / 2;
        g.row0 = (rows - g.pic_h / halves) / 2;
        g.pic_rows = g.pic_h / halves;
    }
    make_map(g.xmap, g.pic_w, scr_w);
    make_map(g.ymap, g.pic_h, scr_h);
    return g;
}

void term_draw(const term_geom& g, const u16* scr, int sy1, int sy2, term_out& o) {
    if (g.pic_w <= 0) return;
    int t1, t2;
    target_rows(g, sy1, sy2, &t1, &t2);
    if (g.proto == p_blocks24 || g.proto == p_blocks256) {
        draw_blocks(g, scr, t1 / g.halves, t2 / g.halves, o);
    } else {
        for (int band = t1 / g.band_h; band <= t2 / g.band_h; ++band) {
            int y0 = band * g.band_h, y1 = y0 + g.band_h > g.pic_h ? g.pic_h : y0 + g.band_h;
            if (g.proto == p_kitty) draw_kitty_band(g, scr, band, y0, y1, o);
            else draw_sixel_band(g, scr, band, y0, y1, o);
        }
    }
}

void term_redraw(const term_geom& g, const u16* scr, term_out& o) {
    if (g.proto == p_kitty) o.s += "\x1b_Ga=d,d=A,q=2\x1b\\";
    o.s += "\x1b[0m\x1b[2J";
    term_draw(g, scr, 0, scr_h - 1, o);
}

bool term_hint(const term_geom& g, term_out& o) {
    static const char text[] = "press a key";
    constexpr int len = sizeof text - 1;
    int row;
    if (g.row0 + g.pic_rows < g.rows) row = g.rows - 1;   // below the picture
    else if (g.row0 > 0) row = 0;                          // above it
    else return false;
    if (g.cols < len) return false;
    cup(o.s, row, (g.cols - len) / 2);
    o.s += "\x1b[0;2m";
    o.s += text;
    o.s += "\x1b[0m";
    return true;
}
