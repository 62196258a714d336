// layout.cpp - the picture's geometry on a terminal: its size in the terminal's pixels
// (sixel), in cells (kitty, which scales) or in half cells (blocks), centred, keeping the
// screen's 4:3 shape, and the map from each target pixel to the screen pixels it covers.
// The last row stays free for the status line whenever the terminal has more than one.
#include "term.hpp"

namespace {

// Target pixel i takes source pixels [m[i], max(m[i + 1], m[i] + 1)): an area when the
// picture is made smaller, one pixel when it is made larger.
void make_map(std::vector<int>& m, int n, int src) {
    m.resize(std::size_t(n) + 1);
    for (int i = 0; i <= n; ++i) m[i] = int(long(i) * src / n);
    for (int i = 0; i < n; ++i)
        if (m[i] >= src) m[i] = src - 1;
}

// The largest w x h of shape 4:3 within aw x ah, at least 1 x 1.
void fit43(long aw, long ah, long* w, long* h) {
    *w = aw;
    *h = aw * 3 / 4;
    if (*h > ah) { *h = ah; *w = ah * 4 / 3; }
    if (*w < 1) *w = 1;
    if (*h < 1) *h = 1;
}

void layout_graphics(term_geom& g, const term_size& t) {
    int cw = t.cell_w > 0 ? t.cell_w : 10, ch = t.cell_h > 0 ? t.cell_h : 20;
    g.cell_w = cw;
    g.cell_h = ch;
    int avail_rows = g.rows > 1 ? g.rows - 1 : 1;   // no image on the last row: no scroll
    long aw = long(g.cols) * cw, ah = long(avail_rows) * ch;
    long w, h;
    fit43(aw, ah, &w, &h);
    if (g.proto == p_sixel) {   // sixel pixels are the terminal's pixels
        // Each image, a cell row of the picture, stays within the largest the terminal
        // takes; one that cannot take a whole cell row gets the picture as one image.
        long gw = t.gfx_w > 0 ? t.gfx_w : sixel_max_default;
        long gh = t.gfx_h > 0 ? t.gfx_h : sixel_max_default;
        bool one_image = ch > gh;
        if (w > gw) { w = gw; h = w * 3 / 4; }
        if (one_image && h > gh) { h = gh; w = h * 4 / 3; }
        if (h < 1) h = 1;
        if (w < 1) w = 1;
        g.pic_w = int(w);
        g.pic_h = int(h);
        g.band_h = one_image ? g.pic_h : ch;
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
    g.col0 = int((aw - w) / 2 / cw);
    g.row0 = int((ah - h) / 2 / ch);
}

// Half blocks on rows cell rows.
void layout_blocks(term_geom& g, const term_size& t, int rows) {
    int cols = g.cols;
    g.cell_w = t.cell_w;
    g.cell_h = t.cell_h;
    int halves = g.halves = t.utf8 ? 2 : 1;
    // The shape of a cell: a terminal that says nothing has cells twice as high as wide.
    double cw = t.cell_w > 0 ? t.cell_w : 1, ch = t.cell_h > 0 ? t.cell_h : 2;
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

}  // namespace

term_geom term_layout(proto_t proto, const term_size& t) {
    term_geom g;
    g.proto = proto;
    g.cols = t.cols > 0 ? t.cols : 1;
    g.rows = t.rows > 0 ? t.rows : 1;
    g.utf8 = t.utf8;
    if (proto == p_kitty || proto == p_sixel) {
        layout_graphics(g, t);
    } else {
        layout_blocks(g, t, g.rows);
        // A picture that reaches the last row leaves it for the status line.
        if (g.rows > 1 && g.row0 + g.pic_rows >= g.rows) layout_blocks(g, t, g.rows - 1);
    }
    if (g.rows > 1) g.status_row = g.rows - 1;
    make_map(g.xmap, g.pic_w, scr_w);
    make_map(g.ymap, g.pic_h, scr_h);
    return g;
}

term_geom term_layout(proto_t proto, int cols, int rows, int cell_w, int cell_h, bool utf8) {
    term_size t;
    t.cols = cols;
    t.rows = rows;
    t.cell_w = cell_w;
    t.cell_h = cell_h;
    t.utf8 = utf8;
    return term_layout(proto, t);
}
