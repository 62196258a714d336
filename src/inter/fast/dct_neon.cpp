// dct_neon.cpp - the inverse DCT with NEON. A block whose coefficients all lie within
// +-idct_fast_max (the blocks of a sound 8-bit picture) goes through 16-bit data: the
// block transposed as 16-bit values before each pass, eight transforms at a time (one per
// 16-bit lane), products of 16-bit values widened and summed in 32 bits by vmull/vmlal,
// the rows' outputs narrowed to 16 bits for the columns. Any other block takes the general
// transform, four transforms at a time in 32-bit lanes through the network shared with the
// x86 kernels (dct_net.inc). Both have shortcuts for a block of DC alone and for a block
// whose rows 4 to 7 are 0, and both give exactly the results of the plain idct (dct.cpp).
#include <arm_neon.h>

#include "../../state.hpp"
#include "../dct.hpp"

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

// Only the DC coefficient: both passes give one value everywhere.
inline void idct_dc(s16* ced) {
    int16x8_t o = vdupq_n_s16(idct_dc_sample(ded[0]));
    for (int k = 0; k < 8; ++k) vst1q_s16(ced + 8 * k, o);
}

// The general transform, for a block with a coefficient beyond idct_fast_max: rows of
// any 16-bit values, every lane wrapping as the plain arithmetic does.
[[gnu::noinline]] void idct_wide(s16* ced, bool low_zero) {
    // v[h][r]: columns 4h to 4h + 3 of row r, widened to 32 bits; transposed, v[h][c] is
    // column c with lane j holding row 4h + j.
    int32x4_t v[2][8];
    for (int r = 0; r < 8; ++r) {
        int16x8_t row = vld1q_s16(ded + 8 * r);
        v[0][r] = vmovl_s16(vget_low_s16(row));
        v[1][r] = vmovl_high_s16(row);
    }
    transpose8(v);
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

// Transposes the 8 x 8 matrix of 16-bit values held one row per vector: pairs of 16-bit
// values, then pairs of 32-bit values, then the 64-bit halves change places.
inline void transpose8x16(int16x8_t* m) {
    auto s32 = [](int16x8_t v) { return vreinterpretq_s32_s16(v); };
    auto s64 = [](int32x4_t v) { return vreinterpretq_s64_s32(v); };
    // a0: element 0 of rows 0 and 1, element 2 of both, ...; a1 elements 1, 3, 5, 7.
    int16x8_t a0 = vtrn1q_s16(m[0], m[1]), a1 = vtrn2q_s16(m[0], m[1]);
    int16x8_t a2 = vtrn1q_s16(m[2], m[3]), a3 = vtrn2q_s16(m[2], m[3]);
    int16x8_t a4 = vtrn1q_s16(m[4], m[5]), a5 = vtrn2q_s16(m[4], m[5]);
    int16x8_t a6 = vtrn1q_s16(m[6], m[7]), a7 = vtrn2q_s16(m[6], m[7]);
    // b0: element 0 of rows 0 to 3, then element 4; b1 elements 1 and 5, b2 2 and 6, b3
    // 3 and 7; b4 to b7 the same of rows 4 to 7.
    int64x2_t b0 = s64(vtrn1q_s32(s32(a0), s32(a2))), b1 = s64(vtrn1q_s32(s32(a1), s32(a3)));
    int64x2_t b2 = s64(vtrn2q_s32(s32(a0), s32(a2))), b3 = s64(vtrn2q_s32(s32(a1), s32(a3)));
    int64x2_t b4 = s64(vtrn1q_s32(s32(a4), s32(a6))), b5 = s64(vtrn1q_s32(s32(a5), s32(a7)));
    int64x2_t b6 = s64(vtrn2q_s32(s32(a4), s32(a6))), b7 = s64(vtrn2q_s32(s32(a5), s32(a7)));
    m[0] = vreinterpretq_s16_s64(vtrn1q_s64(b0, b4));
    m[1] = vreinterpretq_s16_s64(vtrn1q_s64(b1, b5));
    m[2] = vreinterpretq_s16_s64(vtrn1q_s64(b2, b6));
    m[3] = vreinterpretq_s16_s64(vtrn1q_s64(b3, b7));
    m[4] = vreinterpretq_s16_s64(vtrn2q_s64(b0, b4));
    m[5] = vreinterpretq_s16_s64(vtrn2q_s64(b1, b5));
    m[6] = vreinterpretq_s16_s64(vtrn2q_s64(b2, b6));
    m[7] = vreinterpretq_s16_s64(vtrn2q_s64(b3, b7));
}

// The network's constants in the lanes of one vector, loaded once per block: the multiplies
// take them by lane. Widened, lanes 4 to 7 are the 32-bit constants of the columns' odd
// part, lane i - 4 of that vector.
enum : int { l_c4, l_c2, l_s2, l_c1 = 4, l_s1, l_c3, l_s3 };
alignas(16) constexpr s16 k16[8] = {s16(c4), s16(c2), s16(s2), 0,
                                    s16(c1), s16(s1), s16(c3), s16(s3)};

// Eight 32-bit values, one per transform: lanes 0 to 3 in l, 4 to 7 in h.
struct w8 {
    int32x4_t l, h;
};
// The products of the 16-bit lanes of a with the constant in lane i of k, exact in 32 bits,
// alone or added to s or subtracted from it.
template <int i>
inline w8 mull(int16x8_t a, int16x8_t k) {
    return {vmull_laneq_s16(vget_low_s16(a), k, i), vmull_high_laneq_s16(a, k, i)};
}
template <int i>
inline w8 mlal(w8 s, int16x8_t a, int16x8_t k) {
    return {vmlal_laneq_s16(s.l, vget_low_s16(a), k, i), vmlal_high_laneq_s16(s.h, a, k, i)};
}
template <int i>
inline w8 mlsl(w8 s, int16x8_t a, int16x8_t k) {
    return {vmlsl_laneq_s16(s.l, vget_low_s16(a), k, i), vmlsl_high_laneq_s16(s.h, a, k, i)};
}
// The same for 32-bit lanes and the constant in lane i - 4 of k, keeping the low 32 bits
// of the products as the plain arithmetic does.
template <int i>
inline w8 mul(w8 a, int32x4_t k) {
    return {vmulq_laneq_s32(a.l, k, i - 4), vmulq_laneq_s32(a.h, k, i - 4)};
}
template <int i>
inline w8 mla(w8 s, w8 a, int32x4_t k) {
    return {vmlaq_laneq_s32(s.l, a.l, k, i - 4), vmlaq_laneq_s32(s.h, a.h, k, i - 4)};
}
template <int i>
inline w8 mls(w8 s, w8 a, int32x4_t k) {
    return {vmlsq_laneq_s32(s.l, a.l, k, i - 4), vmlsq_laneq_s32(s.h, a.h, k, i - 4)};
}
inline w8 add(w8 a, w8 b) { return {vaddq_s32(a.l, b.l), vaddq_s32(a.h, b.h)}; }
inline w8 sub(w8 a, w8 b) { return {vsubq_s32(a.l, b.l), vsubq_s32(a.h, b.h)}; }
template <int n>
inline w8 sra(w8 a) { return {vshrq_n_s32(a.l, n), vshrq_n_s32(a.h, n)}; }
inline w8 shll3(int16x8_t a) {
    return {vshll_n_s16(vget_low_s16(a), odd_gain_shift), vshll_high_n_s16(a, odd_gain_shift)};
}

// The low 16 bits of a >> n in lanes 0 to 3 and of b >> n in lanes 4 to 7.
template <int n>
inline int16x8_t shrn(int32x4_t a, int32x4_t b) {
    return vshrn_high_n_s32(vshrn_n_s32(a, n), b, n);
}
// The same for n = 16: the high halves of the 32-bit lanes, the odd 16-bit ones. The
// low 16 bits of t5k = x5k >> odd_shift are taken this way.
static_assert(odd_shift == 16);
inline int16x8_t hi16(int32x4_t a, int32x4_t b) {
    return vuzp2q_s16(vreinterpretq_s16_s32(a), vreinterpretq_s16_s32(b));
}
inline int16x8_t s16v(int32x4_t v) { return vreinterpretq_s16_s32(v); }
inline int32x4_t s32v(int16x8_t v) { return vreinterpretq_s32_s16(v); }

// The outputs of four rows, one per lane of x2 = (x20, x21, x22, x23) and of x5 = (x50,
// x51, x52, x53), t2k and t5k before their shifts, into r[0..3], row j's outputs 0 to 7 in
// the lanes of r[j]. The pairs narrowed to 16 bits together are chosen so that the sums
// and the differences give (o0 | o2), (o3 | o1), (o4 | o6) and (o7 | o5), four rows in each
// half; with the second and the last turned round, pairs of 16-bit and then of 32-bit
// values interleaved give the rows.
inline void rows_out(const int32x4_t* x2, const int32x4_t* x5, int16x8_t* r) {
    int16x8_t t2a = shrn<even_shift>(x2[0], x2[2]);   // t20 | t22
    int16x8_t t2b = shrn<even_shift>(x2[3], x2[1]);   // t23 | t21
    int16x8_t t5a = hi16(x5[0], x5[2]), t5b = hi16(x5[1], x5[3]);           // t50 | t52, t51 | t53
    int16x8_t o02 = vaddq_s16(t2a, t5a), o75 = vsubq_s16(t2a, t5a);
    int16x8_t o31 = vaddq_s16(t2b, t5b), o46 = vsubq_s16(t2b, t5b);
    int16x8_t o13 = vextq_s16(o31, o31, 4), o57 = vextq_s16(o75, o75, 4);
    // a0: outputs 0 and 1 of rows 0 and 2, then 2 and 3; a1 the same of rows 1 and 3; b0
    // and b1 the same for outputs 4 to 7.
    int32x4_t a0 = s32v(vtrn1q_s16(o02, o13)), a1 = s32v(vtrn2q_s16(o02, o13));
    int32x4_t b0 = s32v(vtrn1q_s16(o46, o57)), b1 = s32v(vtrn2q_s16(o46, o57));
    r[0] = s16v(vuzp1q_s32(a0, b0));
    r[1] = s16v(vuzp1q_s32(a1, b1));
    r[2] = s16v(vuzp2q_s32(a0, b0));
    r[3] = s16v(vuzp2q_s32(a1, b1));
}

// The rows' transforms, d[k] holding coefficient k of row j in lane j, into their outputs
// transposed: d[r] lane i receives row r's output at column i. Within the bound every
// value of the network but the products fits 16 bits (the sums d0 + d4 and d3 + d5
// included), and the products and their sums fit 32 bits: narrowed, they are exact. With
// half, rows 4 to 7 are 0, and so are their outputs.
template <bool half>
inline void rows8(int16x8_t* d, int16x8_t k) {
    int16x8_t s04 = vaddq_s16(d[0], d[4]), m04 = vsubq_s16(d[0], d[4]);
    w8 x10 = mull<l_c4>(s04, k), x11 = mull<l_c4>(m04, k);
    w8 x12 = mlsl<l_c2>(mull<l_s2>(d[2], k), d[6], k);
    w8 x13 = mlal<l_c2>(mull<l_s2>(d[6], k), d[2], k);
    w8 x20 = add(x10, x13), x21 = add(x11, x12), x22 = sub(x11, x12), x23 = sub(x10, x13);
    int16x8_t s35 = vaddq_s16(d[3], d[5]), m35 = vsubq_s16(d[3], d[5]);
    w8 x30 = mull<l_c4>(s35, k), x31 = mull<l_c4>(m35, k);
    int16x8_t t30 = shrn<odd_in_shift>(x30.l, x30.h), t31 = shrn<odd_in_shift>(x31.l, x31.h);
    int16x8_t e1 = vshlq_n_s16(d[1], odd_gain_shift), e7 = vshlq_n_s16(d[7], odd_gain_shift);
    int16x8_t t40 = vaddq_s16(e1, t30), t41 = vaddq_s16(e7, t31);
    int16x8_t t42 = vsubq_s16(e1, t30), t43 = vsubq_s16(e7, t31);
    w8 x50 = mlal<l_s1>(mull<l_c1>(t40, k), t41, k);
    w8 x51 = mlsl<l_c1>(mull<l_s1>(t40, k), t41, k);
    w8 x52 = mlal<l_c3>(mull<l_s3>(t42, k), t43, k);
    w8 x53 = mlsl<l_s3>(mull<l_c3>(t42, k), t43, k);
    const int32x4_t lo2[4] = {x20.l, x21.l, x22.l, x23.l};
    const int32x4_t lo5[4] = {x50.l, x51.l, x52.l, x53.l};
    rows_out(lo2, lo5, d);
    if (half) {
        for (int r = 4; r < 8; ++r) d[r] = vdupq_n_s16(0);
    } else {
        const int32x4_t hi2[4] = {x20.h, x21.h, x22.h, x23.h};
        const int32x4_t hi5[4] = {x50.h, x51.h, x52.h, x53.h};
        rows_out(hi2, hi5, d + 4);
    }
}

// The columns' transforms, d[r] holding the rows' output r of column i in lane i, into
// the results, d[y] lane i receiving the low 16 bits of the result at row y, column i.
// The inputs are any 16-bit values, so the network runs in 32 bits, wrapping as the plain
// arithmetic does; its odd part multiplies 32-bit values. Only the low 16 bits of the
// results are kept: those of t2k = x2k >> even_shift and of t5k = x5k >> odd_shift are
// narrowed out of the 32-bit sums, and their sums and differences taken in 16 bits. With
// low4, inputs 4 to 7 are 0 and the terms they feed drop out.
template <bool low4>
inline void cols8(int16x8_t* d, int16x8_t k) {
    const int32x4_t k32 = vmovl_high_s16(k);
    w8 x10, x11, x12, x13, t30, t31;
    if (low4) {
        x10 = x11 = mull<l_c4>(d[0], k);
        x12 = mull<l_s2>(d[2], k);
        x13 = mull<l_c2>(d[2], k);
        t30 = t31 = sra<odd_in_shift>(mull<l_c4>(d[3], k));
    } else {
        w8 m0 = mull<l_c4>(d[0], k);
        x10 = mlal<l_c4>(m0, d[4], k);
        x11 = mlsl<l_c4>(m0, d[4], k);
        x12 = mlsl<l_c2>(mull<l_s2>(d[2], k), d[6], k);
        x13 = mlal<l_c2>(mull<l_s2>(d[6], k), d[2], k);
        w8 m3 = mull<l_c4>(d[3], k);
        t30 = sra<odd_in_shift>(mlal<l_c4>(m3, d[5], k));
        t31 = sra<odd_in_shift>(mlsl<l_c4>(m3, d[5], k));
    }
    w8 x20 = add(x10, x13), x21 = add(x11, x12), x22 = sub(x11, x12), x23 = sub(x10, x13);
    int16x8_t t20 = shrn<even_shift>(x20.l, x20.h), t21 = shrn<even_shift>(x21.l, x21.h);
    int16x8_t t22 = shrn<even_shift>(x22.l, x22.h), t23 = shrn<even_shift>(x23.l, x23.h);
    w8 e1 = shll3(d[1]);
    w8 t40 = add(e1, t30), t42 = sub(e1, t30), x50, x51, x52, x53;
    if (low4) {
        // t41 = t31 and t43 = -t31: the products of t43 change sign.
        x50 = mla<l_s1>(mul<l_c1>(t40, k32), t31, k32);
        x51 = mls<l_c1>(mul<l_s1>(t40, k32), t31, k32);
        x52 = mls<l_c3>(mul<l_s3>(t42, k32), t31, k32);
        x53 = mla<l_s3>(mul<l_c3>(t42, k32), t31, k32);
    } else {
        w8 e7 = shll3(d[7]), t41 = add(e7, t31), t43 = sub(e7, t31);
        x50 = mla<l_s1>(mul<l_c1>(t40, k32), t41, k32);
        x51 = mls<l_c1>(mul<l_s1>(t40, k32), t41, k32);
        x52 = mla<l_c3>(mul<l_s3>(t42, k32), t43, k32);
        x53 = mls<l_s3>(mul<l_c3>(t42, k32), t43, k32);
    }
    int16x8_t t50 = hi16(x50.l, x50.h), t51 = hi16(x51.l, x51.h);
    int16x8_t t52 = hi16(x52.l, x52.h), t53 = hi16(x53.l, x53.h);
    d[0] = vaddq_s16(t20, t50);
    d[1] = vaddq_s16(t21, t53);
    d[2] = vaddq_s16(t22, t52);
    d[3] = vaddq_s16(t23, t51);
    d[4] = vsubq_s16(t23, t51);
    d[5] = vsubq_s16(t22, t52);
    d[6] = vsubq_s16(t21, t53);
    d[7] = vsubq_s16(t20, t50);
}

// The transform of a block within the bound, d[r] holding row r, into ced. Transposed,
// d[k] lane j is coefficient k of row j; after the rows, d[r] lane i is row r's output at
// column i. With low4, rows 4 to 7 are 0: so are their transforms, and the columns have
// inputs 4 to 7 at 0.
template <bool low4>
inline void idct16(int16x8_t* d, s16* ced) {
    const int16x8_t k = vld1q_s16(k16);
    transpose8x16(d);
    rows8<low4>(d, k);
    cols8<low4>(d, k);
    vst1q_s16(ced, d[0]);
    vst1q_s16(ced + 8, d[1]);
    vst1q_s16(ced + 16, d[2]);
    vst1q_s16(ced + 24, d[3]);
    vst1q_s16(ced + 32, d[4]);
    vst1q_s16(ced + 40, d[5]);
    vst1q_s16(ced + 48, d[6]);
    vst1q_s16(ced + 56, d[7]);
}
}  // namespace

void idct_neon(s16* ced) {
    int16x8_t d[8] = {vld1q_s16(ded), vld1q_s16(ded + 8), vld1q_s16(ded + 16),
                      vld1q_s16(ded + 24), vld1q_s16(ded + 32), vld1q_s16(ded + 40),
                      vld1q_s16(ded + 48), vld1q_s16(ded + 56)};
    // a: lane by lane the largest magnitude of an AC coefficient in rows 0 to 3 (vqabsq
    // takes -32768 to 32767, beyond the bound like every other large value); b the same in
    // rows 4 to 7; ac the largest of all. The DC coefficient is checked against the bound
    // on its own.
    int16x8_t a = vmaxq_s16(vmaxq_s16(vqabsq_s16(vsetq_lane_s16(0, d[0], 0)), vqabsq_s16(d[1])),
                            vmaxq_s16(vqabsq_s16(d[2]), vqabsq_s16(d[3])));
    int16x8_t b = vmaxq_s16(vmaxq_s16(vqabsq_s16(d[4]), vqabsq_s16(d[5])),
                            vmaxq_s16(vqabsq_s16(d[6]), vqabsq_s16(d[7])));
    s16 ac = vmaxvq_s16(vmaxq_s16(a, b));
    if (ac == 0) return idct_dc(ced);
    bool low_zero = vmaxvq_s16(b) == 0;
    if (ac > idct_fast_max || ded[0] > idct_fast_max || ded[0] < -idct_fast_max)
        return idct_wide(ced, low_zero);
    if (low_zero) return idct16<true>(d, ced);
    idct16<false>(d, ced);
}

void idct_rows_neon(s16* ced, int) { idct_neon(ced); }
