// ct.cpp - the plain colour conversion and packing, one pixel at a time: the reference for
// the vector routines. Chroma is replicated over the pixels it covers. The chroma terms,
// the level-shifted luminance and the sums are 32-bit, then clamped, so samples outside
// the nominal range (sharp saturated edges) give the clamped colours.
#include "ct.hpp"

#include "../state.hpp"

namespace {
s16 clamp255(s32 v) { return s16(v < 0 ? 0 : v > 255 ? 255 : v); }

struct levels {
    s16 r, g, b;
};

// The RGB levels of luminance sample y with chroma samples u (Cb) and v (Cr).
levels convert_one(s16 y, s16 u, s16 v) {
    s32 r = (s32(v) * k_cr_r) >> k_ct_shift;
    s32 g = (s32(u) * k_cb_g + s32(v) * k_cr_g) >> k_ct_shift;
    s32 b = (s32(u) * k_cb_b) >> k_ct_shift;
    s32 l = s32(y) + k_y_level;
    return {clamp255((l + r) >> k_frac_bits), clamp255((l + g) >> k_frac_bits),
            clamp255((l + b) >> k_frac_bits)};
}

u16 pack565(s16 r, s16 g, s16 b) { return u16(((r & 0xf8) << 8) | ((g & 0xfc) << 3) | (b >> 3)); }

// Pixel o of the unit buffers from luminance sample y and chroma sample i.
void pixel(int o, s16 y, int i) {
    levels c = convert_one(y, cb[i], cr[i]);
    rbuf[o] = c.r;
    gbuf[o] = c.g;
    bbuf[o] = c.b;
}

// The N pixels of an MCU whose chroma samples each cover K of them: pixel p takes chroma
// sample p / K and luminance sample ys[p], and goes to unit position out[p] (p itself
// where a table is null).
template <int N, int K>
void convert(const s16* ys, const s16* out) {
    for (int p = 0; p < N; ++p) pixel(out ? out[p] : p, ya[ys ? ys[p] : p], p / K);
}

u16 pack565(int k) { return pack565(rbuf[k], gbuf[k], bbuf[k]); }

// Writes H rows of W packed pixels from the unit buffers to the strip.
template <int W, int H>
void pack(u32 p, s16 xadd) {
    int k = 0;
    for (int row = 0; row < H; ++row) {
        for (int c = 0; c < W; ++c) wbuf[p++] = pack565(k++);
        p = u32(p + u32(s32(xadd)));
    }
}
}  // namespace

void ctd1() { convert<64, 1>(nullptr, nullptr); }
void ctd2() { convert<128, 2>(yscan2.data(), nullptr); }
void ctd4() { convert<256, 4>(yscan4.data(), rgbscan.data()); }
void ctd41() { convert<256, 4>(yscan41.data(), nullptr); }

void vtd1w(u32 p, s16 xadd) { pack<8, 8>(p, xadd); }
void vtd2w(u32 p, s16 xadd) { pack<16, 8>(p, xadd); }
void vtd4w(u32 p, s16 xadd) { pack<16, 16>(p, xadd); }
void vtd41w(u32 p, s16 xadd) { pack<32, 8>(p, xadd); }

u16 ct_pixel565(s16 y, s16 u, s16 v) {
    levels c = convert_one(y, u, v);
    return pack565(c.r, c.g, c.b);
}
