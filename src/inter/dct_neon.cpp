// dct_neon.cpp - the inverse DCT with NEON. A block whose coefficients all lie within
// +-idct_fast_max (the blocks of a sound 8-bit picture) goes through 16-bit data: the
// block transposed as 16-bit values before each pass, eight transforms at a time (one per
// 16-bit lane), products of 16-bit values widened and summed in 32 bits by vmull/vmlal,
// the rows' outputs narrowed to 16 bits for the columns. Any other block takes the general
// transform, four transforms at a time in 32-bit lanes through the network shared with the
// x86 kernels (dct_net.inc). Both have shortcuts for a block of DC alone and for a block
// whose rows 4 to 7 are 0, and both give exactly the results of the plain idct (dct.cpp).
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

// Only the DC coefficient: both passes give one value everywhere.
inline void idct_dc(s16* ced) {
    s32 t = mul32(ded[0], c4) >> 13;
    int16x8_t o = vdupq_n_s16(s16(mul32(t, c4) >> 13));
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
// values, then of 32-bit values, then the 64-bit halves.
inline void transpose8x16(int16x8_t* m) {
    int16x8_t a[8];
    for (int k = 0; k < 8; k += 2) {
        a[k] = vtrn1q_s16(m[k], m[k + 1]);       // m_k[0] m_k+1[0] m_k[2] m_k+1[2] ...
        a[k + 1] = vtrn2q_s16(m[k], m[k + 1]);   // m_k[1] m_k+1[1] m_k[3] m_k+1[3] ...
    }
    int32x4_t b[8];
    for (int k = 0; k < 8; k += 4) {
        int32x4_t p0 = vreinterpretq_s32_s16(a[k]), p1 = vreinterpretq_s32_s16(a[k + 1]);
        int32x4_t p2 = vreinterpretq_s32_s16(a[k + 2]), p3 = vreinterpretq_s32_s16(a[k + 3]);
        b[k] = vtrn1q_s32(p0, p2);       // element 0 of rows k to k + 3, then element 4
        b[k + 1] = vtrn1q_s32(p1, p3);   // elements 1 and 5
        b[k + 2] = vtrn2q_s32(p0, p2);   // elements 2 and 6
        b[k + 3] = vtrn2q_s32(p1, p3);   // elements 3 and 7
    }
    for (int k = 0; k < 4; ++k) {
        int64x2_t lo = vreinterpretq_s64_s32(b[k]), hi = vreinterpretq_s64_s32(b[k + 4]);
        m[k] = vreinterpretq_s16_s64(vtrn1q_s64(lo, hi));
        m[k + 4] = vreinterpretq_s16_s64(vtrn2q_s64(lo, hi));
    }
}

// Eight 32-bit values, one per transform: lanes 0 to 3 in l, 4 to 7 in h.
struct w8 {
    int32x4_t l, h;
};
// The products of the 16-bit lanes of a with a constant 0 < k < 2^15, exact in 32 bits,
// alone or added to s or subtracted from it.
inline w8 mull(int16x8_t a, s32 k) {
    return {vmull_n_s16(vget_low_s16(a), s16(k)), vmull_high_n_s16(a, s16(k))};
}
inline w8 mlal(w8 s, int16x8_t a, s32 k) {
    return {vmlal_n_s16(s.l, vget_low_s16(a), s16(k)), vmlal_high_n_s16(s.h, a, s16(k))};
}
inline w8 mlsl(w8 s, int16x8_t a, s32 k) {
    return {vmlsl_n_s16(s.l, vget_low_s16(a), s16(k)), vmlsl_high_n_s16(s.h, a, s16(k))};
}
// The same for 32-bit lanes, keeping the low 32 bits as the plain arithmetic does.
inline w8 mul(w8 a, s32 k) { return {vmulq_n_s32(a.l, k), vmulq_n_s32(a.h, k)}; }
inline w8 mla(w8 s, w8 a, s32 k) { return {vmlaq_n_s32(s.l, a.l, k), vmlaq_n_s32(s.h, a.h, k)}; }
inline w8 mls(w8 s, w8 a, s32 k) { return {vmlsq_n_s32(s.l, a.l, k), vmlsq_n_s32(s.h, a.h, k)}; }
inline w8 add(w8 a, w8 b) { return {vaddq_s32(a.l, b.l), vaddq_s32(a.h, b.h)}; }
inline w8 sub(w8 a, w8 b) { return {vsubq_s32(a.l, b.l), vsubq_s32(a.h, b.h)}; }
template <int n>
inline w8 sra(w8 a) { return {vshrq_n_s32(a.l, n), vshrq_n_s32(a.h, n)}; }
// The low 16 bits of a >> n in every lane. With half, lanes 4 to 7 are known to be 0 and
// are not computed.
template <int n, bool half = false>
inline int16x8_t shrn(w8 a) {
    if (half) return vcombine_s16(vshrn_n_s32(a.l, n), vdup_n_s16(0));
    return vshrn_high_n_s32(vshrn_n_s32(a.l, n), a.h, n);
}

// The rows' transforms, d[k] holding coefficient k of row j in lane j, into their outputs,
// d[x] lane j receiving row j's output at x. Within the bound every value of the network
// but the products fits 16 bits (the sums d0 + d4 and d3 + d5 included), and the products
// and their sums fit 32 bits: narrowed, they are exact. With half, rows 4 to 7 are 0.
template <bool half>
inline void rows8(int16x8_t* d) {
    int16x8_t s04 = vaddq_s16(d[0], d[4]), m04 = vsubq_s16(d[0], d[4]);
    w8 x10 = mull(s04, c4), x11 = mull(m04, c4);
    w8 x12 = mlsl(mull(d[2], s2), d[6], c2), x13 = mlal(mull(d[6], s2), d[2], c2);
    int16x8_t t20 = shrn<13, half>(add(x10, x13)), t21 = shrn<13, half>(add(x11, x12));
    int16x8_t t22 = shrn<13, half>(sub(x11, x12)), t23 = shrn<13, half>(sub(x10, x13));
    int16x8_t s35 = vaddq_s16(d[3], d[5]), m35 = vsubq_s16(d[3], d[5]);
    int16x8_t t30 = shrn<12, half>(mull(s35, c4)), t31 = shrn<12, half>(mull(m35, c4));
    int16x8_t e1 = vshlq_n_s16(d[1], 3), e7 = vshlq_n_s16(d[7], 3);
    int16x8_t t40 = vaddq_s16(e1, t30), t41 = vaddq_s16(e7, t31);
    int16x8_t t42 = vsubq_s16(e1, t30), t43 = vsubq_s16(e7, t31);
    int16x8_t t50 = shrn<16, half>(mlal(mull(t40, c1), t41, s1));
    int16x8_t t51 = shrn<16, half>(mlsl(mull(t40, s1), t41, c1));
    int16x8_t t52 = shrn<16, half>(mlal(mull(t42, s3), t43, c3));
    int16x8_t t53 = shrn<16, half>(mlsl(mull(t42, c3), t43, s3));
    d[0] = vaddq_s16(t20, t50);
    d[1] = vaddq_s16(t21, t53);
    d[2] = vaddq_s16(t22, t52);
    d[3] = vaddq_s16(t23, t51);
    d[4] = vsubq_s16(t23, t51);
    d[5] = vsubq_s16(t22, t52);
    d[6] = vsubq_s16(t21, t53);
    d[7] = vsubq_s16(t20, t50);
}

// The columns' transforms, d[r] holding the rows' output r of column i in lane i, into
// the results, d[y] lane i receiving the low 16 bits of the result at row y, column i.
// The inputs are any 16-bit values, so the network runs in 32 bits, wrapping as the plain
// arithmetic does; its odd part multiplies 32-bit values. Only the low 16 bits of the
// results are kept: those of t2k = x2k >> 13 and of t5k = x5k >> 16 are narrowed out of
// the 32-bit sums, and their sums and differences taken in 16 bits. With low4, inputs 4
// to 7 are 0 and the terms they feed drop out.
template <bool low4>
inline void cols8(int16x8_t* d) {
    w8 x10, x11, x12, x13, t30, t31, e7;
    if (low4) {
        x10 = x11 = mull(d[0], c4);
        x12 = mull(d[2], s2);
        x13 = mull(d[2], c2);
        t30 = t31 = sra<12>(mull(d[3], c4));
        e7 = {vdupq_n_s32(0), vdupq_n_s32(0)};
    } else {
        w8 m0 = mull(d[0], c4);
        x10 = mlal(m0, d[4], c4);
        x11 = mlsl(m0, d[4], c4);
        x12 = mlsl(mull(d[2], s2), d[6], c2);
        x13 = mlal(mull(d[6], s2), d[2], c2);
        w8 m3 = mull(d[3], c4);
        t30 = sra<12>(mlal(m3, d[5], c4));
        t31 = sra<12>(mlsl(m3, d[5], c4));
        e7 = {vshll_n_s16(vget_low_s16(d[7]), 3), vshll_high_n_s16(d[7], 3)};
    }
    int16x8_t t20 = shrn<13>(add(x10, x13)), t21 = shrn<13>(add(x11, x12));
    int16x8_t t22 = shrn<13>(sub(x11, x12)), t23 = shrn<13>(sub(x10, x13));
    w8 e1 = {vshll_n_s16(vget_low_s16(d[1]), 3), vshll_high_n_s16(d[1], 3)};
    w8 t40 = add(e1, t30), t41 = add(e7, t31), t42 = sub(e1, t30), t43 = sub(e7, t31);
    int16x8_t t50 = shrn<16>(mla(mul(t40, c1), t41, s1));
    int16x8_t t51 = shrn<16>(mls(mul(t40, s1), t41, c1));
    int16x8_t t52 = shrn<16>(mla(mul(t42, s3), t43, c3));
    int16x8_t t53 = shrn<16>(mls(mul(t42, c3), t43, s3));
    d[0] = vaddq_s16(t20, t50);
    d[1] = vaddq_s16(t21, t53);
    d[2] = vaddq_s16(t22, t52);
    d[3] = vaddq_s16(t23, t51);
    d[4] = vsubq_s16(t23, t51);
    d[5] = vsubq_s16(t22, t52);
    d[6] = vsubq_s16(t21, t53);
    d[7] = vsubq_s16(t20, t50);
}
}  // namespace

void idct_neon(s16* ced) {
    int16x8_t d[8];
    for (int r = 0; r < 8; ++r) d[r] = vld1q_s16(ded + 8 * r);
    int16x8_t low = vorrq_s16(vorrq_s16(d[4], d[5]), vorrq_s16(d[6], d[7]));
    int16x8_t any = vorrq_s16(vorrq_s16(vsetq_lane_s16(0, d[0], 0), d[1]),
                              vorrq_s16(d[2], d[3]));
    if (zero(vorrq_s16(any, low))) return idct_dc(ced);
    bool low_zero = zero(low);
    // The largest magnitude of a coefficient; vqabsq takes -32768 to 32767, beyond the
    // bound like every other large value.
    int16x8_t m = vqabsq_s16(d[0]);
    for (int r = 1; r < 8; ++r) m = vmaxq_s16(m, vqabsq_s16(d[r]));
    if (vmaxvq_s16(m) > idct_fast_max) return idct_wide(ced, low_zero);

    // d[k] lane j: coefficient k of row j. The rows' outputs transposed: d[r] lane i is
    // row r's output at column i. When rows 4 to 7 are 0, so are their transforms, and
    // the columns have inputs 4 to 7 at 0.
    transpose8x16(d);
    if (low_zero) {
        rows8<true>(d);
        transpose8x16(d);
        cols8<true>(d);
    } else {
        rows8<false>(d);
        transpose8x16(d);
        cols8<false>(d);
    }
    for (int y = 0; y < 8; ++y) vst1q_s16(ced + 8 * y, d[y]);
}
