// q.hpp - dequantisation of one block from zigzag into natural order.
#pragma once
#include "../types.hpp"

// Multiplies qed by qtable (zigzag order) into ded (natural order), touching only the
// positions the current or the previous block can have made non-zero.
void iq(const s16* qtable);
