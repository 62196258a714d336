// dct.cpp - the inverse DCT: rows, then columns, each with the same butterfly network and
// seven constants scaled by 32768. The order of operations and the truncating shifts fix
// the low bits of every result. Arithmetic is 32-bit two's complement: a damaged block may
// leave the range, and must wrap rather than overflow.
#include "dct.hpp"

#include "../state.hpp"

namespace {
constexpr s32 c4 = 23170;   // 32768 cos(pi/4)
constexpr s32 c2 = 30273;   // 32768 cos(pi/8)
constexpr s32 s2 = 12539;   // 32768 sin(pi/8)
constexpr s32 c1 = 32138;   // 32768 cos(pi/16)
constexpr s32 s1 = 6392;    // 32768 sin(pi/16)
constexpr s32 c3 = 27245;   // 32768 cos(3pi/16)
constexpr s32 s3 = 18204;   // 32768 sin(3pi/16)

// One transform of d[0..7] (d[0] the lowest frequency) into o[0..7]; o[k * step] receives
// output k. The cases are exact shortcuts of the full network for trailing zeros.
template <class Out>
inline void idct1(const s32* d, Out* o, int step) {
    s32 d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3], d4 = d[4], d5 = d[5], d6 = d[6], d7 = d[7];
    s32 t20, t21, t22, t23, t50, t51, t52, t53;
    if (d4 | d5 | d6 | d7 | d3) {
        s32 t10 = mul32(add32(d0, d4), c4), t11 = mul32(sub32(d0, d4), c4);
        s32 t12 = sub32(mul32(d2, s2), mul32(d6, c2));
        s32 t13 = add32(mul32(d6, s2), mul32(d2, c2));
        t20 = add32(t10, t13) >> 13;
        t21 = add32(t11, t12) >> 13;
        t22 = sub32(t11, t12) >> 13;
        t23 = sub32(t10, t13) >> 13;
        s32 t30 = mul32(add32(d3, d5), c4) >> 12, t31 = mul32(sub32(d3, d5), c4) >> 12;
        d1 = mul32(d1, 8);
        d7 = mul32(d7, 8);
        s32 t40 = add32(d1, t30), t41 = add32(d7, t31);
        s32 t42 = sub32(d1, t30), t43 = sub32(d7, t31);
        t50 = add32(mul32(t40, c1), mul32(t41, s1)) >> 16;
        t51 = sub32(mul32(t40, s1), mul32(t41, c1)) >> 16;
        t52 = add32(mul32(t42, s3), mul32(t43, c3)) >> 16;
        t53 = sub32(mul32(t42, c3), mul32(t43, s3)) >> 16;
    } else if (d2) {
        // d3 to d7 are 0: the even part from d0 and d2, the odd part from d1 alone.
        s32 t10 = mul32(d0, c4);
        s32 t12 = mul32(d2, s2), t13 = mul32(d2, c2);
        t20 = add32(t10, t13) >> 13;
        t21 = add32(t10, t12) >> 13;
        t22 = sub32(t10, t12) >> 13;
        t23 = sub32(t10, t13) >> 13;
        s32 e = mul32(d1, 8);
        t50 = mul32(e, c1) >> 16;
        t51 = mul32(e, s1) >> 16;
        t52 = mul32(e, s3) >> 16;
        t53 = mul32(e, c3) >> 16;
    } else if (d1) {
        t20 = t21 = t22 = t23 = mul32(d0, c4) >> 13;
        s32 e = mul32(d1, 8);
        t50 = mul32(e, c1) >> 16;
        t51 = mul32(e, s1) >> 16;
        t52 = mul32(e, s3) >> 16;
        t53 = mul32(e, c3) >> 16;
    } else {
        s32 v = d0 ? mul32(d0, c4) >> 13 : 0;
        for (int k = 0; k < 8; ++k) o[k * step] = Out(v);
        return;
    }
    o[0 * step] = Out(add32(t20, t50));
    o[1 * step] = Out(add32(t21, t53));
    o[2 * step] = Out(add32(t22, t52));
    o[3 * step] = Out(add32(t23, t51));
    o[4 * step] = Out(sub32(t23, t51));
    o[5 * step] = Out(sub32(t22, t52));
    o[6 * step] = Out(sub32(t21, t53));
    o[7 * step] = Out(sub32(t20, t50));
}
}  // namespace

void idct(s16* ced) {
    s32 temp[64];   // row results, transposed: entry 8x + r is row r at column x
    s32 d[8];
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) d[k] = ded[8 * r + k];
        idct1(d, temp + r, 8);
    }
    s16 out[8];
    for (int x = 0; x < 8; ++x) {
        idct1(temp + 8 * x, out, 1);
        for (int y = 0; y < 8; ++y) ced[8 * y + x] = out[y];
    }
}
