// rgb565.hpp - an RGB565 pixel widened to 8 bits a channel by bit replication: the top bits
// of each channel repeated in its low bits, so that 0 stays 0, the maximum becomes 255,
// and narrowing the result again gives back the same pixel.
#pragma once
#include "../types.hpp"

inline constexpr u8 rgb565_r8(u16 p) { return u8((p >> 11) << 3 | (p >> 11) >> 2); }
inline constexpr u8 rgb565_g8(u16 p) { return u8(((p >> 5) & 63) << 2 | ((p >> 5) & 63) >> 4); }
inline constexpr u8 rgb565_b8(u16 p) { return u8((p & 31) << 3 | (p & 31) >> 2); }

// The three 8-bit channels of p, red first, at d[0..2].
inline void rgb565_rgb8(u16 p, u8* d) {
    d[0] = rgb565_r8(p);
    d[1] = rgb565_g8(p);
    d[2] = rgb565_b8(p);
}
