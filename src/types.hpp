// types.hpp - fixed-width integer names used throughout MOXI.
// Widths are part of the behaviour: every scalar of the decoder is 16-bit unless stated.
#pragma once
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using s16 = std::int16_t;
using s32 = std::int32_t;

// Two's-complement arithmetic that junk data may drive out of range: done in unsigned
// arithmetic so that it wraps instead of overflowing (signed overflow is undefined in C++).
inline constexpr s32 add32(s32 a, s32 b) { return s32(u32(a) + u32(b)); }
inline constexpr s32 sub32(s32 a, s32 b) { return s32(u32(a) - u32(b)); }
inline constexpr s32 mul32(s32 a, s32 b) { return s32(u32(a) * u32(b)); }
