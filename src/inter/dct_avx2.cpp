// dct_avx2.cpp - the inverse DCT with AVX2: eight transforms at a time in 32-bit lanes,
// with shortcuts for blocks whose lower half or whose AC coefficients are all 0. Exactly
// the results of the plain idct (dct.cpp).
#include <immintrin.h>

#include "../state.hpp"
#include "dct.hpp"
#include "sse2_transpose.hpp"

using namespace idct_k;

namespace {
// Transposes the 8 x 8 matrix of 32-bit values held one row per vector.
inline void transpose8(__m256i* r) {
    __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

#define NET_NAME net8
#define NET_V __m256i
#define NET_SET1(c) _mm256_set1_epi32(c)
#define NET_ADD(a, b) _mm256_add_epi32(a, b)
#define NET_SUB(a, b) _mm256_sub_epi32(a, b)
#define NET_SRA(a, n) _mm256_srai_epi32(a, n)
#define NET_SLL(a, n) _mm256_slli_epi32(a, n)
#define NET_MUL(a, k) _mm256_mullo_epi32(a, k)
#include "dct_net.inc"

// The same on four transforms, with the 32-bit multiply AVX2 processors have.
#define NET_NAME net4
#define NET_V __m128i
#define NET_SET1(c) _mm_set1_epi32(c)
#define NET_ADD(a, b) _mm_add_epi32(a, b)
#define NET_SUB(a, b) _mm_sub_epi32(a, b)
#define NET_SRA(a, n) _mm_srai_epi32(a, n)
#define NET_SLL(a, n) _mm_slli_epi32(a, n)
#define NET_MUL(a, k) _mm_mullo_epi32(a, k)
#include "dct_net.inc"

// The low 16 bits of each lane, zero-extended: the unsigned saturating pack keeps them as
// they are, which read as signed are the results' low 16 bits.
inline __m256i low16(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi32(0xffff)); }

}  // namespace

void idct_avx2(s16* ced) {
    __m256i v[8];
    __m128i any = _mm_setzero_si128(), low = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ded + 8 * r));
        any = _mm_or_si128(any, r ? row : _mm_srli_si128(row, 2));
        if (r >= 4) low = _mm_or_si128(low, row);
        v[r] = _mm256_cvtepi16_epi32(row);
    }
    if (_mm_testz_si128(low, low)) {
        if (_mm_testz_si128(any, any)) {
            // Only the DC coefficient: both passes give one value everywhere.
            s32 t = mul32(ded[0], c4) >> 13;
            __m256i o = _mm256_set1_epi16(s16(mul32(t, c4) >> 13));
            for (int k = 0; k < 4; ++k)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(ced) + k, o);
            return;
        }
        // Rows 4 to 7 are 0, so are their transforms: the rows take four lanes, and the
        // columns have inputs 4 to 7 at 0.
        __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
        __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
        __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        __m128i c[8] = {_mm256_castsi256_si128(u0), _mm256_castsi256_si128(u1),
                        _mm256_castsi256_si128(u2), _mm256_castsi256_si128(u3),
                        _mm256_extracti128_si256(u0, 1), _mm256_extracti128_si256(u1, 1),
                        _mm256_extracti128_si256(u2, 1), _mm256_extracti128_si256(u3, 1)};
        net4<false>(c);   // c[x] lane r: row r's output at column x
        transpose4(c[0], c[1], c[2], c[3], c);
        transpose4(c[4], c[5], c[6], c[7], c + 4);
        for (int j = 0; j < 4; ++j) v[j] = _mm256_set_m128i(c[4 + j], c[j]);
        net8<true>(v);
    } else {
        // Rows: lane r is row r. The outputs, one vector per column, are the transposed
        // temp. Columns: lane x is column x; output y is row y of the block.
        transpose8(v);
        net8<false>(v);
        transpose8(v);
        net8<false>(v);
    }
    for (int k = 0; k < 4; ++k) {
        __m256i p = _mm256_packus_epi32(low16(v[2 * k]), low16(v[2 * k + 1]));
        p = _mm256_permute4x64_epi64(p, 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ced) + k, p);
    }
}
