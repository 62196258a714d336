// ct_neon.cpp - colour conversion and RGB565 packing with NEON, eight pixels at a time in
// 32-bit lanes as the plain routines (ct.cpp) compute them: the chroma terms of four
// samples per vector, widened products that cannot overflow, the levels narrowed with
// saturation (which keeps their order) and then clamped to 0..255. Each conversion goes
// either to the unit buffers or, fused with the packing, straight to the strip.
#include <arm_neon.h>

#include "../../state.hpp"
#include "../ct.hpp"

namespace {
// The chroma terms of four chroma samples, one 32-bit lane each.
struct terms4 { int32x4_t r, g, b; };
// The terms of one row of eight chroma samples: samples 0 to 3 in lo, 4 to 7 in hi.
struct terms8 { terms4 lo, hi; };

// Each product of a 16-bit sample and a constant fits 32 bits, and so does the sum of the
// two green products, so the widening multiplies give the plain terms exactly.
inline terms4 terms_of(int16x4_t b, int16x4_t r) {
    return {vshrq_n_s32(vmull_n_s16(r, s16(k_cr_r)), k_ct_shift),
            vshrq_n_s32(vmlal_n_s16(vmull_n_s16(b, s16(k_cb_g)), r, s16(k_cr_g)), k_ct_shift),
            vshrq_n_s32(vmull_n_s16(b, s16(k_cb_b)), k_ct_shift)};
}
inline terms8 row_terms(int row) {
    int16x8_t b = vld1q_s16(cb + 8 * row), r = vld1q_s16(cr + 8 * row);
    return {terms_of(vget_low_s16(b), vget_low_s16(r)),
            terms_of(vget_high_s16(b), vget_high_s16(r))};
}

// Each of four terms twice: lanes (0 0 1 1) of t, or (2 2 3 3) with hi.
inline terms4 twice(const terms4& t, bool hi) {
    if (hi) return {vzip2q_s32(t.r, t.r), vzip2q_s32(t.g, t.g), vzip2q_s32(t.b, t.b)};
    return {vzip1q_s32(t.r, t.r), vzip1q_s32(t.g, t.g), vzip1q_s32(t.b, t.b)};
}
// Term k of t in every lane.
template <int k>
inline terms4 every(const terms4& t) {
    return {vdupq_laneq_s32(t.r, k), vdupq_laneq_s32(t.g, k), vdupq_laneq_s32(t.b, k)};
}

// One channel of eight pixels: levels of the 32-bit sums, clamped to 0..255.
inline int16x8_t channel8(int32x4_t y0, int32x4_t t0, int32x4_t y1, int32x4_t t1) {
    int16x8_t v = vcombine_s16(vqmovn_s32(vshrq_n_s32(vaddq_s32(y0, t0), k_frac_bits)),
                               vqmovn_s32(vshrq_n_s32(vaddq_s32(y1, t1), k_frac_bits)));
    return vminq_s16(vmaxq_s16(v, vdupq_n_s16(0)), vdupq_n_s16(255));
}

// The levels of eight pixels, one vector per channel.
struct levels8 { int16x8_t r, g, b; };

// Eight pixels: the luminance samples at y under the terms a (first four) and b (last
// four).
inline levels8 px8(const s16* y, const terms4& a, const terms4& b) {
    int16x8_t v = vld1q_s16(y);
    int32x4_t y0 = vaddw_s16(vdupq_n_s32(k_y_level), vget_low_s16(v));
    int32x4_t y1 = vaddw_high_s16(vdupq_n_s32(k_y_level), v);
    return {channel8(y0, a.r, y1, b.r), channel8(y0, a.g, y1, b.g), channel8(y0, a.b, y1, b.b)};
}

// Greyscale, cb and cr all 0: every chroma term is 0, and (y + 8192) >> 6 is (y >> 6) + 128,
// which 16-bit lanes hold without overflow.
inline int16x8_t grey8(const s16* y) {
    int16x8_t v = vaddq_s16(vshrq_n_s16(vld1q_s16(y), k_frac_bits),
                            vdupq_n_s16(s16(k_y_level >> k_frac_bits)));
    return vminq_s16(vmaxq_s16(v, vdupq_n_s16(0)), vdupq_n_s16(255));
}

// Eight pixels as RGB565. The blue level is shifted arithmetically, as the plain routine
// shifts its int, so that levels outside 0..255 pack alike.
inline uint16x8_t rgb565(const levels8& c) {
    int16x8_t v = vorrq_s16(vshlq_n_s16(vandq_s16(c.r, vdupq_n_s16(0xf8)), 8),
                            vshlq_n_s16(vandq_s16(c.g, vdupq_n_s16(0xfc)), 3));
    return vreinterpretq_u16_s16(vorrq_s16(v, vshrq_n_s16(c.b, 3)));
}

// Where eight pixels go: to the unit buffers at raster position o, or packed to the strip.
struct to_units {
    void put(int o, const levels8& c) const {
        vst1q_s16(rbuf + o, c.r);
        vst1q_s16(gbuf + o, c.g);
        vst1q_s16(bbuf + o, c.b);
    }
};
// The strip: raster position o of an MCU w pixels wide lands at row o / w, each row of the
// MCU w + xadd elements after the one before, in 32 bits as the packing routines reach it.
struct to_strip {
    u32 p;
    int w;
    s16 xadd;
    void put(int o, const levels8& c) const {
        u32 row = u32(o / w), col = u32(o % w);
        vst1q_u16(wbuf + u32(p + row * u32(w + s32(xadd)) + col), rgb565(c));
    }
};

// Packs eight pixels of the unit buffers from unit index k to dst.
inline void pack8(int k, u16* dst) {
    vst1q_u16(dst, rgb565({vld1q_s16(rbuf + k), vld1q_s16(gbuf + k), vld1q_s16(bbuf + k)}));
}

// The conversions, each to either destination.
template <class Out>
inline void conv1(const Out& out) {
    for (int r = 0; r < 8; ++r) {
        terms8 t = row_terms(r);
        out.put(8 * r, px8(ya + 8 * r, t.lo, t.hi));
    }
}

template <class Out>
inline void conv1_grey(const Out& out) {
    for (int r = 0; r < 8; ++r) {
        int16x8_t v = grey8(ya + 8 * r);
        out.put(8 * r, {v, v, v});
    }
}

template <class Out>
inline void conv2(const Out& out) {
    for (int r = 0; r < 8; ++r) {
        terms8 t = row_terms(r);
        out.put(16 * r, px8(ya + 8 * r, twice(t.lo, false), twice(t.lo, true)));
        out.put(16 * r + 8, px8(ya + 64 + 8 * r, twice(t.hi, false), twice(t.hi, true)));
    }
}

template <class Out>
inline void conv4(const Out& out) {
    for (int cr_row = 0; cr_row < 8; ++cr_row) {
        terms8 t = row_terms(cr_row);
        terms4 a0 = twice(t.lo, false), a1 = twice(t.lo, true);
        terms4 b0 = twice(t.hi, false), b1 = twice(t.hi, true);
        for (int h = 0; h < 2; ++h) {
            int r = 2 * cr_row + h;                             // raster row of the MCU
            const s16* y = ya + 128 * (r >> 3) + 8 * (r & 7);   // its left block's row
            out.put(16 * r, px8(y, a0, a1));
            out.put(16 * r + 8, px8(y + 64, b0, b1));
        }
    }
}

template <class Out>
inline void conv41(const Out& out) {
    for (int r = 0; r < 8; ++r) {
        terms8 t = row_terms(r);
        out.put(32 * r, px8(ya + 8 * r, every<0>(t.lo), every<1>(t.lo)));
        out.put(32 * r + 8, px8(ya + 64 + 8 * r, every<2>(t.lo), every<3>(t.lo)));
        out.put(32 * r + 16, px8(ya + 128 + 8 * r, every<0>(t.hi), every<1>(t.hi)));
        out.put(32 * r + 24, px8(ya + 192 + 8 * r, every<2>(t.hi), every<3>(t.hi)));
    }
}
}  // namespace

void ctd1_neon() { conv1(to_units{}); }
void ctd1_grey_neon() { conv1_grey(to_units{}); }
void ctd2_neon() { conv2(to_units{}); }
void ctd4_neon() { conv4(to_units{}); }
void ctd41_neon() { conv41(to_units{}); }

// Conversion and packing in one pass: the levels go to the strip without the unit buffers.
void ctd1_vtd1w_neon(u32 p, s16 xadd) { conv1(to_strip{p, 8, xadd}); }
void ctd1_grey_vtd1w_neon(u32 p, s16 xadd) { conv1_grey(to_strip{p, 8, xadd}); }
void ctd2_vtd2w_neon(u32 p, s16 xadd) { conv2(to_strip{p, 16, xadd}); }
void ctd4_vtd4w_neon(u32 p, s16 xadd) { conv4(to_strip{p, 16, xadd}); }
void ctd41_vtd41w_neon(u32 p, s16 xadd) { conv41(to_strip{p, 32, xadd}); }

namespace {
// The packing of an MCU W pixels wide and H high, eight pixels at a time.
template <int W, int H>
inline void vtd_neon(u32 p, s16 xadd) {
    for (int i = 0; i < H; ++i) {
        for (int k = 0; k < W; k += 8) pack8(W * i + k, wbuf + p + u32(k));
        p = u32(p + W + u32(s32(xadd)));
    }
}
}  // namespace
void vtd1w_neon(u32 p, s16 xadd) { vtd_neon<8, 8>(p, xadd); }
void vtd2w_neon(u32 p, s16 xadd) { vtd_neon<16, 8>(p, xadd); }
void vtd4w_neon(u32 p, s16 xadd) { vtd_neon<16, 16>(p, xadd); }
void vtd41w_neon(u32 p, s16 xadd) { vtd_neon<32, 8>(p, xadd); }
