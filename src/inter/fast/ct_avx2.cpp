// ct_avx2.cpp - colour conversion and packing with AVX2, sixteen pixels at a time; built
// for AVX2 and run only where the kernel table chose the AVX2 family. Exactly the results
// of the plain routines in ct.cpp.
#include <immintrin.h>

#include "../../state.hpp"
#include "../ct.hpp"

namespace {
// The chroma terms of one row of eight chroma samples, one 32-bit lane per sample. Each
// product of a 16-bit sample and a constant fits 32 bits, so the pairwise multiply-add
// gives exactly the scalar sums.
struct terms8 { __m256i r, g, b; };
// The constant pair (kb, kr) in every lane: kb multiplies Cb, kr multiplies Cr.
inline __m256i pair(int kb, int kr) {
    return _mm256_set1_epi32(s32(u32(u16(kb)) | u32(kr) << 16));
}
// The terms of the eight samples whose (Cb, Cr) pairs x holds, one per 32-bit lane.
inline terms8 pair_terms(__m256i x) {
    return {_mm256_srai_epi32(_mm256_madd_epi16(x, pair(0, k_cr_r)), k_ct_shift),
            _mm256_srai_epi32(_mm256_madd_epi16(x, pair(k_cb_g, k_cr_g)), k_ct_shift),
            _mm256_srai_epi32(_mm256_madd_epi16(x, pair(k_cb_b, 0)), k_ct_shift)};
}
inline __m128i load8(const s16* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline terms8 row_terms(int row) {
    __m128i b16 = load8(cb + 8 * row), r16 = load8(cr + 8 * row);
    return pair_terms(_mm256_set_m128i(_mm_unpackhi_epi16(b16, r16), _mm_unpacklo_epi16(b16, r16)));
}

// The terms of the chroma samples under eight pixels: lane j takes sample idx[j].
inline terms8 spread(const terms8& t, __m256i idx) {
    return {_mm256_permutevar8x32_epi32(t.r, idx), _mm256_permutevar8x32_epi32(t.g, idx),
            _mm256_permutevar8x32_epi32(t.b, idx)};
}

// One channel of eight pixels, 32-bit, before the clamp.
inline __m256i level(__m256i y, __m256i term) {
    return _mm256_srai_epi32(_mm256_add_epi32(y, term), k_frac_bits);
}

// Sixteen levels of one channel, 32-bit sums of two groups of eight, clamped to 0..255.
// The saturating pack keeps the order of the values, so clamping after it gives the
// scalar clamp.
inline __m256i clamp255(__m256i v) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}
inline __m256i channel(__m256i y0, __m256i t0, __m256i y1, __m256i t1) {
    __m256i v = _mm256_packs_epi32(level(y0, t0), level(y1, t1));
    return clamp255(_mm256_permute4x64_epi64(v, 0xd8));
}

// The levels of sixteen pixels, one 16-bit lane each.
struct rgb16 { __m256i r, g, b; };

// Sixteen pixels: eight luminance samples at ya0 under the terms a, eight at ya1 under b.
inline rgb16 px16(const s16* ya0, const terms8& a, const s16* ya1, const terms8& b) {
    const __m256i shift = _mm256_set1_epi32(k_y_level);
    __m256i y0 = _mm256_add_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ya0))), shift);
    __m256i y1 = _mm256_add_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ya1))), shift);
    return {channel(y0, a.r, y1, b.r), channel(y0, a.g, y1, b.g), channel(y0, a.b, y1, b.b)};
}

// Sixteen pixels as RGB565.
inline __m256i rgb565(__m256i r, __m256i g, __m256i b) {
    const __m256i mr = _mm256_set1_epi16(0xf8), mg = _mm256_set1_epi16(0xfc);
    __m256i v = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(r, mr), 8),
                                _mm256_slli_epi16(_mm256_and_si256(g, mg), 3));
    return _mm256_or_si256(v, _mm256_srai_epi16(b, 3));
}
inline void put16(u16* dst, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v); }

// Where the conversions put sixteen pixels: at column c of MCU row `row` (put), or the
// first eight at the start of row `row` and the last eight at the start of the next
// (put2). Either the unit buffers, for an MCU W pixels wide, or the strip as RGB565, for
// the MCU at p with its rows W + xadd apart in 32-bit arithmetic, as the packing routines
// step.
template <int W>
struct to_units {
    void put(const rgb16& v, int row, int c) const {
        int o = row * W + c;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rbuf + o), v.r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gbuf + o), v.g);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bbuf + o), v.b);
    }
    void put2(const rgb16& v, int row) const { put(v, row, 0); }
};
template <int W>
struct to_strip {
    u32 p;
    s16 xadd;
    u16* at(int row, int c) const {
        return wbuf + u32(p + u32(row) * u32(W + s32(xadd)) + u32(c));
    }
    void put(const rgb16& v, int row, int c) const { put16(at(row, c), rgb565(v.r, v.g, v.b)); }
    void put2(const rgb16& v, int row) const {
        __m256i x = rgb565(v.r, v.g, v.b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at(row, 0)), _mm256_castsi256_si128(x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at(row + 1, 0)), _mm256_extracti128_si256(x, 1));
    }
};

inline __m256i lanes(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7) {
    return _mm256_setr_epi32(a0, a1, a2, a3, a4, a5, a6, a7);
}

// One chroma sample a pixel: rows r and r + 1 at a time, laid out so that the saturating
// pack, which works within each 128-bit half, leaves row r in the low half and row r + 1
// in the high one with no permute. The first vector of 32-bit lanes holds columns 0..3 of
// row r, then of row r + 1; the second columns 4..7.
template <class Out>
inline void conv1(Out out) {
    const __m256i shift = _mm256_set1_epi32(k_y_level);
    for (int r = 0; r < 8; r += 2) {
        __m128i b0 = load8(cb + 8 * r), b1 = load8(cb + 8 * r + 8);
        __m128i q0 = load8(cr + 8 * r), q1 = load8(cr + 8 * r + 8);
        terms8 a = pair_terms(_mm256_set_m128i(_mm_unpacklo_epi16(b1, q1), _mm_unpacklo_epi16(b0, q0)));
        terms8 b = pair_terms(_mm256_set_m128i(_mm_unpackhi_epi16(b1, q1), _mm_unpackhi_epi16(b0, q0)));
        __m128i y0 = load8(ya + 8 * r), y1 = load8(ya + 8 * r + 8);
        __m256i ylo = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm_unpacklo_epi64(y0, y1)), shift);
        __m256i yhi = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm_unpackhi_epi64(y0, y1)), shift);
        auto ch = [&](__m256i ta, __m256i tb) {
            return clamp255(_mm256_packs_epi32(level(ylo, ta), level(yhi, tb)));
        };
        out.put2(rgb16{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b)}, r);
    }
}

// Greyscale, cb and cr all 0: (y + 8192) >> 6 is (y >> 6) + 128, which 16-bit lanes hold.
template <class Out>
inline void conv1_grey(Out out) {
    const __m256i k128 = _mm256_set1_epi16(128), hi = _mm256_set1_epi16(255);
    for (int r = 0; r < 8; r += 2) {
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ya + 8 * r));
        __m256i v = _mm256_add_epi16(_mm256_srai_epi16(y, k_frac_bits), k128);
        v = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), hi);
        out.put2(rgb16{v, v, v}, r);
    }
}

template <class Out>
inline void conv2(Out out) {
    const __m256i left = lanes(0, 0, 1, 1, 2, 2, 3, 3), right = lanes(4, 4, 5, 5, 6, 6, 7, 7);
    for (int r = 0; r < 8; ++r) {
        terms8 t = row_terms(r);
        out.put(px16(ya + 8 * r, spread(t, left), ya + 64 + 8 * r, spread(t, right)), r, 0);
    }
}

template <class Out>
inline void conv4(Out out) {
    const __m256i left = lanes(0, 0, 1, 1, 2, 2, 3, 3), right = lanes(4, 4, 5, 5, 6, 6, 7, 7);
    for (int cr_row = 0; cr_row < 8; ++cr_row) {
        terms8 t = row_terms(cr_row);
        terms8 a = spread(t, left), b = spread(t, right);
        for (int h = 0; h < 2; ++h) {
            int r = 2 * cr_row + h;                        // raster row of the MCU
            const s16* y = ya + 128 * (r >> 3) + 8 * (r & 7);   // its left block's row
            out.put(px16(y, a, y + 64, b), r, 0);
        }
    }
}

template <class Out>
inline void conv41(Out out) {
    const __m256i q0 = lanes(0, 0, 0, 0, 1, 1, 1, 1), q1 = lanes(2, 2, 2, 2, 3, 3, 3, 3);
    const __m256i q2 = lanes(4, 4, 4, 4, 5, 5, 5, 5), q3 = lanes(6, 6, 6, 6, 7, 7, 7, 7);
    for (int r = 0; r < 8; ++r) {
        terms8 t = row_terms(r);
        out.put(px16(ya + 8 * r, spread(t, q0), ya + 64 + 8 * r, spread(t, q1)), r, 0);
        out.put(px16(ya + 128 + 8 * r, spread(t, q2), ya + 192 + 8 * r, spread(t, q3)), r, 16);
    }
}

// Packs sixteen pixels of the unit buffers from unit index k to dst.
inline void pack16(int k, u16* dst) {
    auto load = [k](const s16* u) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + k));
    };
    put16(dst, rgb565(load(rbuf), load(gbuf), load(bbuf)));
}
}  // namespace

void ctd1_avx2() { conv1(to_units<8>{}); }
void ctd2_avx2() { conv2(to_units<16>{}); }
void ctd4_avx2() { conv4(to_units<16>{}); }
void ctd41_avx2() { conv41(to_units<32>{}); }

// Conversion and packing in one pass: the levels go straight to the strip as RGB565, as
// ctd followed by vtd would leave it (the unit buffers are not written).
void ctd1_vtd1w_avx2(u32 p, s16 xadd) { conv1(to_strip<8>{p, xadd}); }
void ctd1_grey_vtd1w_avx2(u32 p, s16 xadd) { conv1_grey(to_strip<8>{p, xadd}); }
void ctd2_vtd2w_avx2(u32 p, s16 xadd) { conv2(to_strip<16>{p, xadd}); }
void ctd4_vtd4w_avx2(u32 p, s16 xadd) { conv4(to_strip<16>{p, xadd}); }
void ctd41_vtd41w_avx2(u32 p, s16 xadd) { conv41(to_strip<32>{p, xadd}); }

void vtd2w_avx2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        pack16(16 * i, wbuf + p);
        p = u32(p + 16 + u32(s32(xadd)));
    }
}
void vtd4w_avx2(u32 p, s16 xadd) {
    for (int i = 0; i < 16; ++i) {
        pack16(16 * i, wbuf + p);
        p = u32(p + 16 + u32(s32(xadd)));
    }
}
void vtd41w_avx2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        pack16(32 * i, wbuf + p);
        pack16(32 * i + 16, wbuf + p + 16);
        p = u32(p + 32 + u32(s32(xadd)));
    }
}
