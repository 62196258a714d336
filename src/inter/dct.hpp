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

#if defined(__x86_64__) || defined(__i386__)
// The same transform with SSE2 and with AVX2; each only for a processor that has it.
void idct_sse2(s16* ced);
void idct_avx2(s16* ced);
#endif

#ifdef __aarch64__
// The same transform with NEON.
void idct_neon(s16* ced);
#endif
