// dct.hpp - the fixed-point 8 x 8 inverse DCT.
#pragma once
#include "../types.hpp"

// Transforms ded into ced: 64 times the sample values before the level shift, unclamped.
void idct(s16* ced);
