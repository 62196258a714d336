// dct.cpp - the plain inverse DCT: rows, then columns, each through the whole butterfly
// network. The order of operations and the truncating shifts fix the low bits of every
// result. Arithmetic is 32-bit two's complement: a damaged block may leave the range, and
// must wrap rather than overflow.
#include "dct.hpp"

#include "../state.hpp"

using namespace idct_k;

namespace {
// One transform of d[0..7] (d[0] the lowest frequency) into o[0], o[step], ... o[7 step].
void idct1(const s32* d, s32* o, int step) {
    s32 d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3], d4 = d[4], d5 = d[5], d6 = d[6], d7 = d[7];
    // Even part: inputs 0, 2, 4, 6.
    s32 t10 = mul32(add32(d0, d4), c4), t11 = mul32(sub32(d0, d4), c4);
    s32 t12 = sub32(mul32(d2, s2), mul32(d6, c2));
    s32 t13 = add32(mul32(d6, s2), mul32(d2, c2));
    s32 t20 = add32(t10, t13) >> even_shift, t21 = add32(t11, t12) >> even_shift;
    s32 t22 = sub32(t11, t12) >> even_shift, t23 = sub32(t10, t13) >> even_shift;
    // Odd part: inputs 1, 3, 5, 7.
    s32 t30 = mul32(add32(d3, d5), c4) >> odd_in_shift;
    s32 t31 = mul32(sub32(d3, d5), c4) >> odd_in_shift;
    d1 = mul32(d1, odd_gain);
    d7 = mul32(d7, odd_gain);
    s32 t40 = add32(d1, t30), t41 = add32(d7, t31), t42 = sub32(d1, t30), t43 = sub32(d7, t31);
    s32 t50 = add32(mul32(t40, c1), mul32(t41, s1)) >> odd_shift;
    s32 t51 = sub32(mul32(t40, s1), mul32(t41, c1)) >> odd_shift;
    s32 t52 = add32(mul32(t42, s3), mul32(t43, c3)) >> odd_shift;
    s32 t53 = sub32(mul32(t42, c3), mul32(t43, s3)) >> odd_shift;
    o[0 * step] = add32(t20, t50);
    o[1 * step] = add32(t21, t53);
    o[2 * step] = add32(t22, t52);
    o[3 * step] = add32(t23, t51);
    o[4 * step] = sub32(t23, t51);
    o[5 * step] = sub32(t22, t52);
    o[6 * step] = sub32(t21, t53);
    o[7 * step] = sub32(t20, t50);
}
}  // namespace

void idct(s16* ced) {
    s32 temp[64];   // the rows' results, transposed: entry 8x + r is row r at column x
    s32 d[8], out[8];
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) d[k] = ded[8 * r + k];
        idct1(d, temp + r, 8);
    }
    for (int x = 0; x < 8; ++x) {
        idct1(temp + 8 * x, out, 1);
        for (int y = 0; y < 8; ++y) ced[8 * y + x] = s16(u16(u32(out[y])));
    }
}

void idct_rows(s16* ced, int) { idct(ced); }
