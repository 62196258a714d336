// types.hpp - the integer types MOXI names by their width, the block size, and wrapping
// arithmetic. The decoder keeps most of its values in 16 bits and some in 32, and what
// they hold after an overflow shows on the screen, so every width is spelt out.
#pragma once
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using s16 = std::int16_t;
using s32 = std::int32_t;

// Coefficient and sample blocks are 8 x 8.
inline constexpr int blk_w = 8;
inline constexpr int blk_n = blk_w * blk_w;

// 32-bit sums and products that damaged data can push beyond the range: computed unsigned,
// where the result wraps modulo 2^32, and read back as signed, which is what a two's
// complement machine gives (a signed overflow itself would be undefined in C++).
inline constexpr s32 add32(s32 a, s32 b) { return s32(u32(a) + u32(b)); }
inline constexpr s32 sub32(s32 a, s32 b) { return s32(u32(a) - u32(b)); }
inline constexpr s32 mul32(s32 a, s32 b) { return s32(u32(a) * u32(b)); }
