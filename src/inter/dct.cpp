// dct.cpp - the inverse DCT: rows, then columns, each with the same butterfly network and
// seven constants scaled by 32768. The order of operations and the truncating shifts fix
// the low bits of every result. Arithmetic is 32-bit two's complement: a damaged block may
// leave the range, and must wrap rather than overflow.
#include "dct.hpp"

#include "../state.hpp"
#include "cpu.hpp"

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

namespace {
void idct_scalar(s16* ced) {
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
}  // namespace

#ifdef MOXI_X86
namespace {
// Transposes the 8 x 8 matrix of 32-bit values held one row per vector.
MOXI_AVX2 inline void transpose8(__m256i* r) {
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
#define NET_ATTR MOXI_AVX2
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
#define NET_ATTR MOXI_AVX2
#define NET_V __m128i
#define NET_SET1(c) _mm_set1_epi32(c)
#define NET_ADD(a, b) _mm_add_epi32(a, b)
#define NET_SUB(a, b) _mm_sub_epi32(a, b)
#define NET_SRA(a, n) _mm_srai_epi32(a, n)
#define NET_SLL(a, n) _mm_slli_epi32(a, n)
#define NET_MUL(a, k) _mm_mullo_epi32(a, k)
#include "dct_net.inc"

// Low 16 bits of each lane as a signed value, so that the saturating pack keeps them.
MOXI_AVX2 inline __m256i low16(__m256i v) {
    return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
}

// Transposes the 4 x 4 matrix of 32-bit values a, b, c, d (one row each) into o[0..3].
MOXI_SSE2 inline void transpose4_sse2(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* o) {
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
    __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
    o[0] = _mm_unpacklo_epi64(t0, t2);
    o[1] = _mm_unpackhi_epi64(t0, t2);
    o[2] = _mm_unpacklo_epi64(t1, t3);
    o[3] = _mm_unpackhi_epi64(t1, t3);
}

}  // namespace

MOXI_AVX2 void idct_avx2(s16* ced) {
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
        transpose4_sse2(c[0], c[1], c[2], c[3], c);
        transpose4_sse2(c[4], c[5], c[6], c[7], c + 4);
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
        __m256i p = _mm256_packs_epi32(low16(v[2 * k]), low16(v[2 * k + 1]));
        p = _mm256_permute4x64_epi64(p, 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ced) + k, p);
    }
}

namespace {
// The low 32 bits of the lane products of a and a constant k (k in every lane). SSE2
// multiplies only the even lanes, unsigned and 64 bits wide; the low half of a product is
// the same for signed and unsigned operands, so this wraps exactly as mul32 does.
MOXI_SSE2 inline __m128i mullo(__m128i a, __m128i k) {
    __m128i even = _mm_mul_epu32(a, k);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), k);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

// The network on four transforms with SSE2 alone.
#define NET_NAME idct4_sse2
#define NET_ATTR MOXI_SSE2
#define NET_V __m128i
#define NET_SET1(c) _mm_set1_epi32(c)
#define NET_ADD(a, b) _mm_add_epi32(a, b)
#define NET_SUB(a, b) _mm_sub_epi32(a, b)
#define NET_SRA(a, n) _mm_srai_epi32(a, n)
#define NET_SLL(a, n) _mm_slli_epi32(a, n)
#define NET_MUL(a, k) mullo(a, k)
#include "dct_net.inc"

// Transposes the 8 x 8 matrix held as m[h][k]: vector k of half h holds element k of rows
// 4h to 4h + 3. Afterwards m[g][r] holds element r of rows 4g to 4g + 3 of the transpose.
MOXI_SSE2 inline void transpose8_sse2(__m128i (*m)[8]) {
    __m128i t[2][8];
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 2; ++g)
            transpose4_sse2(m[g][4 * h], m[g][4 * h + 1], m[g][4 * h + 2], m[g][4 * h + 3],
                            t[h] + 4 * g);
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 8; ++k) m[h][k] = t[h][k];
}

MOXI_SSE2 inline bool zero128(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xffff;
}
}  // namespace

MOXI_SSE2 void idct_sse2(s16* ced) {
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

namespace {
void (*const idct_impl)(s16*) = cpu_simd() == simd::avx2 ? idct_avx2
                                     : cpu_simd() == simd::sse2 ? idct_sse2
                                                                : idct_scalar;
}
void idct(s16* ced) { idct_impl(ced); }
#else
void idct(s16* ced) { idct_scalar(ced); }
#endif
