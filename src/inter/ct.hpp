// ct.hpp - colour conversion of one MCU into rbuf/gbuf/bbuf, and packing it as RGB565
// into the strip in wbuf. One routine of each family per luminance sampling.
#pragma once
#include "../types.hpp"

void ctd1();    // 1x1 and greyscale: 8 x 8
void ctd1_grey();   // ctd1 when cb and cr are all 0, as in a greyscale picture
void ctd2();    // 2x1: 16 x 8
void ctd4();    // 2x2: 16 x 16
void ctd41();   // 4x1: 32 x 8

// p: wbuf element of the MCU's top-left pixel; xadd: added after each MCU row.
void vtd1w(u32 p, s16 xadd);
void vtd2w(u32 p, s16 xadd);
void vtd4w(u32 p, s16 xadd);
void vtd41w(u32 p, s16 xadd);

#if defined(__x86_64__) || defined(__i386__)
// The same routines with SSE2 and with AVX2; each only for a processor that has it. For
// tests.
void ctd1_sse2();
void ctd1_grey_sse2();
void ctd2_sse2();
void ctd4_sse2();
void ctd41_sse2();
void vtd1w_sse2(u32 p, s16 xadd);
void vtd2w_sse2(u32 p, s16 xadd);
void vtd4w_sse2(u32 p, s16 xadd);
void vtd41w_sse2(u32 p, s16 xadd);
void ctd1_avx2();
void ctd2_avx2();
void ctd4_avx2();
void ctd41_avx2();
void vtd1w_avx2(u32 p, s16 xadd);
void vtd2w_avx2(u32 p, s16 xadd);
void vtd4w_avx2(u32 p, s16 xadd);
void vtd41w_avx2(u32 p, s16 xadd);
#endif
