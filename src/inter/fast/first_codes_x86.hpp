// first_codes_x86.hpp - the first codes of a Huffman table in two SSE2 vectors and the
// fifteen compares against a window at once, shared by the SSE2 and AVX2 code-length
// headers (length_sse2.hpp, length_avx2.hpp), each built for its own instruction set.
#pragma once
#include <immintrin.h>

#include "../../types.hpp"

namespace {
// The first codes of a table in two vectors, biased by 0x8000 so that the signed 16-bit
// compare orders them as unsigned; lane 0, never compared, holds the least value.
struct first_codes {
    __m128i lo, hi;
    explicit first_codes(const u16* cod)
        : lo(_mm_insert_epi16(biased(cod), -32768, 0)), hi(biased(cod + 8)) {}
    static __m128i biased(const u16* c) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)),
                             _mm_set1_epi16(-32768));
    }
    // The fifteen comparisons at once against the biased window x in every lane: bit k of
    // the mask is cod[k] > w (k = 1..15).
    u32 above_x(__m128i x) const {
        __m128i gt = _mm_packs_epi16(_mm_cmpgt_epi16(lo, x), _mm_cmpgt_epi16(hi, x));
        return u32(_mm_movemask_epi8(gt));
    }
    u32 above(u32 w) const { return above_x(_mm_set1_epi16(s16(u16(w ^ 0x8000)))); }
};
}  // namespace
