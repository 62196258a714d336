// sse2_transpose.hpp - the 4 x 4 transpose of 32-bit lanes that the SSE2 and AVX2 inverse
// DCTs share. It has internal linkage: each file compiles its own copy with its own target
// options, so that the linker can never let an AVX2 build stand in for the SSE2 one.
#pragma once
#include <emmintrin.h>

namespace {
// Transposes the 4 x 4 matrix of 32-bit values a, b, c, d (one row each) into o[0..3].
inline void transpose4(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* o) {
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
    __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
    o[0] = _mm_unpacklo_epi64(t0, t2);
    o[1] = _mm_unpackhi_epi64(t0, t2);
    o[2] = _mm_unpacklo_epi64(t1, t3);
    o[3] = _mm_unpackhi_epi64(t1, t3);
}
}  // namespace
