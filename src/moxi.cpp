// moxi.cpp - one picture: its placement, its MCU layout and the strip loop with the
// strips' clearing, reduction and output. The run around it is in run.cpp.
#include "moxi.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/board.hpp"
#include "diag.hpp"
#include "inter/cpu.hpp"
#include "inter/ct.hpp"
#include "inter/huffman.hpp"
#include "msg.hpp"
#include "platform/console.hpp"
#include "state.hpp"

namespace {

void con_num(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%d", v);
    con_text(b);
}

}  // namespace

void reduce(int r, int x_fit, int s) {
    int k = 1 << s, w = x_fit >> s;
    u16* b = wbuf;
    for (int i = 0; i < r; i += k)
        for (int j = 0; j < w; ++j) b[i * x_fit + j] = b[i * x_fit + k * j];
    for (int i = 0; i < r / k; ++i) {
        for (int j = 0; j < w; ++j) b[i * x_fit + j] = b[k * i * x_fit + j];
        for (int j = w; j < x_fit; ++j) b[i * x_fit + j] = 0;
    }
}

namespace {

// Sets the offsets of the picture on the screen from its size reduced by the mode's
// shift s: on each axis half of the room the screen has left over, 0 when it has none.
void place(int s) {
    s16 x_disp = s16(s16(xsize) >> s);
    s16 y_disp = s16(s16(picture_height(ma != -1, ysize, tysize)) >> s);
    x_ofs = x_disp < scr_w ? s16((scr_w - x_disp) >> 1) : s16(0);
    y_ofs = y_disp < scr_h ? s16((scr_h - y_disp) >> 1) : s16(0);
}

// The MCU layout of one sampling, with the kernels that convert and pack its MCUs.
struct mcu_layout {
    int w, h;     // MCU width and height in pixels; h is also the strip's row count
    int ny;       // luminance blocks per MCU, into ya blocks 0 to ny - 1
    bool clear;   // 2x2 and 2x1 black out what lies beyond the picture
    void (*ctd_vtd)(u32 p, s16 xadd);   // conversion, then packing into the strip
    int cw, ch;   // a chroma sample covers 2^cw pixels across and 2^ch down
};

mcu_layout layout(const kernel_table& k) {
    // Greyscale: cb and cr stay 0 (decode clears them), the case ctd1_grey computes directly.
    constexpr int b = blk_w;
    if (comp != 3) return {b, b, 1, false, k.ctd1_grey_vtd1w, 0, 0};
    switch (sample) {
        case 4: return {2 * b, 2 * b, 4, true, k.ctd4_vtd4w, 1, 1};
        case 2: return {2 * b, b, 2, true, k.ctd2_vtd2w, 1, 0};
        case 41: return {4 * b, b, 4, false, k.ctd41_vtd41w, 2, 0};
        default: return {b, b, 1, false, k.ctd1_vtd1w, 0, 0};
    }
}

// The samples of a block's transform that a strip reduced by the shift s uses: those at
// rows and columns that are multiples of a step (1: all), for luminance and for chroma,
// whose samples cover 2^ch pixel rows and 2^cw pixel columns.
struct kept_steps {
    int y, c;
};
kept_steps steps_used(const mcu_layout& m, int s) {
    return {1 << std::min(s, 3), 1 << std::clamp(s - std::max(m.ch, m.cw), 0, 3)};
}

// The transform of one block into out, making only the samples the strip uses.
inline void transform(const kernel_table& k, s16* out, int step) {
    if (step > 1) k.idct_rows(out, step);
    else k.idct(out);
}

// The picture's MCU as the family's MCU and pair decoders take it: luminance with table
// set 0, chroma (in a colour picture) with set 1, the samples the strip uses.
mcu_plan plan_of(const mcu_layout& m, kept_steps ks) {
    return {m.ny, comp == 3, &t_dc0, &t_ac0, &t_dc1, &t_ac1,
            qt_z[q_sel[1]], qt_z[q_sel[2]], qt_z[q_sel[3]], ks.y, ks.c};
}

// One MCU's blocks decoded, dequantised and transformed into ya, cb and cr (luminance
// with table set 0, chroma with set 1).
s16 mcu_blocks(const kernel_table& k, const mcu_layout& m, kept_steps ks) {
    // Colour MCUs by the family's MCU decoder where it has one.
    if (comp == 3 && k.mcu_blocks) return k.mcu_blocks(plan_of(m, ks));
    for (int b = 0; b < m.ny; ++b) {
        s16 val = k.dh_iq(1, t_dc0, t_ac0, qt_z[q_sel[1]]);
        if (val < 1) return val;
        transform(k, ya + blk_n * b, ks.y);
    }
    if (comp == 3) {
        s16 val = k.dh_iq(2, t_dc1, t_ac1, qt_z[q_sel[2]]);
        if (val < 1) return val;
        transform(k, cb, ks.c);
        val = k.dh_iq(3, t_dc1, t_ac1, qt_z[q_sel[3]]);
        if (val < 1) return val;
        transform(k, cr, ks.c);
    }
    return 1;
}

// One MCU: its blocks, then converted and packed into the strip at vp. The pixels made of
// samples the transform left out are garbage, which the reduction drops.
s16 mcu(const kernel_table& k, const mcu_layout& m, kept_steps ks, u32 vp, s16 xaddw) {
    s16 val = mcu_blocks(k, m, ks);
    if (val < 1) return val;
    m.ctd_vtd(vp, xaddw);
    return 1;
}

// From this shift (1/8) on a strip is made reduced: each MCU converts only the pixels
// that the reduction keeps, one at a time, straight into their places. So few are kept
// there that converting them all with the vector kernels and then reducing is slower;
// at the smaller shifts it is not (the figures are in doc/performance.md).
constexpr int kept_only_shift = 3;

// The pixels of the MCU at strip column x0 that the reduction by the shift s keeps (rows
// and columns that are multiples of 2^s), at row r / 2^s and column (x0 + c) / 2^s of the
// strip, as the conversion, the blacking out beyond the picture (where the layout does it,
// from column xsize and from row cut on) and reduce leave them.
void keep_pixels(const mcu_layout& m, u32 x0, int x_fit, int s, int cut) {
    const int k = 1 << s, bx = m.w / blk_w;
    for (int r = 0; r < m.h; r += k) {
        u16* row = wbuf + (r >> s) * x_fit;
        for (int c = 0; c < m.w; c += k) {
            u32 x = x0 + u32(c);
            u16 v = 0;
            if (!m.clear || (x < u32(xsize) && r < cut)) {
                int lum = blk_n * ((r >> 3) * bx + (c >> 3)) + blk_w * (r & 7) + (c & 7);
                int i = blk_w * (r >> m.ch) + (c >> m.cw);
                v = ct_pixel565(ya[lum], cb[i], cr[i]);
            }
            row[x >> s] = v;
        }
    }
}

// Counts one MCU of the restart interval; at the interval's end, passes the restart marker
// unless the MCU was the picture's last.
s16 count_restart(bool last) {
    if (!dri_flg) return 1;
    rst_count = u16(rst_count - 1);
    if (rst_count != 0) return 1;
    if (!last) {
        s16 val = rst_skip();
        if (val < 1) return val;
    }
    rst_count = rst;
    return 1;
}

// Two restart intervals at once, for the family's restart_pair: where the strip's MCUs
// go, and what each MCU's blocks become there.
struct pair_out {
    const kernel_table& k;
    const mcu_layout& m;
    kept_steps ks;
    u32 vp;   // the strip position of the first interval's first MCU
    int x_fit, s, cut;
    s16 xaddw;
    bool kept_only;
};

// The transform of the values at in into out, making the samples the strip uses.
void transform_from(const kernel_table& k, const s16* in, s16* out, int step) {
    if (k.idct_from) return k.idct_from(in, out, step);
    std::memcpy(ded, in, sizeof ded);
    transform(k, out, step);
}

// One MCU of the pair: transformed, converted and packed (or its kept pixels made) at its
// place in the strip, as the MCU loop makes it.
void pair_mcu_done(void* ctx, const s16 (*blocks)[64], u32 index) {
    const pair_out& o = *static_cast<const pair_out*>(ctx);
    for (int b = 0; b < o.m.ny; ++b) transform_from(o.k, blocks[b], ya + blk_n * b, o.ks.y);
    if (comp == 3) {
        transform_from(o.k, blocks[o.m.ny], cb, o.ks.c);
        transform_from(o.k, blocks[o.m.ny + 1], cr, o.ks.c);
    }
    u32 vp = o.vp + index * u32(o.m.w);
    if (o.kept_only) keep_pixels(o.m, vp, o.x_fit, o.s, o.cut);
    else o.m.ctd_vtd(vp, o.xaddw);
}

// Whether the family pairs restart intervals and the next MCU starts one: where the MCU
// loops ask for a pair.
inline bool pair_may_start(const kernel_table& k) {
    return k.restart_pair && dri_flg && rst_count == rst;
}

// Decodes the two restart intervals that start at the strip's MCU at vp (pair_may_start
// held), x MCUs before its end, at once, where the strip holds both and a restart step
// follows the second (its last MCU is not the picture's last). False when it did not:
// the MCUs are then the MCU loop's.
bool restart_pair(const pair_out& o, int x, bool last_strip) {
    const int need = 2 * int(rst);
    if (x < need || (last_strip && x == need)) return false;
    return o.k.restart_pair({plan_of(o.m, o.ks), rst, pair_mcu_done, const_cast<pair_out*>(&o)});
}

// The first row of a strip beyond the picture: in the last strip the picture's height
// within the strip, where it does not fill it; m.h otherwise.
int rows_within(const mcu_layout& m, int y_fit, bool last) {
    return last && ysize != y_fit ? ysize & (m.h - 1) : m.h;
}

// The MCUs of one greyscale strip through the family's dh_iq_into and idct_from: each
// block is transformed, converted and packed (or its kept pixels made) after the next one
// is decoded, so that the transform's loads find the block's values written and it runs
// beside the next block's Huffman chain. The values alternate between ded and a buffer of
// this routine's.
s16 grey_strip(const kernel_table& k, const mcu_layout& m, kept_steps ks, int x_fit, s16 xaddw,
               int s, int cut, bool kept_only, bool last_strip) {
    alignas(32) static s16 other[64];
    auto finish = [&](const s16* in, u32 at) {
        k.idct_from(in, ya, ks.y);
        if (kept_only) keep_pixels(m, at, x_fit, s, cut);
        else m.ctd_vtd(at, xaddw);
    };
    const s16* pending = nullptr;
    u32 pending_at = 0, vp = 0;
    for (int x = x_fit / m.w; x >= 1; --x) {
        if (pair_may_start(k)) {
            // The MCU before goes first: a pair hands on its own MCUs as they are done.
            if (pending) finish(pending, pending_at);
            pending = nullptr;
            if (restart_pair({k, m, ks, vp, x_fit, s, cut, xaddw, kept_only}, x, last_strip)) {
                x -= 2 * rst - 1;
                vp += 2 * rst * u32(m.w);
                continue;
            }
        }
        s16* dq = x & 1 ? ded : other;
        s16 val = k.dh_iq_into(1, t_dc0, t_ac0, qt_z[q_sel[1]], dq);
        if (val < 1) return val;
        if (pending) finish(pending, pending_at);
        pending = dq;
        pending_at = vp;
        vp += u32(m.w);
        val = count_restart(x == 1 && last_strip);
        if (val < 1) return val;
    }
    if (pending) finish(pending, pending_at);
    return 1;
}

// Blacks out the columns beyond the picture and the strip's rows from cut on.
void clear_beyond(const mcu_layout& m, int x_fit, int cut) {
    if (xsize != x_fit)
        for (int i = 0; i < m.h; ++i)
            for (int j = xsize; j < x_fit; ++j) wbuf[i * x_fit + j] = 0;
    for (int i = cut; i < m.h; ++i)
        for (int j = 0; j < x_fit; ++j) wbuf[i * x_fit + j] = 0;
}

// The strip loop: every strip's MCUs, then the strip cleared, reduced by the shift s and
// shown below the one before.
s16 strips(const kernel_table& k, const mcu_layout& m, int s) {
    int x_fit = (xsize + m.w - 1) & ~(m.w - 1);
    int y_fit = (ysize + m.h - 1) & ~(m.h - 1);
    int x_mcu = x_fit / m.w, y_mcu = y_fit / m.h;
    s16 xaddw = s16(x_fit - m.w);
    int rr = m.h >> s;   // rows each strip shows
    bool kept_only = s >= kept_only_shift;
    const kept_steps ks = steps_used(m, s);
    for (int y = y_mcu; y >= 1; --y) {
        diag_rows(u32(y_mcu - y), u32(y_mcu));
        // The rows from which the layout blacks out.
        int cut = rows_within(m, y_fit, y == 1);
        u32 vp = 0;
        if (comp != 3 && k.dh_iq_into) {
            s16 val = grey_strip(k, m, ks, x_fit, xaddw, s, cut, kept_only, y == 1);
            if (val < 1) return val;
        } else {
            for (int x = x_mcu; x >= 1; --x) {
                if (pair_may_start(k) &&
                    restart_pair({k, m, ks, vp, x_fit, s, cut, xaddw, kept_only}, x, y == 1)) {
                    x -= 2 * rst - 1;
                    vp += 2 * rst * u32(m.w);
                    continue;
                }
                s16 val = kept_only ? mcu_blocks(k, m, ks) : mcu(k, m, ks, vp, xaddw);
                if (val < 1) return val;
                if (kept_only) keep_pixels(m, vp, x_fit, s, cut);
                vp += u32(m.w);
                val = count_restart(x == 1 && y == 1);
                if (val < 1) return val;
            }
        }
        if (kept_only) {
            // What reduce leaves right of the reduced rows.
            int w = x_fit >> s;
            for (int i = 0; i < rr; ++i) std::fill(wbuf + i * x_fit + w, wbuf + (i + 1) * x_fit, u16(0));
        } else {
            if (m.clear) clear_beyond(m, x_fit, cut);
            if (s) reduce(m.h, x_fit, s);
        }
        int y1 = y_ofs + ypos;
        GArestoreImage(x_ofs, y1, x_ofs + x_fit - 1, y1 + rr - 1, 1, wbuf);
        ypos = s16(u16(ypos) + u16(rr));
    }
    return 1;
}

}  // namespace

s16 decode() {
    dht_flg = dqt_flg = dri_flg = sof0_flg = 0;
    def_dc[1] = def_dc[2] = def_dc[3] = 0;
    eoi_flg = rst_flg = eof_flg = 0;
    lastp = 63;
    dp_l = dp_c2 = dp_c1 = 0;
    std::memset(ded, 0, sizeof ded);

    s16 val = marker();
    if (val < 1) return val;
    if (!jfif_flg) con_line(m_nojfif);
    if (!dht_flg) { con_line(m_nodht); return -2; }
    if (!dqt_flg) { con_line(m_nodqt); return -2; }
    if (!sof0_flg) { con_line(m_nosof0); return -2; }
    con_text(m_imgsize);
    con_num(xsize);
    con_text(m_times);
    con_num(ysize);
    con_text("\n");

    int s = reduce_shift(mode);
    place(s);
    board_set_picture(s16(xsize) >> s, int(whole_height(ma != -1, ysize, tysize)) >> s, ma != -1);

    d_dc0_m = mk_d_d_tbl(h_dc0_n, h_dc0_v, d_dc0_c, d_dc0_i, d_dc0_s);
    d_ac0_m = mk_d_a_tbl(h_ac0_n, h_ac0_v, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s);
    d_dc1_m = mk_d_d_tbl(h_dc1_n, h_dc1_v, d_dc1_c, d_dc1_i, d_dc1_s);
    d_ac1_m = mk_d_a_tbl(h_ac1_n, h_ac1_v, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s);
    huff_tab_make(&t_dc0, d_dc0_c, d_dc0_i, nullptr, d_dc0_s, d_dc0_m);
    huff_tab_make(&t_ac0, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s, d_ac0_m);
    huff_tab_make(&t_dc1, d_dc1_c, d_dc1_i, nullptr, d_dc1_s, d_dc1_m);
    huff_tab_make(&t_ac1, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s, d_ac1_m);

    if (comp != 3) {
        std::memset(cb, 0, sizeof cb);
        std::memset(cr, 0, sizeof cr);
    }
    const kernel_table& k = kern;
    return strips(k, layout(k), s);
}
