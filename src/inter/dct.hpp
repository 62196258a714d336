// dct.hpp - the fixed-point 8 x 8 inverse DCT.
#pragma once
#include "../types.hpp"

// Transforms ded into ced: 64 times the sample values before the level shift, unclamped.
void idct(s16* ced);

#if defined(__x86_64__) || defined(__i386__)
// The same transform with SSE2 and with AVX2; each only for a processor that has it. For
// tests.
void idct_sse2(s16* ced);
void idct_avx2(s16* ced);
#endif
