// ct.cpp - YCbCr to RGB in 14-bit fixed point (JFIF), chroma replicated over the pixels
// it covers, then RGB565 packing. Samples carry six fraction bits around zero. The chroma
// terms, the level-shifted luminance and the sums are 32-bit, then clamped, so samples
// outside the nominal range (sharp saturated edges) give the clamped colours.
#include "ct.hpp"

#include "../state.hpp"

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

void ctd1() {
    for (int i = 0; i < 64; ++i) pixel(terms(i), ya[i], i);
}

void ctd2() {
    for (int i = 0, p = 0; i < 64; ++i, p += 2) {
        chroma c = terms(i);
        pixel(c, ya[yscan2[p]], p);
        pixel(c, ya[yscan2[p + 1]], p + 1);
    }
}

void ctd4() {
    for (int i = 0, p = 0; i < 64; ++i, p += 4) {
        chroma c = terms(i);
        pixel(c, ya[yscan4[p]], rgbscan[p]);
        pixel(c, ya[yscan4[p + 1]], rgbscan[p + 1]);
        pixel(c, ya[yscan4[p + 2]], rgbscan[p + 2]);
        pixel(c, ya[yscan4[p + 3]], rgbscan[p + 3]);
    }
}

void ctd41() {
    for (int i = 0, p = 0; i < 64; ++i, p += 4) {
        chroma c = terms(i);
        pixel(c, ya[yscan41[p]], p);
        pixel(c, ya[yscan41[p + 1]], p + 1);
        pixel(c, ya[yscan41[p + 2]], p + 2);
        pixel(c, ya[yscan41[p + 3]], p + 3);
    }
}

void vtd1w(u32 p, s16 xadd) { vtd<8, 8>(p, xadd); }
void vtd2w(u32 p, s16 xadd) { vtd<16, 8>(p, xadd); }
void vtd4w(u32 p, s16 xadd) { vtd<16, 16>(p, xadd); }
void vtd41w(u32 p, s16 xadd) { vtd<32, 8>(p, xadd); }
