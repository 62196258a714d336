// q.cpp - dequantisation. Between blocks every entry of ded above the latest lastp is 0,
// so a block clears only what the block before it wrote beyond its own reach.
#include "q.hpp"

#include "../state.hpp"

void iq(const s16* qtable) {
    for (s16 i = plastp; i > lastp; --i) ded[zigzag[i]] = 0;
    // A 16-bit product: its low 16 bits, read as signed (valid data stays in range).
    for (s16 i = lastp; i >= 1; --i)
        ded[zigzag[i]] = s16(u16(s32(qed[i]) * s32(qtable[i])));
    ded[0] = s16(u16(s32(qed[0]) * s32(qtable[0])));
}
