// ct.cpp - YCbCr to RGB in 14-bit fixed point (JFIF), chroma replicated over the pixels
// it covers, then RGB565 packing. Samples carry six fraction bits around zero. The chroma
// terms, the level-shifted luminance and the sums are 32-bit, then clamped, so samples
// outside the nominal range (sharp saturated edges) give the clamped colours.
#include "ct.hpp"

#include "../state.hpp"
#include "cpu.hpp"

namespace {
inline s16 clamp255(s32 v) { return s16(v < 0 ? 0 : v > 255 ? 255 : v); }

// The three chroma terms of chroma sample i, shared by the pixels it covers.
struct chroma { s32 r, g, b; };
inline chroma terms(int i) {
    return {(s32(cr[i]) * 22970) >> 14,
            (s32(cb[i]) * -5638 + s32(cr[i]) * -11700) >> 14,
            (s32(cb[i]) * 29032) >> 14};
}

// One pixel: luminance sample y (six fraction bits, around zero) to output position o.
inline void pixel(const chroma& c, s16 y, int o) {
    s32 cttmp1 = s32(y) + 8192;   // level shift of 128
    rbuf[o] = clamp255((cttmp1 + c.r) >> 6);
    gbuf[o] = clamp255((cttmp1 + c.g) >> 6);
    bbuf[o] = clamp255((cttmp1 + c.b) >> 6);
}

inline u16 pack(int k) {
    return u16(((rbuf[k] & 0xf8) << 8) | ((gbuf[k] & 0xfc) << 3) | (bbuf[k] >> 3));
}

// Writes h rows of w packed pixels from the unit buffers to the strip.
template <int W, int H>
inline void vtd(u32 p, s16 xadd) {
    u16* vacc = wbuf;
    int k = 0;
    for (int i = H; i != 0; --i) {
        for (int c = 0; c < W; ++c) vacc[p++] = pack(k++);
        p = u32(p + u32(s32(xadd)));
    }
}
}  // namespace

namespace {
void ctd1_scalar() {
    for (int i = 0; i < 64; ++i) pixel(terms(i), ya[i], i);
}

void ctd2_scalar() {
    for (int i = 0, p = 0; i < 64; ++i, p += 2) {
        chroma c = terms(i);
        pixel(c, ya[yscan2[p]], p);
        pixel(c, ya[yscan2[p + 1]], p + 1);
    }
}

void ctd4_scalar() {
    for (int i = 0, p = 0; i < 64; ++i, p += 4) {
        chroma c = terms(i);
        pixel(c, ya[yscan4[p]], rgbscan[p]);
        pixel(c, ya[yscan4[p + 1]], rgbscan[p + 1]);
        pixel(c, ya[yscan4[p + 2]], rgbscan[p + 2]);
        pixel(c, ya[yscan4[p + 3]], rgbscan[p + 3]);
    }
}

void ctd41_scalar() {
    for (int i = 0, p = 0; i < 64; ++i, p += 4) {
        chroma c = terms(i);
        pixel(c, ya[yscan41[p]], p);
        pixel(c, ya[yscan41[p + 1]], p + 1);
        pixel(c, ya[yscan41[p + 2]], p + 2);
        pixel(c, ya[yscan41[p + 3]], p + 3);
    }
}

void vtd1w_scalar(u32 p, s16 xadd) { vtd<8, 8>(p, xadd); }
void vtd2w_scalar(u32 p, s16 xadd) { vtd<16, 8>(p, xadd); }
void vtd4w_scalar(u32 p, s16 xadd) { vtd<16, 16>(p, xadd); }
void vtd41w_scalar(u32 p, s16 xadd) { vtd<32, 8>(p, xadd); }
}  // namespace

#ifdef MOXI_X86
namespace {
// The chroma terms of one row of eight chroma samples, one 32-bit lane per sample. Each
// product of a 16-bit sample and a constant fits 32 bits, so the pairwise multiply-add
// gives exactly the scalar sums.
struct terms8 { __m256i r, g, b; };
// The constant pair (kb, kr) in every lane: kb multiplies Cb, kr multiplies Cr.
MOXI_AVX2 inline __m256i pair(int kb, int kr) {
    return _mm256_set1_epi32(s32(u32(u16(kb)) | u32(kr) << 16));
}
MOXI_AVX2 inline terms8 row_terms(int row) {
    __m128i b16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 8 * row));
    __m128i r16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + 8 * row));
    __m256i x = _mm256_set_m128i(_mm_unpackhi_epi16(b16, r16), _mm_unpacklo_epi16(b16, r16));
    return {_mm256_srai_epi32(_mm256_madd_epi16(x, pair(0, 22970)), 14),
            _mm256_srai_epi32(_mm256_madd_epi16(x, pair(-5638, -11700)), 14),
            _mm256_srai_epi32(_mm256_madd_epi16(x, pair(29032, 0)), 14)};
}

// The terms of the chroma samples under eight pixels: lane j takes sample idx[j].
MOXI_AVX2 inline terms8 spread(const terms8& t, __m256i idx) {
    return {_mm256_permutevar8x32_epi32(t.r, idx), _mm256_permutevar8x32_epi32(t.g, idx),
            _mm256_permutevar8x32_epi32(t.b, idx)};
}

// One channel of eight pixels, 32-bit, before the clamp.
MOXI_AVX2 inline __m256i level(__m256i y, __m256i term) {
    return _mm256_srai_epi32(_mm256_add_epi32(y, term), 6);
}

// Sixteen levels of one channel, 32-bit sums of two groups of eight, clamped to 0..255.
MOXI_AVX2 inline void channel(__m256i y0, __m256i t0, __m256i y1, __m256i t1, s16* dst) {
    __m256i v = _mm256_packs_epi32(level(y0, t0), level(y1, t1));
    v = _mm256_permute4x64_epi64(v, 0xd8);
    v = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
}

// Sixteen pixels: eight luminance samples at ya0 under the terms a, eight at ya1 under b;
// levels to rbuf, gbuf, bbuf at raster position o. The saturating pack keeps the order of
// the values, so clamping after it gives the scalar clamp.
MOXI_AVX2 inline void px16(const s16* ya0, const terms8& a, const s16* ya1, const terms8& b,
                           int o) {
    const __m256i shift = _mm256_set1_epi32(8192);
    __m256i y0 = _mm256_add_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ya0))), shift);
    __m256i y1 = _mm256_add_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ya1))), shift);
    channel(y0, a.r, y1, b.r, rbuf + o);
    channel(y0, a.g, y1, b.g, gbuf + o);
    channel(y0, a.b, y1, b.b, bbuf + o);
}

MOXI_AVX2 inline __m256i lanes(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7) {
    return _mm256_setr_epi32(a0, a1, a2, a3, a4, a5, a6, a7);
}

// Packs sixteen pixels of the unit buffers from unit index k to dst.
MOXI_AVX2 inline void pack16(int k, u16* dst) {
    const __m256i mr = _mm256_set1_epi16(0xf8), mg = _mm256_set1_epi16(0xfc);
    __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rbuf + k));
    __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gbuf + k));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bbuf + k));
    __m256i v = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(r, mr), 8),
                                _mm256_slli_epi16(_mm256_and_si256(g, mg), 3));
    v = _mm256_or_si256(v, _mm256_srai_epi16(b, 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
}
// Packs eight pixels; SSE2 alone, for the AVX2 and SSE2 routines.
MOXI_SSE2 inline void pack8(int k, u16* dst) {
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

MOXI_AVX2 void ctd1_avx2() {
    const __m256i id = lanes(0, 1, 2, 3, 4, 5, 6, 7);
    for (int r = 0; r < 8; r += 2) {
        terms8 a = spread(row_terms(r), id), b = spread(row_terms(r + 1), id);
        px16(ya + 8 * r, a, ya + 8 * r + 8, b, 8 * r);
    }
}

MOXI_AVX2 void ctd2_avx2() {
    const __m256i left = lanes(0, 0, 1, 1, 2, 2, 3, 3), right = lanes(4, 4, 5, 5, 6, 6, 7, 7);
    for (int r = 0; r < 8; ++r) {
        terms8 t = row_terms(r);
        px16(ya + 8 * r, spread(t, left), ya + 64 + 8 * r, spread(t, right), 16 * r);
    }
}

MOXI_AVX2 void ctd4_avx2() {
    const __m256i left = lanes(0, 0, 1, 1, 2, 2, 3, 3), right = lanes(4, 4, 5, 5, 6, 6, 7, 7);
    for (int cr_row = 0; cr_row < 8; ++cr_row) {
        terms8 t = row_terms(cr_row);
        terms8 a = spread(t, left), b = spread(t, right);
        for (int h = 0; h < 2; ++h) {
            int r = 2 * cr_row + h;                        // raster row of the MCU
            const s16* y = ya + 128 * (r >> 3) + 8 * (r & 7);   // its left block's row
            px16(y, a, y + 64, b, 16 * r);
        }
    }
}

MOXI_AVX2 void ctd41_avx2() {
    const __m256i q0 = lanes(0, 0, 0, 0, 1, 1, 1, 1), q1 = lanes(2, 2, 2, 2, 3, 3, 3, 3);
    const __m256i q2 = lanes(4, 4, 4, 4, 5, 5, 5, 5), q3 = lanes(6, 6, 6, 6, 7, 7, 7, 7);
    for (int r = 0; r < 8; ++r) {
        terms8 t = row_terms(r);
        px16(ya + 8 * r, spread(t, q0), ya + 64 + 8 * r, spread(t, q1), 32 * r);
        px16(ya + 128 + 8 * r, spread(t, q2), ya + 192 + 8 * r, spread(t, q3), 32 * r + 16);
    }
}

MOXI_AVX2 void vtd1w_avx2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        pack8(8 * i, wbuf + p);
        p = u32(p + 8 + u32(s32(xadd)));
    }
}
MOXI_AVX2 void vtd2w_avx2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        pack16(16 * i, wbuf + p);
        p = u32(p + 16 + u32(s32(xadd)));
    }
}
MOXI_AVX2 void vtd4w_avx2(u32 p, s16 xadd) {
    for (int i = 0; i < 16; ++i) {
        pack16(16 * i, wbuf + p);
        p = u32(p + 16 + u32(s32(xadd)));
    }
}
MOXI_AVX2 void vtd41w_avx2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        pack16(32 * i, wbuf + p);
        pack16(32 * i + 16, wbuf + p + 16);
        p = u32(p + 32 + u32(s32(xadd)));
    }
}

namespace {
// The chroma terms of four chroma samples, one 32-bit lane each, computed as row_terms does.
struct terms4 { __m128i r, g, b; };
// Eight pixels' terms: lo for the first four pixels, hi for the last four.
struct terms8s { terms4 lo, hi; };
MOXI_SSE2 inline __m128i pair4(int kb, int kr) {
    return _mm_set1_epi32(s32(u32(u16(kb)) | u32(kr) << 16));
}
MOXI_SSE2 inline terms4 terms_of(__m128i x) {
    return {_mm_srai_epi32(_mm_madd_epi16(x, pair4(0, 22970)), 14),
            _mm_srai_epi32(_mm_madd_epi16(x, pair4(-5638, -11700)), 14),
            _mm_srai_epi32(_mm_madd_epi16(x, pair4(29032, 0)), 14)};
}
// The terms of chroma row `row`: samples 0 to 3 in lo, 4 to 7 in hi.
MOXI_SSE2 inline terms8s row_terms_sse2(int row) {
    __m128i b16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 8 * row));
    __m128i r16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + 8 * row));
    return {terms_of(_mm_unpacklo_epi16(b16, r16)), terms_of(_mm_unpackhi_epi16(b16, r16))};
}

// Each of four terms twice: lanes (0 0 1 1) of t, or (2 2 3 3) with hi.
MOXI_SSE2 inline terms4 twice(const terms4& t, bool hi) {
    if (hi)
        return {_mm_unpackhi_epi32(t.r, t.r), _mm_unpackhi_epi32(t.g, t.g),
                _mm_unpackhi_epi32(t.b, t.b)};
    return {_mm_unpacklo_epi32(t.r, t.r), _mm_unpacklo_epi32(t.g, t.g),
            _mm_unpacklo_epi32(t.b, t.b)};
}
// Term k of t in every lane.
template <int k>
MOXI_SSE2 inline terms4 every(const terms4& t) {
    constexpr int s = k * 0x55;
    return {_mm_shuffle_epi32(t.r, s), _mm_shuffle_epi32(t.g, s), _mm_shuffle_epi32(t.b, s)};
}

// One channel of eight pixels: 32-bit levels, packed with saturation, clamped to 0..255.
// The saturating pack keeps the order of the values, so clamping after it gives the
// scalar clamp.
MOXI_SSE2 inline void channel8(__m128i y0, __m128i t0, __m128i y1, __m128i t1, s16* dst) {
    __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(y0, t0), 6),
                                _mm_srai_epi32(_mm_add_epi32(y1, t1), 6));
    v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
}

// Eight pixels: the luminance samples at y under the terms a (first four) and b (last
// four); levels to rbuf, gbuf, bbuf at raster position o.
MOXI_SSE2 inline void px8(const s16* y, const terms4& a, const terms4& b, int o) {
    const __m128i shift = _mm_set1_epi32(8192);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    __m128i y0 = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), shift);
    __m128i y1 = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), shift);
    channel8(y0, a.r, y1, b.r, rbuf + o);
    channel8(y0, a.g, y1, b.g, gbuf + o);
    channel8(y0, a.b, y1, b.b, bbuf + o);
}
}  // namespace

MOXI_SSE2 void ctd1_sse2() {
    for (int r = 0; r < 8; ++r) {
        terms8s t = row_terms_sse2(r);
        px8(ya + 8 * r, t.lo, t.hi, 8 * r);
    }
}

// ctd1 for greyscale, where cb and cr are 0: every chroma term is 0, and
// (y + 8192) >> 6 is (y >> 6) + 128, which 16-bit lanes hold without overflow.
// Over 64 samples eight lanes are as fast as sixteen, so AVX2 processors use this too.
MOXI_SSE2 void ctd1_grey_sse2() {
    const __m128i k128 = _mm_set1_epi16(128), lo = _mm_setzero_si128();
    const __m128i hi = _mm_set1_epi16(255);
    for (int k = 0; k < 64; k += 8) {
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ya + k));
        __m128i v = _mm_add_epi16(_mm_srai_epi16(y, 6), k128);
        v = _mm_min_epi16(_mm_max_epi16(v, lo), hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rbuf + k), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gbuf + k), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bbuf + k), v);
    }
}

MOXI_SSE2 void ctd2_sse2() {
    for (int r = 0; r < 8; ++r) {
        terms8s t = row_terms_sse2(r);
        px8(ya + 8 * r, twice(t.lo, false), twice(t.lo, true), 16 * r);
        px8(ya + 64 + 8 * r, twice(t.hi, false), twice(t.hi, true), 16 * r + 8);
    }
}

MOXI_SSE2 void ctd4_sse2() {
    for (int cr_row = 0; cr_row < 8; ++cr_row) {
        terms8s t = row_terms_sse2(cr_row);
        terms4 a0 = twice(t.lo, false), a1 = twice(t.lo, true);
        terms4 b0 = twice(t.hi, false), b1 = twice(t.hi, true);
        for (int h = 0; h < 2; ++h) {
            int r = 2 * cr_row + h;                        // raster row of the MCU
            const s16* y = ya + 128 * (r >> 3) + 8 * (r & 7);   // its left block's row
            px8(y, a0, a1, 16 * r);
            px8(y + 64, b0, b1, 16 * r + 8);
        }
    }
}

MOXI_SSE2 void ctd41_sse2() {
    for (int r = 0; r < 8; ++r) {
        terms8s t = row_terms_sse2(r);
        px8(ya + 8 * r, every<0>(t.lo), every<1>(t.lo), 32 * r);
        px8(ya + 64 + 8 * r, every<2>(t.lo), every<3>(t.lo), 32 * r + 8);
        px8(ya + 128 + 8 * r, every<0>(t.hi), every<1>(t.hi), 32 * r + 16);
        px8(ya + 192 + 8 * r, every<2>(t.hi), every<3>(t.hi), 32 * r + 24);
    }
}

MOXI_SSE2 void vtd1w_sse2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        pack8(8 * i, wbuf + p);
        p = u32(p + 8 + u32(s32(xadd)));
    }
}
MOXI_SSE2 void vtd2w_sse2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        pack8(16 * i, wbuf + p);
        pack8(16 * i + 8, wbuf + p + 8);
        p = u32(p + 16 + u32(s32(xadd)));
    }
}
MOXI_SSE2 void vtd4w_sse2(u32 p, s16 xadd) {
    for (int i = 0; i < 16; ++i) {
        pack8(16 * i, wbuf + p);
        pack8(16 * i + 8, wbuf + p + 8);
        p = u32(p + 16 + u32(s32(xadd)));
    }
}
MOXI_SSE2 void vtd41w_sse2(u32 p, s16 xadd) {
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 32; k += 8) pack8(32 * i + k, wbuf + p + u32(k));
        p = u32(p + 32 + u32(s32(xadd)));
    }
}

namespace {
const simd level_ = cpu_simd();
const bool use_avx2 = level_ == simd::avx2, use_sse2 = level_ == simd::sse2;
}
void ctd1() { use_avx2 ? ctd1_avx2() : use_sse2 ? ctd1_sse2() : ctd1_scalar(); }
void ctd1_grey() { level_ != simd::plain ? ctd1_grey_sse2() : ctd1_scalar(); }
void ctd2() { use_avx2 ? ctd2_avx2() : use_sse2 ? ctd2_sse2() : ctd2_scalar(); }
void ctd4() { use_avx2 ? ctd4_avx2() : use_sse2 ? ctd4_sse2() : ctd4_scalar(); }
void ctd41() { use_avx2 ? ctd41_avx2() : use_sse2 ? ctd41_sse2() : ctd41_scalar(); }
void vtd1w(u32 p, s16 xadd) {
    use_avx2 ? vtd1w_avx2(p, xadd) : use_sse2 ? vtd1w_sse2(p, xadd) : vtd1w_scalar(p, xadd);
}
void vtd2w(u32 p, s16 xadd) {
    use_avx2 ? vtd2w_avx2(p, xadd) : use_sse2 ? vtd2w_sse2(p, xadd) : vtd2w_scalar(p, xadd);
}
void vtd4w(u32 p, s16 xadd) {
    use_avx2 ? vtd4w_avx2(p, xadd) : use_sse2 ? vtd4w_sse2(p, xadd) : vtd4w_scalar(p, xadd);
}
void vtd41w(u32 p, s16 xadd) {
    use_avx2 ? vtd41w_avx2(p, xadd) : use_sse2 ? vtd41w_sse2(p, xadd) : vtd41w_scalar(p, xadd);
}
#else
void ctd1() { ctd1_scalar(); }
void ctd1_grey() { ctd1_scalar(); }
void ctd2() { ctd2_scalar(); }
void ctd4() { ctd4_scalar(); }
void ctd41() { ctd41_scalar(); }
void vtd1w(u32 p, s16 xadd) { vtd1w_scalar(p, xadd); }
void vtd2w(u32 p, s16 xadd) { vtd2w_scalar(p, xadd); }
void vtd4w(u32 p, s16 xadd) { vtd4w_scalar(p, xadd); }
void vtd41w(u32 p, s16 xadd) { vtd41w_scalar(p, xadd); }
#endif
