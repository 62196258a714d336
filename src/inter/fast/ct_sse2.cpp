// ct_sse2.cpp - colour conversion and packing with SSE2, eight pixels at a time. Exactly
// the results of the plain routines in ct.cpp.
#include <immintrin.h>

#include "../../state.hpp"
#include "../ct.hpp"

namespace {
// Packs eight pixels of the unit buffers from unit index k to dst.
inline void pack8(int k, u16* dst) {
    const __m128i mr = _mm_set1_epi16(0xf8), mg = _mm_set1_epi16(0xfc);
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rbuf + k));
    __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gbuf + k));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bbuf + k));
    __m128i v = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, mr), 8),
                             _mm_slli_epi16(_mm_and_si128(g, mg), 3));
    v = _mm_or_si128(v, _mm_srai_epi16(b, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
}
}  // namespace

namespace {
// The chroma terms of four chroma samples, one 32-bit lane each, computed as row_terms does.
struct terms4 { __m128i r, g, b; };
// Eight pixels' terms: lo for the first four pixels, hi for the last four.
struct terms8s { terms4 lo, hi; };
inline __m128i pair4(int kb, int kr) {
    return _mm_set1_epi32(s32(u32(u16(kb)) | u32(kr) << 16));
}
inline terms4 terms_of(__m128i x) {
    return {_mm_srai_epi32(_mm_madd_epi16(x, pair4(0, k_cr_r)), k_ct_shift),
            _mm_srai_epi32(_mm_madd_epi16(x, pair4(k_cb_g, k_cr_g)), k_ct_shift),
            _mm_srai_epi32(_mm_madd_epi16(x, pair4(k_cb_b, 0)), k_ct_shift)};
}
// The terms of chroma row `row`: samples 0 to 3 in lo, 4 to 7 in hi.
inline terms8s row_terms_sse2(int row) {
    __m128i b16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 8 * row));
    __m128i r16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + 8 * row));
    return {terms_of(_mm_unpacklo_epi16(b16, r16)), terms_of(_mm_unpackhi_epi16(b16, r16))};
}

// Each of four terms twice: lanes (0 0 1 1) of t, or (2 2 3 3) with hi.
inline terms4 twice(const terms4& t, bool hi) {
    if (hi)
        return {_mm_unpackhi_epi32(t.r, t.r), _mm_unpackhi_epi32(t.g, t.g),
                _mm_unpackhi_epi32(t.b, t.b)};
    return {_mm_unpacklo_epi32(t.r, t.r), _mm_unpacklo_epi32(t.g, t.g),
            _mm_unpacklo_epi32(t.b, t.b)};
}
// Term k of t in every lane.
template <int k>
inline terms4 every(const terms4& t) {
    constexpr int s = k * 0x55;
    return {_mm_shuffle_epi32(t.r, s), _mm_shuffle_epi32(t.g, s), _mm_shuffle_epi32(t.b, s)};
}

// One channel of eight pixels: 32-bit levels, packed with saturation, clamped to 0..255.
// The saturating pack keeps the order of the values, so clamping after it gives the
// scalar clamp.
inline __m128i channel8(__m128i y0, __m128i t0, __m128i y1, __m128i t1) {
    __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(y0, t0), k_frac_bits),
                                _mm_srai_epi32(_mm_add_epi32(y1, t1), k_frac_bits));
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// The levels of eight pixels, one 16-bit lane each.
struct rgb8 { __m128i r, g, b; };

// Eight pixels: the luminance samples at y under the terms a (first four) and b (last
// four).
inline rgb8 px8(const s16* y, const terms4& a, const terms4& b) {
    const __m128i shift = _mm_set1_epi32(k_y_level);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    __m128i y0 = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), shift);
    __m128i y1 = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), shift);
    return {channel8(y0, a.r, y1, b.r), channel8(y0, a.g, y1, b.g), channel8(y0, a.b, y1, b.b)};
}

inline __m128i rgb565(__m128i r, __m128i g, __m128i b) {
    const __m128i mr = _mm_set1_epi16(0xf8), mg = _mm_set1_epi16(0xfc);
    __m128i v = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, mr), 8),
                             _mm_slli_epi16(_mm_and_si128(g, mg), 3));
    return _mm_or_si128(v, _mm_srai_epi16(b, 3));
}

// Where the conversions put eight pixels at column c of MCU row `row`: the unit buffers
// (an MCU W pixels wide), or the strip as RGB565 (the MCU at p, its rows W + xadd apart
// in 32-bit arithmetic, as the packing routines step).
template <int W>
struct to_units {
    void operator()(const rgb8& v, int row, int c) const {
        int o = row * W + c;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rbuf + o), v.r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gbuf + o), v.g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bbuf + o), v.b);
    }
};
template <int W>
struct to_strip {
    u32 p;
    s16 xadd;
    void operator()(const rgb8& v, int row, int c) const {
        u16* dst = wbuf + u32(p + u32(row) * u32(W + s32(xadd)) + u32(c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), rgb565(v.r, v.g, v.b));
    }
};

template <class Out>
inline void conv1(Out out) {
    for (int r = 0; r < 8; ++r) {
        terms8s t = row_terms_sse2(r);
        out(px8(ya + 8 * r, t.lo, t.hi), r, 0);
    }
}

// ctd1 for greyscale, where cb and cr are 0: every chroma term is 0, and
// (y + 8192) >> 6 is (y >> 6) + 128, which 16-bit lanes hold without overflow.
template <class Out>
inline void conv1_grey(Out out) {
    const __m128i k128 = _mm_set1_epi16(128), lo = _mm_setzero_si128();
    const __m128i hi = _mm_set1_epi16(255);
    for (int r = 0; r < 8; ++r) {
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ya + 8 * r));
        __m128i v = _mm_add_epi16(_mm_srai_epi16(y, k_frac_bits), k128);
        v = _mm_min_epi16(_mm_max_epi16(v, lo), hi);
        out(rgb8{v, v, v}, r, 0);
    }
}

template <class Out>
inline void conv2(Out out) {
    for (int r = 0; r < 8; ++r) {
        terms8s t = row_terms_sse2(r);
        out(px8(ya + 8 * r, twice(t.lo, false), twice(t.lo, true)), r, 0);
        out(px8(ya + 64 + 8 * r, twice(t.hi, false), twice(t.hi, true)), r, 8);
    }
}

template <class Out>
inline void conv4(Out out) {
    for (int cr_row = 0; cr_row < 8; ++cr_row) {
        terms8s t = row_terms_sse2(cr_row);
        terms4 a0 = twice(t.lo, false), a1 = twice(t.lo, true);
        terms4 b0 = twice(t.hi, false), b1 = twice(t.hi, true);
        for (int h = 0; h < 2; ++h) {
            int r = 2 * cr_row + h;                        // raster row of the MCU
            const s16* y = ya + 128 * (r >> 3) + 8 * (r & 7);   // its left block's row
            out(px8(y, a0, a1), r, 0);
            out(px8(y + 64, b0, b1), r, 8);
        }
    }
}

template <class Out>
inline void conv41(Out out) {
    for (int r = 0; r < 8; ++r) {
        terms8s t = row_terms_sse2(r);
        out(px8(ya + 8 * r, every<0>(t.lo), every<1>(t.lo)), r, 0);
        out(px8(ya + 64 + 8 * r, every<2>(t.lo), every<3>(t.lo)), r, 8);
        out(px8(ya + 128 + 8 * r, every<0>(t.hi), every<1>(t.hi)), r, 16);
        out(px8(ya + 192 + 8 * r, every<2>(t.hi), every<3>(t.hi)), r, 24);
    }
}
}  // namespace

void ctd1_sse2() { conv1(to_units<8>{}); }
// Over 64 samples eight lanes are as fast as sixteen, so AVX2 processors use this too.
void ctd1_grey_sse2() { conv1_grey(to_units<8>{}); }
void ctd2_sse2() { conv2(to_units<16>{}); }
void ctd4_sse2() { conv4(to_units<16>{}); }
void ctd41_sse2() { conv41(to_units<32>{}); }

void ctd1_vtd1w_sse2(u32 p, s16 xadd) { conv1(to_strip<8>{p, xadd}); }
void ctd1_grey_vtd1w_sse2(u32 p, s16 xadd) { conv1_grey(to_strip<8>{p, xadd}); }
void ctd2_vtd2w_sse2(u32 p, s16 xadd) { conv2(to_strip<16>{p, xadd}); }
void ctd4_vtd4w_sse2(u32 p, s16 xadd) { conv4(to_strip<16>{p, xadd}); }
void ctd41_vtd41w_sse2(u32 p, s16 xadd) { conv41(to_strip<32>{p, xadd}); }

void vtd1w_sse2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        pack8(8 * i, wbuf + p);
        p = u32(p + 8 + u32(s32(xadd)));
    }
}
void vtd2w_sse2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        pack8(16 * i, wbuf + p);
        pack8(16 * i + 8, wbuf + p + 8);
        p = u32(p + 16 + u32(s32(xadd)));
    }
}
void vtd4w_sse2(u32 p, s16 xadd) {
    for (int i = 0; i < 16; ++i) {
        pack8(16 * i, wbuf + p);
        pack8(16 * i + 8, wbuf + p + 8);
        p = u32(p + 16 + u32(s32(xadd)));
    }
}
void vtd41w_sse2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 32; k += 8) pack8(32 * i + k, wbuf + p + u32(k));
        p = u32(p + 32 + u32(s32(xadd)));
    }
}
