// length_sse2.hpp - the code-length compare of the fast block decoder for the baseline x86
// processor (SSE2: no byte shuffle, no population count), and the block clear. Included
// by block_sse2.cpp before block.inc, which builds on these names.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "../../types.hpp"
#include "first_codes_x86.hpp"
#include "last_x86.hpp"

namespace {
// Whether the canonical length comes as 16 less the count of first codes above the window
// (then the size is addressed through szc by that count): not without a population count.
inline constexpr bool length_by_count = false;

// The length of the code at the top of the window w: the smallest L of 1..15 whose first
// code lies above w, else 16.
template <bool canonical>
inline u32 code_length(const first_codes& f, u32 w) {
    return u32(__builtin_ctz(f.above(w) | 0x10000u));
}

// The same for the window at the top of acc when the code is shorter than 16 bits; false
// for a 16-bit code.
template <bool canonical>
inline bool short_code_length(const first_codes& f, std::uint64_t acc, u32* len) {
    u32 m = f.above(u32(acc >> 48));
    if (m == 0) return false;
    *len = u32(__builtin_ctz(m));
    return true;
}

// Sets the 64 entries of a block to 0 with eight vector stores, written out: a memset
// of the 128 bytes, or a loop of stores, becomes rep stosq here, which costs more than the
// rest of a short block.
inline void clear_block(s16* b) {
    const __m128i z = _mm_setzero_si128();
    __m128i* v = reinterpret_cast<__m128i*>(b);
    _mm_storeu_si128(v, z);
    _mm_storeu_si128(v + 1, z);
    _mm_storeu_si128(v + 2, z);
    _mm_storeu_si128(v + 3, z);
    _mm_storeu_si128(v + 4, z);
    _mm_storeu_si128(v + 5, z);
    _mm_storeu_si128(v + 6, z);
    _mm_storeu_si128(v + 7, z);
}
}  // namespace
