// dct_neon.cpp - the inverse DCT with NEON: four transforms at a time in 32-bit lanes, the
// butterfly network shared with the x86 kernels (dct_net.inc), with the same shortcuts
// for a block of DC alone and for a block whose rows 4 to 7 are 0. Exactly the results of
// the plain idct (dct.cpp).
#include <arm_neon.h>

#include "../state.hpp"
#include "dct.hpp"

using namespace idct_k;

namespace {
// The network on four transforms. vmulq_s32 keeps the low 32 bits of each product, which
// is the wrapping multiply the plain arithmetic does.
#define NET_NAME idct4_neon
#define NET_V int32x4_t
#define NET_SET1(c) vdupq_n_s32(c)
#define NET_ADD(a, b) vaddq_s32(a, b)
#define NET_SUB(a, b) vsubq_s32(a, b)
#define NET_SRA(a, n) vshrq_n_s32(a, n)
#define NET_SLL(a, n) vshlq_n_s32(a, n)
#define NET_MUL(a, k) vmulq_s32(a, k)
#include "dct_net.inc"

// Transposes the 4 x 4 matrix of 32-bit values a, b, c, d (one row each) into o[0..3].
inline void transpose4(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d, int32x4_t* o) {
    int64x2_t t0 = vreinterpretq_s64_s32(vtrn1q_s32(a, b));   // a0 b0 a2 b2
    int64x2_t t1 = vreinterpretq_s64_s32(vtrn2q_s32(a, b));   // a1 b1 a3 b3
    int64x2_t t2 = vreinterpretq_s64_s32(vtrn1q_s32(c, d));   // c0 d0 c2 d2
    int64x2_t t3 = vreinterpretq_s64_s32(vtrn2q_s32(c, d));   // c1 d1 c3 d3
    o[0] = vreinterpretq_s32_s64(vtrn1q_s64(t0, t2));
    o[1] = vreinterpretq_s32_s64(vtrn1q_s64(t1, t3));
    o[2] = vreinterpretq_s32_s64(vtrn2q_s64(t0, t2));
    o[3] = vreinterpretq_s32_s64(vtrn2q_s64(t1, t3));
}

// Transposes the 8 x 8 matrix held as m[h][k]: vector k of half h holds element k of rows
// 4h to 4h + 3. Afterwards m[g][r] holds element r of rows 4g to 4g + 3 of the transpose.
inline void transpose8(int32x4_t (*m)[8]) {
    int32x4_t t[2][8];
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 2; ++g)
            transpose4(m[g][4 * h], m[g][4 * h + 1], m[g][4 * h + 2], m[g][4 * h + 3],
                       t[h] + 4 * g);
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 8; ++k) m[h][k] = t[h][k];
}

inline bool zero(int16x8_t v) { return vmaxvq_u16(vreinterpretq_u16_s16(v)) == 0; }
}  // namespace

void idct_neon(s16* ced) {
    int16x8_t rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = vld1q_s16(ded + 8 * r);
    int16x8_t low = vorrq_s16(vorrq_s16(rows[4], rows[5]), vorrq_s16(rows[6], rows[7]));
    int16x8_t any = vorrq_s16(vorrq_s16(vsetq_lane_s16(0, rows[0], 0), rows[1]),
                              vorrq_s16(rows[2], rows[3]));
    if (zero(vorrq_s16(any, low))) {
        // Only the DC coefficient: both passes give one value everywhere.
        s32 t = mul32(ded[0], c4) >> 13;
        int16x8_t o = vdupq_n_s16(s16(mul32(t, c4) >> 13));
        for (int k = 0; k < 8; ++k) vst1q_s16(ced + 8 * k, o);
        return;
    }
    // v[h][r]: columns 4h to 4h + 3 of row r, widened to 32 bits; transposed, v[h][c] is
    // column c with lane j holding row 4h + j.
    int32x4_t v[2][8];
    for (int r = 0; r < 8; ++r) {
        v[0][r] = vmovl_s16(vget_low_s16(rows[r]));
        v[1][r] = vmovl_high_s16(rows[r]);
    }
    transpose8(v);
    bool low_zero = zero(low);
    // Rows: lane j of half h is row 4h + j; v[h][k] receives output k of those rows. When
    // rows 4 to 7 are 0, so are their transforms, and the columns have inputs 4 to 7 at 0.
    idct4_neon<false>(v[0]);
    if (low_zero) {
        for (int k = 0; k < 8; ++k) v[1][k] = vdupq_n_s32(0);
    } else {
        idct4_neon<false>(v[1]);
    }
    // v[h][x] lane j is row 4h + j's output at x; the columns want v[g][r] lane i to be row
    // r's output at column 4g + i.
    transpose8(v);
    if (low_zero) {
        idct4_neon<true>(v[0]);
        idct4_neon<true>(v[1]);
    } else {
        idct4_neon<false>(v[0]);
        idct4_neon<false>(v[1]);
    }
    // v[g][y] lane i is the result at row y, column 4g + i; its low 16 bits are kept.
    for (int y = 0; y < 8; ++y)
        vst1q_s16(ced + 8 * y, vcombine_s16(vmovn_s32(v[0][y]), vmovn_s32(v[1][y])));
}
