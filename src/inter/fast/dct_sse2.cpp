// dct_sse2.cpp - the inverse DCT with SSE2. A block whose coefficients all lie within
// +-idct_fast_max (the blocks of a sound 8-bit picture) goes through 16-bit data, pairs of
// coefficients multiplied and summed by pmaddwd, as in the AVX2 version; any other block
// takes the general transform, four transforms at a time in 32-bit lanes. Both have a
// shortcut for a block of DC alone, and both give exactly the results of the plain idct
// (dct.cpp).
#include <immintrin.h>

#include "../../state.hpp"
#include "../dct.hpp"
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

// The general transform, for a block with a coefficient beyond idct_fast_max.
[[gnu::noinline]] void idct_wide(s16* ced) {
    __m128i rows[8];
    __m128i any = _mm_setzero_si128(), low = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ded + 8 * r));
        any = _mm_or_si128(any, r ? rows[r] : _mm_srli_si128(rows[r], 2));
        if (r >= 4) low = _mm_or_si128(low, rows[r]);
    }
    if (zero128(any)) {
        // Only the DC coefficient: both passes give one value everywhere.
        __m128i o = _mm_set1_epi16(idct_dc_sample(ded[0]));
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

// The 16-bit pair (lo, hi) in every 32-bit lane, for pmaddwd: lo a + hi b for the pair
// (a, b) of each lane, exact in 32 bits.
inline __m128i k2(s32 lo, s32 hi) {
    return _mm_set1_epi32(s32(u32(u16(s16(lo))) | u32(u16(s16(hi))) << 16));
}
inline __m128i madd(__m128i a, __m128i k) { return _mm_madd_epi16(a, k); }
inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }

// The low 32 bits of a ka + b kb (minus: a ka - b kb) for constants 0 <= k < 2^15, with the
// 16-bit multiplies of mullo: the low and the high halves of both products summed apart.
template <bool minus>
inline __m128i mul2(__m128i a, s32 ka, __m128i b, s32 kb) {
    __m128i ma = _mm_set1_epi16(s16(ka)), mb = _mm_set1_epi16(s16(kb));
    __m128i lo_a = _mm_mullo_epi16(a, ma), lo_b = _mm_mullo_epi16(b, mb);
    __m128i hi_a = _mm_mulhi_epu16(a, ma), hi_b = _mm_mulhi_epu16(b, mb);
    __m128i lo = minus ? sub(lo_a, lo_b) : add(lo_a, lo_b);
    __m128i hi = minus ? sub(hi_a, hi_b) : add(hi_a, hi_b);
    return add(lo, _mm_slli_epi32(hi, 16));
}

// Four rows, one per lane in the order given, through the network in 16-bit pairs. k[0]
// receives outputs 0 and 1 of the four rows (four words each), k[1] 2 and 3, k[2] 5 and 4,
// k[3] 7 and 6.
inline void rows4(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i* k) {
    // Columns 0 and 1 of the rows in c01, and so on; then the pairs (0, 4), (2, 6), (1, 7)
    // and (3, 5) of each row in its lane.
    __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpackhi_epi16(r0, r1);
    __m128i c = _mm_unpacklo_epi16(r2, r3), d = _mm_unpackhi_epi16(r2, r3);
    __m128i c01 = _mm_unpacklo_epi32(a, c), c23 = _mm_unpackhi_epi32(a, c);
    __m128i c45 = _mm_unpacklo_epi32(b, d), c67 = _mm_unpackhi_epi32(b, d);
    __m128i p04 = _mm_unpacklo_epi16(c01, c45), p26 = _mm_unpacklo_epi16(c23, c67);
    __m128i p17 = _mm_unpackhi_epi16(c01, c67), p35 = _mm_unpackhi_epi16(c23, c45);

    __m128i kc4 = k2(c4, c4), kc4m = k2(c4, -c4);
    __m128i e0 = madd(p04, kc4), e1 = madd(p04, kc4m);
    __m128i e2 = madd(p26, k2(s2, -c2)), e3 = madd(p26, k2(c2, s2));
    __m128i t20 = _mm_srai_epi32(add(e0, e3), even_shift);
    __m128i t21 = _mm_srai_epi32(add(e1, e2), even_shift);
    __m128i t22 = _mm_srai_epi32(sub(e1, e2), even_shift);
    __m128i t23 = _mm_srai_epi32(sub(e0, e3), even_shift);
    // (t30, t31) in 16-bit pairs, then (t40, t41) and (t42, t43).
    __m128i t3 = _mm_packs_epi32(_mm_srai_epi32(madd(p35, kc4), odd_in_shift),
                                 _mm_srai_epi32(madd(p35, kc4m), odd_in_shift));
    t3 = _mm_unpacklo_epi16(t3, _mm_unpackhi_epi64(t3, t3));
    __m128i e17 = _mm_slli_epi16(p17, odd_gain_shift);
    __m128i t4a = _mm_add_epi16(e17, t3), t4b = _mm_sub_epi16(e17, t3);
    __m128i t50 = _mm_srai_epi32(madd(t4a, k2(c1, s1)), odd_shift);
    __m128i t51 = _mm_srai_epi32(madd(t4a, k2(s1, -c1)), odd_shift);
    __m128i t52 = _mm_srai_epi32(madd(t4b, k2(s3, c3)), odd_shift);
    __m128i t53 = _mm_srai_epi32(madd(t4b, k2(c3, -s3)), odd_shift);
    __m128i t2a = _mm_packs_epi32(t20, t21), t5a = _mm_packs_epi32(t50, t53);
    __m128i t2b = _mm_packs_epi32(t22, t23), t5b = _mm_packs_epi32(t52, t51);
    k[0] = _mm_add_epi16(t2a, t5a);
    k[1] = _mm_add_epi16(t2b, t5b);
    k[2] = _mm_sub_epi16(t2b, t5b);
    k[3] = _mm_sub_epi16(t2a, t5a);
}

// Four columns, one per lane, from their pairs of inputs (0, 4), (2, 6), (1, 7), (3, 5), in
// 32-bit lanes wrapping as the plain arithmetic does. t2[k] and t5[k] receive the low 16
// bits of t2k and t5k, sign-extended: output y of each column is their sum or difference.
inline void cols4(__m128i p04, __m128i p26, __m128i p17, __m128i p35, __m128i* t2, __m128i* t5) {
    __m128i kc4 = k2(c4, c4), kc4m = k2(c4, -c4);
    __m128i e0 = madd(p04, kc4), e1 = madd(p04, kc4m);
    __m128i e2 = madd(p26, k2(s2, -c2)), e3 = madd(p26, k2(c2, s2));
    // Bits 13 to 28 of x2k are the low half of t2k = x2k >> even_shift.
    auto low13 = [](__m128i x) {
        return _mm_srai_epi32(_mm_slli_epi32(x, 16 - even_shift), 16);
    };
    t2[0] = low13(add(e0, e3));
    t2[1] = low13(add(e1, e2));
    t2[2] = low13(sub(e1, e2));
    t2[3] = low13(sub(e0, e3));
    __m128i t30 = _mm_srai_epi32(madd(p35, kc4), odd_in_shift);
    __m128i t31 = _mm_srai_epi32(madd(p35, kc4m), odd_in_shift);
    __m128i d1 = madd(p17, k2(odd_gain, 0)), d7 = madd(p17, k2(0, odd_gain));
    __m128i t40 = add(d1, t30), t41 = add(d7, t31), t42 = sub(d1, t30), t43 = sub(d7, t31);
    t5[0] = _mm_srai_epi32(mul2<false>(t40, c1, t41, s1), odd_shift);
    t5[1] = _mm_srai_epi32(mul2<true>(t40, s1, t41, c1), odd_shift);
    t5[2] = _mm_srai_epi32(mul2<false>(t42, s3, t43, c3), odd_shift);
    t5[3] = _mm_srai_epi32(mul2<true>(t42, c3, t43, s3), odd_shift);
}
}  // namespace

void idct_sse2(s16* ced) {
    const __m128i* in = reinterpret_cast<const __m128i*>(ded);
    __m128i r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm_loadu_si128(in + k);
    // The largest and the smallest value of each column over rows 1 to 7, then over all.
    __m128i mx = r[1], mn = r[1];
    for (int k = 2; k < 8; ++k) {
        mx = _mm_max_epi16(mx, r[k]);
        mn = _mm_min_epi16(mn, r[k]);
    }
    if (zero128(_mm_or_si128(_mm_or_si128(mx, mn), _mm_srli_si128(r[0], 2)))) {
        // Only the DC coefficient: both passes give one value everywhere.
        __m128i o = _mm_set1_epi16(idct_dc_sample(ded[0]));
        for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(ced) + k, o);
        return;
    }
    mx = _mm_max_epi16(mx, r[0]);
    mn = _mm_min_epi16(mn, r[0]);
    __m128i over = _mm_or_si128(_mm_cmpgt_epi16(mx, _mm_set1_epi16(idct_fast_max)),
                                _mm_cmplt_epi16(mn, _mm_set1_epi16(s16(-idct_fast_max))));
    if (_mm_movemask_epi8(over)) return idct_wide(ced);

    // Rows in two sets of lanes, 0, 2, 1, 3 and 4, 6, 7, 5: lane j of the one and lane j of
    // the other are the pairs of inputs the columns take, (0, 4), (2, 6), (1, 7), (3, 5).
    __m128i ka[4], kb[4];
    rows4(r[0], r[2], r[1], r[3], ka);
    rows4(r[4], r[6], r[7], r[5], kb);
    // w[x]: the four pairs of column x (one 32-bit lane each), from the words of the two
    // sets interleaved; then transposed, one vector per pair over four columns.
    __m128i w[8];
    w[0] = _mm_unpacklo_epi16(ka[0], kb[0]);
    w[1] = _mm_unpackhi_epi16(ka[0], kb[0]);
    w[2] = _mm_unpacklo_epi16(ka[1], kb[1]);
    w[3] = _mm_unpackhi_epi16(ka[1], kb[1]);
    w[5] = _mm_unpacklo_epi16(ka[2], kb[2]);
    w[4] = _mm_unpackhi_epi16(ka[2], kb[2]);
    w[7] = _mm_unpacklo_epi16(ka[3], kb[3]);
    w[6] = _mm_unpackhi_epi16(ka[3], kb[3]);
    __m128i p[2][4], t2[2][4], t5[2][4];
    transpose4(w[0], w[1], w[2], w[3], p[0]);
    transpose4(w[4], w[5], w[6], w[7], p[1]);
    for (int h = 0; h < 2; ++h) cols4(p[h][0], p[h][1], p[h][2], p[h][3], t2[h], t5[h]);
    // Row y: columns 0 to 3 from the first set, 4 to 7 from the second, as 16-bit sums.
    __m128i* out = reinterpret_cast<__m128i*>(ced);
    const int plus[4] = {0, 1, 2, 3}, minus[4] = {7, 6, 5, 4}, with[4] = {0, 3, 2, 1};
    for (int k = 0; k < 4; ++k) {
        __m128i a = _mm_packs_epi32(t2[0][k], t2[1][k]);
        __m128i b = _mm_packs_epi32(t5[0][with[k]], t5[1][with[k]]);
        _mm_storeu_si128(out + plus[k], _mm_add_epi16(a, b));
        _mm_storeu_si128(out + minus[k], _mm_sub_epi16(a, b));
    }
}

void idct_rows_sse2(s16* ced, int) { idct_sse2(ced); }
