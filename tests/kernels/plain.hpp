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

}  // namespace plain
