// length_avx2.hpp - the code-length compare of the fast block decoder for processors with
// AVX2 (and so SSSE3 and the population count), the block clear and (last_x86.hpp) the last value's position. Included by
// block_avx2.cpp before block.inc, which builds on these names.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "../../types.hpp"
#include "first_codes_x86.hpp"
#include "last_x86.hpp"

namespace {
// The canonical form's first codes never decrease, so the mask is bits L to 15 and its
// count, 16 - L, comes a cycle sooner than its trailing zeros; the size is then addressed
// through szc by that count as it is.
inline constexpr bool length_by_count = true;

// The length of the code at the top of the window w: the smallest L of 1..15 whose first
// code lies above w, else 16.
template <bool canonical>
inline u32 code_length(const first_codes& f, u32 w) {
    if (canonical) return 16 - u32(__builtin_popcount(f.above(w)));
    return u32(__builtin_ctz(f.above(w) | 0x10000u));
}

// The same for the window at the top of acc when the code is shorter than 16 bits; false
// for a 16-bit code. The window, the top 16 bits of acc, goes into every lane by a byte
// shuffle.
template <bool canonical>
inline bool short_code_length(const first_codes& f, std::uint64_t acc, u32* len) {
    __m128i x = _mm_xor_si128(_mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(acc)),
                                               _mm_set1_epi16(0x0706)),
                              _mm_set1_epi16(-32768));
    u32 m = f.above_x(x);
    if (m == 0) return false;
    *len = canonical ? 16 - u32(__builtin_popcount(m)) : u32(__builtin_ctz(m));
    return true;
}

// Sets the 64 entries of a block to 0 with four vector stores, written out: a memset
// of the 128 bytes, or a loop of stores, becomes rep stosq here, which costs more than the
// rest of a short block.
inline void clear_block(s16* b) {
    const __m256i z = _mm256_setzero_si256();
    __m256i* v = reinterpret_cast<__m256i*>(b);
    _mm256_storeu_si256(v, z);
    _mm256_storeu_si256(v + 1, z);
    _mm256_storeu_si256(v + 2, z);
    _mm256_storeu_si256(v + 3, z);
}
}  // namespace
