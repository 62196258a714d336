// ct.hpp - colour conversion of one MCU into rbuf/gbuf/bbuf, and packing it as RGB565
// into the strip in wbuf. One routine of each family per luminance sampling. The routines
// without a suffix are the plain reference; the kernel table (cpu.hpp) picks the family
// that runs.
#pragma once
#include "../types.hpp"

// YCbCr to RGB in 14-bit fixed point (JFIF's coefficients times 16384): red = Cr * k_cr_r,
// green = Cb * k_cb_g + Cr * k_cr_g, blue = Cb * k_cb_b, each shifted down by k_ct_shift.
inline constexpr s32 k_cr_r = 22970;    // 1.402
inline constexpr s32 k_cb_g = -5638;    // -0.34414
inline constexpr s32 k_cr_g = -11700;   // -0.71414
inline constexpr s32 k_cb_b = 29032;    // 1.772
inline constexpr int k_ct_shift = 14;
// Samples carry six fraction bits around zero: level k_y_level (128) is added to the
// luminance, and the sum is shifted down by k_frac_bits before the clamp to 0..255.
inline constexpr s32 k_y_level = 8192;
inline constexpr int k_frac_bits = 6;

void ctd1();    // 1x1 and greyscale: 8 x 8
void ctd2();    // 2x1: 16 x 8
void ctd4();    // 2x2: 16 x 16
void ctd41();   // 4x1: 32 x 8

// One pixel as conversion and packing make it: luminance sample y with chroma samples u
// (Cb) and v (Cr), as RGB565. For the reduced displays, which keep few of the pixels.
u16 ct_pixel565(s16 y, s16 u, s16 v);

// p: wbuf element of the MCU's top-left pixel; xadd: added after each MCU row.
void vtd1w(u32 p, s16 xadd);
void vtd2w(u32 p, s16 xadd);
void vtd4w(u32 p, s16 xadd);
void vtd41w(u32 p, s16 xadd);

#if defined(__x86_64__) || defined(__i386__)
// The same routines with SSE2 and with AVX2; each only for a processor that has it.
// ctd1_grey_sse2 is ctd1 for cb and cr all 0, as in a greyscale picture.
void ctd1_sse2();
void ctd1_grey_sse2();
void ctd2_sse2();
void ctd4_sse2();
void ctd41_sse2();
void vtd1w_sse2(u32 p, s16 xadd);
void vtd2w_sse2(u32 p, s16 xadd);
void vtd4w_sse2(u32 p, s16 xadd);
void vtd41w_sse2(u32 p, s16 xadd);
// Conversion and packing in one pass, leaving the strip as ctd then vtd would (the unit
// buffers rbuf, gbuf, bbuf are not written).
void ctd1_vtd1w_sse2(u32 p, s16 xadd);
void ctd1_grey_vtd1w_sse2(u32 p, s16 xadd);
void ctd2_vtd2w_sse2(u32 p, s16 xadd);
void ctd4_vtd4w_sse2(u32 p, s16 xadd);
void ctd41_vtd41w_sse2(u32 p, s16 xadd);
void ctd1_avx2();
void ctd2_avx2();
void ctd4_avx2();
void ctd41_avx2();
void vtd2w_avx2(u32 p, s16 xadd);
void vtd4w_avx2(u32 p, s16 xadd);
void vtd41w_avx2(u32 p, s16 xadd);
void ctd1_vtd1w_avx2(u32 p, s16 xadd);
void ctd1_grey_vtd1w_avx2(u32 p, s16 xadd);
void ctd2_vtd2w_avx2(u32 p, s16 xadd);
void ctd4_vtd4w_avx2(u32 p, s16 xadd);
void ctd41_vtd41w_avx2(u32 p, s16 xadd);
#endif

#ifdef __aarch64__
// The same routines with NEON; ctd1_grey_neon is ctd1 for cb and cr all 0.
void ctd1_neon();
void ctd1_grey_neon();
void ctd2_neon();
void ctd4_neon();
void ctd41_neon();
void vtd1w_neon(u32 p, s16 xadd);
void vtd2w_neon(u32 p, s16 xadd);
void vtd4w_neon(u32 p, s16 xadd);
void vtd41w_neon(u32 p, s16 xadd);
void ctd1_vtd1w_neon(u32 p, s16 xadd);
void ctd1_grey_vtd1w_neon(u32 p, s16 xadd);
void ctd2_vtd2w_neon(u32 p, s16 xadd);
void ctd4_vtd4w_neon(u32 p, s16 xadd);
void ctd41_vtd41w_neon(u32 p, s16 xadd);
#endif
