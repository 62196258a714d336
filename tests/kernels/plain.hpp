// plain.hpp - the straightforward versions of the decoder's kernels, written step by step
// as the algorithms read, against which the optimised kernels are checked. They work on
// the same decoder state as the kernels.
#pragma once
#include <cstring>

#include "state.hpp"

namespace plain {

// --- Inverse DCT: the full butterfly network (no shortcuts), rows then columns -----------
constexpr s32 c4 = 23170, c2 = 30273, s2 = 12539, c1 = 32138, s1 = 6392, c3 = 27245,
              s3 = 18204;

inline void idct1(const s32* d, s32* o, int step) {
    s32 d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3], d4 = d[4], d5 = d[5], d6 = d[6], d7 = d[7];
    s32 t10 = mul32(add32(d0, d4), c4), t11 = mul32(sub32(d0, d4), c4);
    s32 t12 = sub32(mul32(d2, s2), mul32(d6, c2));
    s32 t13 = add32(mul32(d6, s2), mul32(d2, c2));
    s32 t20 = add32(t10, t13) >> 13, t21 = add32(t11, t12) >> 13;
    s32 t22 = sub32(t11, t12) >> 13, t23 = sub32(t10, t13) >> 13;
    s32 t30 = mul32(add32(d3, d5), c4) >> 12, t31 = mul32(sub32(d3, d5), c4) >> 12;
    d1 = mul32(d1, 8);
    d7 = mul32(d7, 8);
    s32 t40 = add32(d1, t30), t41 = add32(d7, t31), t42 = sub32(d1, t30), t43 = sub32(d7, t31);
    s32 t50 = add32(mul32(t40, c1), mul32(t41, s1)) >> 16;
    s32 t51 = sub32(mul32(t40, s1), mul32(t41, c1)) >> 16;
    s32 t52 = add32(mul32(t42, s3), mul32(t43, c3)) >> 16;
    s32 t53 = sub32(mul32(t42, c3), mul32(t43, s3)) >> 16;
    o[0] = add32(t20, t50);
    o[step] = add32(t21, t53);
    o[2 * step] = add32(t22, t52);
    o[3 * step] = add32(t23, t51);
    o[4 * step] = sub32(t23, t51);
    o[5 * step] = sub32(t22, t52);
    o[6 * step] = sub32(t21, t53);
    o[7 * step] = sub32(t20, t50);
}

inline void idct(s16* ced) {
    s32 temp[64], d[8], out[8];
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) d[k] = ded[8 * r + k];
        idct1(d, temp + r, 8);
    }
    for (int x = 0; x < 8; ++x) {
        idct1(temp + 8 * x, out, 1);
        for (int y = 0; y < 8; ++y) ced[8 * y + x] = s16(u16(u32(out[y])));
    }
}

// --- Dequantisation ------------------------------------------------------------------------
inline void iq(const s16* qtable) {
    for (s16 i = plastp; i > lastp; --i) ded[zigzag[i]] = 0;
    for (s16 i = lastp; i >= 1; --i) ded[zigzag[i]] = s16(u16(s32(qed[i]) * s32(qtable[i])));
    ded[0] = s16(u16(s32(qed[0]) * s32(qtable[0])));
}

// --- Colour conversion through the index tables, one pixel at a time --------------------
inline s16 clamp255(s32 v) { return s16(v < 0 ? 0 : v > 255 ? 255 : v); }
template <int N, int K>
inline void ctd(const s16* ys, const s16* out) {
    for (int p = 0; p < N; ++p) {
        int i = p / K;
        s32 r = (s32(cr[i]) * 22970) >> 14;
        s32 g = (s32(cb[i]) * -5638 + s32(cr[i]) * -11700) >> 14;
        s32 b = (s32(cb[i]) * 29032) >> 14;
        s32 y = s32(ya[ys ? ys[p] : p]) + 8192;
        int o = out ? out[p] : p;
        rbuf[o] = clamp255((y + r) >> 6);
        gbuf[o] = clamp255((y + g) >> 6);
        bbuf[o] = clamp255((y + b) >> 6);
    }
}
inline void ctd1() { ctd<64, 1>(nullptr, nullptr); }
inline void ctd2() { ctd<128, 2>(yscan2.data(), nullptr); }
inline void ctd4() { ctd<256, 4>(yscan4.data(), rgbscan.data()); }
inline void ctd41() { ctd<256, 4>(yscan41.data(), nullptr); }

// --- Packing -------------------------------------------------------------------------------
template <int W, int H>
inline void vtd(u32 p, s16 xadd) {
    u16* vacc = wbuf;
    int k = 0;
    for (int i = H; i != 0; --i) {
        for (int c = 0; c < W; ++c, ++k)
            vacc[p++] = u16(((rbuf[k] & 0xf8) << 8) | ((gbuf[k] & 0xfc) << 3) | (bbuf[k] >> 3));
        p = u32(p + u32(s32(xadd)));
    }
}

// --- Bit reader and block decoding on the two 16-bit halves of the window ------------------
inline void add_byte(u16 b) {
    u32 g = u32(b) << 8;
    dp_c1 = u16(dp_c1 | (g >> dp_l));
    dp_c2 = u16(g << (16 - dp_l));
    dp_l = u16(dp_l + 8);
}
inline void drop_bits(u16 n) {
    dp_c1 = u16((u32(dp_c1) << n) | (u32(dp_c2) >> (16 - n)));
    dp_c2 = u16(u32(dp_c2) << n);
    dp_l = u16(dp_l - n);
}
inline s16 bits_value(u16 s) {
    u16 v = u16(u32(dp_c1) >> (16 - s));
    if (dp_c1 & 0x8000) return s16(v);
    return s16(u16(u16(u32(0xffff) << s) | v) + 1);
}
inline u16 lookup(const u16* cod, const u16* inx, u16* len) {
    u16 w = dp_c1, l = 1;
    while (l < 16 && w >= cod[l]) ++l;
    *len = l;
    return u16(inx[l - 1] + (u16(w - cod[l - 1]) >> (16 - l)));
}
inline s16 get_code() {
    for (;;) {
        if (eoi_flg || rst_flg || eof_flg) return 1;
        u8 b;
        s16 r = next_byte(&b);
        if (r == 0) { eof_flg = -1; return 1; }
        if (r < 0) return r;
        if (b == 0xff) {
            u8 b2;
            do r = next_byte(&b2);
            while (r == 1 && b2 == 0xff);   // fill bytes before the marker's code
            if (r == 0) { eof_flg = -1; return 1; }
            if (r < 0) return r;
            if (b2 == 0xd9 || b2 == 0xda) { eoi_flg = -1; return 1; }
            if (b2 >= 0xd0 && b2 <= 0xd7) { rst_flg = -1; return 1; }
            if (b2 != 0x00) return -3;
        }
        add_byte(b);
        if (dp_l >= 16) return 1;
    }
}
#define PLAIN_REFILL()            \
    if (dp_l < 16) {              \
        s16 r_ = get_code();      \
        if (r_ < 1) return r_;    \
    }
inline s16 dh(s16 comp_no, const u16* d_dc_c, const u16* d_dc_i, const u16* d_dc_s,
              const u16* d_ac_c, const u16* d_ac_i, const u16* d_ac_n, const u16* d_ac_s,
              u16 dc_m, u16 ac_m) {
    plastp = lastp;
    for (s16 i = plastp; i >= 1; --i) qed[i] = 0;
    qed[0] = 0;
    u16 len;
    PLAIN_REFILL();
    u16 pos = lookup(d_dc_c, d_dc_i, &len);
    if (eof_flg && len > dp_l) return 0;
    u16 s = pos < dc_m ? d_dc_s[pos] : 0;
    drop_bits(len);
    if (s != 0) {
        PLAIN_REFILL();
        if (eof_flg && s > dp_l) return 0;
        s16 v = bits_value(s);
        def_dc[comp_no] = s16(u16(u16(def_dc[comp_no]) + u16(v)));
        drop_bits(s);
    }
    qed[0] = def_dc[comp_no];
    lastp = 0;
    for (u16 p = 1; p < 64;) {
        PLAIN_REFILL();
        pos = lookup(d_ac_c, d_ac_i, &len);
        if (eof_flg && len > dp_l) return 0;
        if (pos >= ac_m) { drop_bits(len); break; }
        u16 r = d_ac_n[pos];
        s = d_ac_s[pos];
        drop_bits(len);
        if (s != 0) {
            PLAIN_REFILL();
            if (eof_flg && s > dp_l) return 0;
            s16 v = bits_value(s);
            drop_bits(s);
            p = u16(p + r);
            if (p > 63) break;
            qed[p] = v;
            lastp = s16(p);
            ++p;
        } else if (r != 0) {
            p = u16(p + 16);
        } else {
            break;
        }
    }
    return 1;
}
#undef PLAIN_REFILL

}  // namespace plain
