// dct_avx2.cpp - the inverse DCT with AVX2. A block whose coefficients all lie within
// +-idct_fast_max (the blocks of a sound 8-bit picture) goes through 16-bit data: pairs of
// coefficients multiplied and summed by vpmaddwd, the rows' outputs packed to 16 bits for
// the columns, and a shortcut for a block of DC alone. Any other block takes the general
// transform: eight transforms at a time in 32-bit lanes, with shortcuts for blocks whose
// lower half or whose AC coefficients are all 0. Both give exactly the results of the
// plain idct (dct.cpp).
#include <immintrin.h>

#include "../../state.hpp"
#include "../dct.hpp"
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

// The general transform, for a block with a coefficient beyond idct_fast_max: any 16-bit
// values, each lane wrapping as the plain arithmetic does.
[[gnu::noinline]] void idct_wide(const s16* in, s16* ced) {
    __m256i v[8];
    __m128i any = _mm_setzero_si128(), low = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r));
        any = _mm_or_si128(any, r ? row : _mm_srli_si128(row, 2));
        if (r >= 4) low = _mm_or_si128(low, row);
        v[r] = _mm256_cvtepi16_epi32(row);
    }
    if (_mm_testz_si128(low, low)) {
        if (_mm_testz_si128(any, any)) {
            // Only the DC coefficient: both passes give one value everywhere.
            __m256i o = _mm256_set1_epi16(idct_dc_sample(in[0]));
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

// A vector of the 16-bit pairs (lo, hi) in every 32-bit lane: vpmaddwd with it gives
// lo a + hi b for the pair (a, b) of each lane, exact in 32 bits for 16-bit a and b.
inline __m256i k2(s32 lo, s32 hi) {
    return _mm256_set1_epi32(s32(u32(u16(s16(lo))) | u32(u16(s16(hi))) << 16));
}
inline __m256i madd(__m256i a, __m256i k) { return _mm256_madd_epi16(a, k); }
inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
inline __m256i mul(__m256i a, s32 k) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(k)); }

// Lanes 0, 2 of a and 0, 2 of b in each 128-bit half (even), or lanes 1, 3 (odd).
template <int imm>
inline __m256i shuffle2(__m256i a, __m256i b) {
    __m256 f = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), imm);
    return _mm256_castps_si256(f);
}
inline __m256i even2(__m256i a, __m256i b) { return shuffle2<0x88>(a, b); }
inline __m256i odd2(__m256i a, __m256i b) { return shuffle2<0xdd>(a, b); }

// Rows r and r + 1 of the coefficients in, one per 128-bit half. Loaded as the 16-byte
// rows they are.
inline __m256i rows(const s16* in, int r) {
    const __m128i* p = reinterpret_cast<const __m128i*>(in) + r;
    __m256i lo = _mm256_castsi128_si256(_mm_loadu_si128(p));
    return _mm256_inserti128_si256(lo, _mm_loadu_si128(p + 1), 1);
}

// The DC alone: both passes give one value everywhere.
inline void idct_dc(const s16* in, s16* ced) {
    __m256i o = _mm256_set1_epi16(idct_dc_sample(in[0]));
    for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(ced) + k, o);
}
}  // namespace

namespace {
// The transform making only what is kept: R = 8 every row, 2 rows 0 and 4 (the second
// pass makes no other), 1 row 0, 0 the sample at row 0 and column 0 alone (the first pass
// makes output 0 of each row, the second one output of one column). The rest of ced is
// left as it was; a block that takes the general transform or the DC shortcut gets all.
template <int R>
void idct_kept(const s16* in, s16* ced) {
    // y[i]: row 2i in the low 128-bit half, row 2i + 1 in the high one.
    __m256i y0 = rows(in, 0), y1 = rows(in, 2), y2 = rows(in, 4), y3 = rows(in, 6);
    __m256i a0 = _mm256_abs_epi16(y0);
    __m256i m = _mm256_max_epu16(_mm256_abs_epi16(y1),
                                 _mm256_max_epu16(_mm256_abs_epi16(y2), _mm256_abs_epi16(y3)));
    // |-32768| stays 32768 read unsigned, beyond the bound like every other large value.
    __m256i over = _mm256_subs_epu16(_mm256_max_epu16(m, a0), _mm256_set1_epi16(idct_fast_max));
    if (!_mm256_testz_si256(over, over)) return idct_wide(in, ced);
    const __m256i not_dc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i ac = _mm256_or_si256(m, _mm256_and_si256(a0, not_dc));
    if (_mm256_testz_si256(ac, ac)) return idct_dc(in, ced);

    // Rows. Each row's coefficients reordered as the pairs (0, 4), (2, 6), (1, 7), (3, 5),
    // then the 4 x 4 matrices of pairs transposed: p04 lane j holds the pair (0, 4) of row
    // j in the order 0, 4, 2, 6 (low half), 1, 5, 3, 7 (high half); likewise the others.
    const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 14, 15, 6, 7, 10, 11,
                                           0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 14, 15, 6, 7, 10, 11);
    __m256i q0 = _mm256_shuffle_epi8(y0, pairs), q1 = _mm256_shuffle_epi8(y1, pairs);
    __m256i q2 = _mm256_shuffle_epi8(y2, pairs), q3 = _mm256_shuffle_epi8(y3, pairs);
    __m256i u0 = _mm256_unpacklo_epi32(q0, q2), u1 = _mm256_unpackhi_epi32(q0, q2);
    __m256i u2 = _mm256_unpacklo_epi32(q1, q3), u3 = _mm256_unpackhi_epi32(q1, q3);
    __m256i p04 = _mm256_unpacklo_epi64(u0, u2), p26 = _mm256_unpackhi_epi64(u0, u2);
    __m256i p17 = _mm256_unpacklo_epi64(u1, u3), p35 = _mm256_unpackhi_epi64(u1, u3);

    __m256i kc4 = k2(c4, c4), kc4m = k2(c4, -c4);
    __m256i e0 = madd(p04, kc4), e1 = madd(p04, kc4m);          // t10, t11
    __m256i e2 = madd(p26, k2(s2, -c2)), e3 = madd(p26, k2(c2, s2));   // t12, t13
    __m256i t20 = _mm256_srai_epi32(add(e0, e3), even_shift);
    __m256i t21 = _mm256_srai_epi32(add(e1, e2), even_shift);
    __m256i t22 = _mm256_srai_epi32(sub(e1, e2), even_shift);
    __m256i t23 = _mm256_srai_epi32(sub(e0, e3), even_shift);
    // The odd part in 16-bit pairs: (t30, t31), then (t40, t41) and (t42, t43).
    __m256i t3 = _mm256_blend_epi16(_mm256_srai_epi32(madd(p35, kc4), odd_in_shift),
                                    _mm256_slli_epi32(madd(p35, kc4m), 16 - odd_in_shift), 0xaa);
    __m256i e17 = _mm256_slli_epi16(p17, odd_gain_shift);
    __m256i t4a = _mm256_add_epi16(e17, t3), t4b = _mm256_sub_epi16(e17, t3);
    __m256i t50 = _mm256_srai_epi32(madd(t4a, k2(c1, s1)), odd_shift);
    __m256i t51 = _mm256_srai_epi32(madd(t4a, k2(s1, -c1)), odd_shift);
    __m256i t52 = _mm256_srai_epi32(madd(t4b, k2(s3, c3)), odd_shift);
    __m256i t53 = _mm256_srai_epi32(madd(t4b, k2(c3, -s3)), odd_shift);
    if (R == 0) {
        // Output 0 of each row, lane j holding row 0, 4, 2, 6, 1, 5, 3, 7; then output 0 of
        // the column they make.
        alignas(32) s32 o[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(o), add(t20, t50));
        const s32 col[8] = {o[0], o[4], o[2], o[6], o[1], o[5], o[3], o[7]};
        ced[0] = s16(u16(u32(idct_out0(col))));
        return;
    }
    // The outputs in 16 bits: each half of k01 holds output 0 of its four rows, then
    // output 1; k76 outputs 7 and 6, k23 2 and 3, k54 5 and 4.
    __m256i t2a = _mm256_packs_epi32(t20, t21), t5a = _mm256_packs_epi32(t50, t53);
    __m256i t2b = _mm256_packs_epi32(t22, t23), t5b = _mm256_packs_epi32(t52, t51);
    __m256i k01 = _mm256_add_epi16(t2a, t5a), k76 = _mm256_sub_epi16(t2a, t5a);
    __m256i k23 = _mm256_add_epi16(t2b, t5b), k54 = _mm256_sub_epi16(t2b, t5b);

    // To the columns: the rows 0, 4, 2, 6 of outputs 0, 1, 2, 3 in one half and of 5, 4, 7,
    // 6 in the other (m0, m2), the rows 1, 5, 3, 7 likewise (m1, m3), reordered to 1, 7, 3,
    // 5; then the pairs of rows for each column, lane x holding column x of 0, 1, 2, 3, 5,
    // 4, 7, 6.
    __m256i sw0 = _mm256_permute2x128_si256(k01, k54, 0x21);
    __m256i sw1 = _mm256_permute2x128_si256(k23, k76, 0x21);
    __m256i m0 = _mm256_blend_epi32(k01, sw0, 0xf0), m1 = _mm256_blend_epi32(sw0, k54, 0xf0);
    __m256i m2 = _mm256_blend_epi32(k23, sw1, 0xf0), m3 = _mm256_blend_epi32(sw1, k76, 0xf0);
    const __m256i odd = _mm256_setr_epi8(0, 1, 6, 7, 4, 5, 2, 3, 8, 9, 14, 15, 12, 13, 10, 11,
                                         0, 1, 6, 7, 4, 5, 2, 3, 8, 9, 14, 15, 12, 13, 10, 11);
    m1 = _mm256_shuffle_epi8(m1, odd);
    m3 = _mm256_shuffle_epi8(m3, odd);
    p04 = even2(m0, m2);
    p26 = odd2(m0, m2);
    p17 = even2(m1, m3);
    p35 = odd2(m1, m3);

    // Columns, in 32-bit lanes wrapping as the plain arithmetic does. Rows 0 and 4 need
    // e0, e3 and t40, t41 only; row 0 neither x23 nor x51.
    e0 = madd(p04, kc4);
    e3 = madd(p26, k2(c2, s2));
    __m256i t30 = _mm256_srai_epi32(madd(p35, kc4), odd_in_shift);
    __m256i t31 = _mm256_srai_epi32(madd(p35, kc4m), odd_in_shift);
    __m256i d1 = madd(p17, k2(odd_gain, 0)), d7 = madd(p17, k2(0, odd_gain));
    __m256i t40 = add(d1, t30), t41 = add(d7, t31);
    __m256i x20 = add(e0, e3), x23 = sub(e0, e3);
    __m256i x50 = add(mul(t40, c1), mul(t41, s1));
    __m256i x51 = R == 1 ? x50 : sub(mul(t40, s1), mul(t41, c1));

    // Only the low 16 bits of the results are kept: those of t2x = x2x >> even_shift are
    // bits 13 to 28 of x2x, which up2 moves to the high half, those of t5x = x5x >>
    // odd_shift the high half of x5x; sums and differences of them in 16 bits give the
    // results' low halves. Each pair of vectors gathers its high halves into four words of
    // each 128-bit half, columns back in order (low half 0 to 3, high 4 to 7).
    static_assert(odd_shift == 16, "t5x is taken as the high half of x5x");
    const __m256i lo = _mm256_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1,
                                        6, 7, 2, 3, 14, 15, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i hi = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 6, 7, 10, 11, 14, 15,
                                        -1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 2, 3, 14, 15, 10, 11);
    auto up2 = [](__m256i x) { return _mm256_slli_epi32(x, 16 - even_shift); };
    auto gather = [&](__m256i a, __m256i b) {
        return _mm256_or_si256(_mm256_shuffle_epi8(a, lo), _mm256_shuffle_epi8(b, hi));
    };
    __m256i* out = reinterpret_cast<__m256i*>(ced);
    if (R < 8) {
        // Row 0 in the first words of each half of r04, row 4 in the last ones: the
        // permutes that place rows 0 and 4 below bring them to the low 128 bits.
        __m256i g2 = gather(up2(x20), up2(x23));
        __m256i g5 = gather(x50, x51);
        __m128i* o = reinterpret_cast<__m128i*>(ced);
        __m256i r0 = _mm256_permute4x64_epi64(_mm256_add_epi16(g2, g5), 0xd8);
        _mm_storeu_si128(o, _mm256_castsi256_si128(r0));
        if (R == 2) {
            __m256i r4 = _mm256_permute4x64_epi64(_mm256_sub_epi16(g2, g5), 0x8d);
            _mm_storeu_si128(o + 4, _mm256_castsi256_si128(r4));
        }
        return;
    }
    e1 = madd(p04, kc4m);
    e2 = madd(p26, k2(s2, -c2));
    __m256i x21 = add(e1, e2), x22 = sub(e1, e2);
    __m256i t42 = sub(d1, t30), t43 = sub(d7, t31);
    __m256i x52 = add(mul(t42, s3), mul(t43, c3)), x53 = sub(mul(t42, c3), mul(t43, s3));
    __m256i g2a = gather(up2(x20), up2(x21));
    __m256i g2b = gather(up2(x22), up2(x23));
    __m256i g5a = gather(x50, x53), g5b = gather(x52, x51);
    __m256i r01 = _mm256_add_epi16(g2a, g5a), r76 = _mm256_sub_epi16(g2a, g5a);
    __m256i r23 = _mm256_add_epi16(g2b, g5b), r54 = _mm256_sub_epi16(g2b, g5b);
    _mm256_storeu_si256(out, _mm256_permute4x64_epi64(r01, 0xd8));
    _mm256_storeu_si256(out + 1, _mm256_permute4x64_epi64(r23, 0xd8));
    _mm256_storeu_si256(out + 2, _mm256_permute4x64_epi64(r54, 0x8d));
    _mm256_storeu_si256(out + 3, _mm256_permute4x64_epi64(r76, 0x8d));
}
}  // namespace

void idct_avx2(s16* ced) { idct_kept<8>(ded, ced); }

void idct_rows_avx2(s16* ced, int step) { idct_rows_avx2_of(ded, ced, step); }

void idct_avx2_of(const s16* in, s16* ced) { idct_kept<8>(in, ced); }

void idct_from_avx2(const s16* in, s16* ced, int step) {
    if (step > 1) idct_rows_avx2_of(in, ced, step);
    else idct_kept<8>(in, ced);
}

void idct_rows_avx2_of(const s16* in, s16* ced, int step) {
    if (step >= 8) return idct_kept<0>(in, ced);
    if (step == 4) return idct_kept<2>(in, ced);
    idct_kept<8>(in, ced);
}
