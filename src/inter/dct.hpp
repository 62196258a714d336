// dct.hpp - the fixed-point 8 x 8 inverse DCT.
#pragma once
#include "../types.hpp"

// The seven constants of the butterfly network, scaled by 32768.
namespace idct_k {
inline constexpr s32 c4 = 23170;   // 32768 cos(pi/4)
inline constexpr s32 c2 = 30273;   // 32768 cos(pi/8)
inline constexpr s32 s2 = 12539;   // 32768 sin(pi/8)
inline constexpr s32 c1 = 32138;   // 32768 cos(pi/16)
inline constexpr s32 s1 = 6392;    // 32768 sin(pi/16)
inline constexpr s32 c3 = 27245;   // 32768 cos(3pi/16)
inline constexpr s32 s3 = 18204;   // 32768 sin(3pi/16)

// The shifts and the gain of the network. A product with a constant carries the factor
// 2^15 of the constants; the shifts take it out so that the even and the odd half both
// end at 4 times the values of the unscaled network, where they are added.
inline constexpr int even_shift = 13;     // t20 .. t23: even products from 2^15 to 4 times
inline constexpr int odd_in_shift = 12;   // t30, t31: (d3, d5) products from 2^15 to 8 times
inline constexpr s32 odd_gain = 8;        // d1, d7: to the 8 times of t30 and t31
inline constexpr int odd_gain_shift = 3;  // odd_gain as a left shift, for the vector lanes
inline constexpr int odd_shift = 16;      // t50 .. t53: odd products from 8 2^15 to 4 times
static_assert(odd_gain == s32(1) << odd_gain_shift);

// The largest |coefficient| of a block that the vector transforms take in 16-bit lanes.
// With every input of a row within +-1349: |t30|, |t31| <= 15262 and |t40| .. |t43| <=
// 8 * 1349 + 15262 = 26054; |t20| .. |t23| <= 14682 and |t50| .. |t53| <= 18069, so every
// output of the rows lies within +-32751. The 16-bit lanes of the rows hold all of these
// exactly, and the columns get 16-bit inputs; one more and the outputs' bound passes 2^15.
inline constexpr s16 idct_fast_max = 1349;
}  // namespace idct_k

// Transforms ded into ced: 64 times the sample values before the level shift, unclamped,
// kept to their low 16 bits. The plain version: the reference for the vector ones.
void idct(s16* ced);

// The transform where only some samples of ced are used: those whose row and column are
// multiples of step (1, 2, 4 or 8) are made as idct makes them, the others may be left as
// they were. The plain one makes every sample; idct_rows_avx2 makes rows 0 and 4 only at
// step 4, and sample 0 only at step 8.
void idct_rows(s16* ced, int step);

// Every sample of a block whose only nonzero coefficient is the DC one, dc: each pass
// gives one value throughout, the even part's t20 of that value with the rest 0.
inline s16 idct_dc_sample(s32 dc) {
    using namespace idct_k;
    return s16(mul32(mul32(dc, c4) >> even_shift, c4) >> even_shift);
}

// Output 0 of one transform of d[0..7] (d[0] the lowest frequency) exactly as idct makes
// it: the even part's t20 plus the odd part's t50.
inline s32 idct_out0(const s32* d) {
    using namespace idct_k;
    s32 t10 = mul32(add32(d[0], d[4]), c4);
    s32 t13 = add32(mul32(d[6], s2), mul32(d[2], c2));
    s32 t20 = add32(t10, t13) >> even_shift;
    s32 t30 = mul32(add32(d[3], d[5]), c4) >> odd_in_shift;
    s32 t31 = mul32(sub32(d[3], d[5]), c4) >> odd_in_shift;
    s32 t40 = add32(mul32(d[1], odd_gain), t30), t41 = add32(mul32(d[7], odd_gain), t31);
    s32 t50 = add32(mul32(t40, c1), mul32(t41, s1)) >> odd_shift;
    return add32(t20, t50);
}

#if defined(__x86_64__) || defined(__i386__)
// The same transform with SSE2 and with AVX2; each only for a processor that has it.
void idct_sse2(s16* ced);
void idct_avx2(s16* ced);
void idct_rows_sse2(s16* ced, int step);
void idct_rows_avx2(s16* ced, int step);
// The AVX2 ones on the coefficients at in (natural order) instead of ded.
void idct_avx2_of(const s16* in, s16* ced);
void idct_rows_avx2_of(const s16* in, s16* ced, int step);
// idct_avx2_of at step 1, else idct_rows_avx2_of.
void idct_from_avx2(const s16* in, s16* ced, int step);
#endif

#ifdef __aarch64__
// The same transform with NEON.
void idct_neon(s16* ced);
void idct_rows_neon(s16* ced, int step);
#endif
