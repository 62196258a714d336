// last_x86.hpp - the position of a block's last value by SSE2 compares, for the pair
// decoder (pair.inc) of both x86 families. Included by length_sse2.hpp and length_avx2.hpp.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "../../types.hpp"

namespace {
// The zigzag position of a block's last AC value from its quantised values, 0 if it has
// none: no value of a code is 0, so it is the last position that holds one.
inline s16 last_position(const s16* qz) {
    std::uint64_t zero = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i* v = reinterpret_cast<const __m128i*>(qz + 16 * k);
        __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(v), _mm_setzero_si128()),
                                    _mm_cmpeq_epi16(_mm_loadu_si128(v + 1), _mm_setzero_si128()));
        zero |= std::uint64_t(u32(_mm_movemask_epi8(z))) << (16 * k);
    }
    std::uint64_t held = ~zero & ~std::uint64_t(1);
    return held ? s16(63 - __builtin_clzll(held)) : s16(0);
}
}  // namespace
