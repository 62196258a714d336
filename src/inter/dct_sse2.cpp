// dct_sse2.cpp - the inverse DCT with SSE2: four transforms at a time in 32-bit lanes,
// with the shortcuts of the AVX2 version. Exactly the results of the plain idct (dct.cpp).
#include <immintrin.h>

#include "../state.hpp"
#include "dct.hpp"
#include "sse2_transpose.hpp"

using namespace idct_k;

namespace {
// The low 32 bits of the lane products of a and a constant 0 <= k < 65536 that stands in
// every 16-bit lane. With a = ah 2^16 + al (al the unsigned low half), a k modulo 2^32 is
// the low half of al k, and above it the low half of ah k plus the high half of al k:
// three 16-bit multiplies and a shift, wrapping exactly as mul32 does.
inline __m128i mullo(__m128i a, __m128i k) {
    __m128i lo = _mm_mullo_epi16(a, k);   // low halves of al k and ah k
    __m128i hi = _mm_mulhi_epu16(a, k);   // high half of al k in the low lane
    return _mm_add_epi32(lo, _mm_slli_epi32(hi, 16));
}

// The network on four transforms with SSE2 alone.
#define NET_NAME idct4_sse2
#define NET_V __m128i
#define NET_SET1(c) _mm_set1_epi16(s16(c))   // the constants as mullo takes them
#define NET_ADD(a, b) _mm_add_epi32(a, b)
#define NET_SUB(a, b) _mm_sub_epi32(a, b)
#define NET_SRA(a, n) _mm_srai_epi32(a, n)
#define NET_SLL(a, n) _mm_slli_epi32(a, n)
#define NET_MUL(a, k) mullo(a, k)
#include "dct_net.inc"

// Transposes the 8 x 8 matrix held as m[h][k]: vector k of half h holds element k of rows
// 4h to 4h + 3. Afterwards m[g][r] holds element r of rows 4g to 4g + 3 of the transpose.
inline void transpose8_sse2(__m128i (*m)[8]) {
    __m128i t[2][8];
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 2; ++g)
            transpose4(m[g][4 * h], m[g][4 * h + 1], m[g][4 * h + 2], m[g][4 * h + 3],
                            t[h] + 4 * g);
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 8; ++k) m[h][k] = t[h][k];
}

inline bool zero128(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xffff;
}
}  // namespace

void idct_sse2(s16* ced) {
    __m128i rows[8];
    __m128i any = _mm_setzero_si128(), low = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ded + 8 * r));
        any = _mm_or_si128(any, r ? rows[r] : _mm_srli_si128(rows[r], 2));
        if (r >= 4) low = _mm_or_si128(low, rows[r]);
    }
    if (zero128(any)) {
        // Only the DC coefficient: both passes give one value everywhere.
        s32 t = mul32(ded[0], c4) >> 13;
        __m128i o = _mm_set1_epi16(s16(mul32(t, c4) >> 13));
        for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(ced) + k, o);
        return;
    }
    // v[h][r]: columns 4h to 4h + 3 of row r, widened to 32 bits; transposed, v[h][c] is
    // column c with lane j holding row 4h + j.
    __m128i v[2][8];
    for (int r = 0; r < 8; ++r) {
        v[0][r] = _mm_srai_epi32(_mm_unpacklo_epi16(rows[r], rows[r]), 16);
        v[1][r] = _mm_srai_epi32(_mm_unpackhi_epi16(rows[r], rows[r]), 16);
    }
    transpose8_sse2(v);
    bool low_zero = zero128(low);
    // Rows: lane j of half h is row 4h + j; v[h][k] receives output k of those rows. When
    // rows 4 to 7 are 0, so are their transforms, and the columns have inputs 4 to 7 at 0.
    idct4_sse2<false>(v[0]);
    if (low_zero) {
        for (int k = 0; k < 8; ++k) v[1][k] = _mm_setzero_si128();
    } else {
        idct4_sse2<false>(v[1]);
    }
    // v[h][x] lane j is row 4h + j's output at x; the columns want v[g][r] lane i to be row
    // r's output at column 4g + i.
    transpose8_sse2(v);
    if (low_zero) {
        idct4_sse2<true>(v[0]);
        idct4_sse2<true>(v[1]);
    } else {
        idct4_sse2<false>(v[0]);
        idct4_sse2<false>(v[1]);
    }
    // v[g][y] lane i is the result at row y, column 4g + i: the low 16 bits of each, as a
    // signed value, so that the saturating pack keeps them.
    for (int y = 0; y < 8; ++y) {
        __m128i a = _mm_srai_epi32(_mm_slli_epi32(v[0][y], 16), 16);
        __m128i b = _mm_srai_epi32(_mm_slli_epi32(v[1][y], 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ced) + y, _mm_packs_epi32(a, b));
    }
}
