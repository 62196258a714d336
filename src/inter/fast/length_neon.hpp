// length_neon.hpp - the code-length compare of the fast block decoder for arm64 (NEON),
// the block clear and the last value's position. Included by block_neon.cpp before block.inc, which builds on these
// names.
#pragma once
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

#include "../../types.hpp"

namespace {
// The first codes of a table in two vectors; lane 0, never compared, holds 0, which no
// window lies below.
struct first_codes {
    uint16x8_t lo, hi;
    explicit first_codes(const u16* cod)
        : lo(vsetq_lane_u16(0, vld1q_u16(cod), 0)), hi(vld1q_u16(cod + 8)) {}
    // The fifteen unsigned comparisons at once: lane k is all ones when cod[k] > w; narrowed
    // to bytes and shifted into four bits a lane.
    std::uint64_t above(u32 w) const {
        uint16x8_t x = vdupq_n_u16(u16(w));
        uint8x16_t gt = vcombine_u8(vmovn_u16(vcgtq_u16(lo, x)), vmovn_u16(vcgtq_u16(hi, x)));
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(gt), 4)), 0);
    }
};

// The length is found from the first lane set; the size is addressed through szp.
inline constexpr bool length_by_count = false;

// The length of the code at the top of the window w: the smallest L of 1..15 whose first
// code lies above w, else 16.
template <bool canonical>
inline u32 code_length(const first_codes& f, u32 w) {
    std::uint64_t m = f.above(w);
    return m ? u32(__builtin_ctzll(m)) >> 2 : 16;
}

// The same for the window at the top of acc when the code is shorter than 16 bits; false
// for a 16-bit code.
template <bool canonical>
inline bool short_code_length(const first_codes& f, std::uint64_t acc, u32* len) {
    *len = code_length<canonical>(f, u32(acc >> 48));
    return *len < 16;
}

// Sets the 64 entries of a block to 0.
inline void clear_block(s16* b) { std::memset(b, 0, 64 * sizeof(s16)); }

// The zigzag position of a block's last AC value from its quantised values, 0 if it has
// none: no value of a code is 0, so it is the last position that holds one. Each lane
// holds its position plus one where the value is not 0, and the largest is taken.
inline s16 last_position(const s16* qz) {
    static const u16 one_to_eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint16x8_t base = vld1q_u16(one_to_eight);
    uint16x8_t best = vdupq_n_u16(0);
    for (int k = 0; k < 8; ++k) {
        int16x8_t v = vld1q_s16(qz + 8 * k);
        if (k == 0) v = vsetq_lane_s16(0, v, 0);   // the DC value is no AC value
        uint16x8_t at = vaddq_u16(base, vdupq_n_u16(u16(8 * k)));
        best = vmaxq_u16(best, vandq_u16(vtstq_s16(v, v), at));
    }
    u16 top = vmaxvq_u16(best);
    return top ? s16(top - 1) : s16(0);
}
}  // namespace
