// q.cpp - dequantisation. The block decoder records how far each block reached (lastp)
// and how far the one before it did (plastp); between blocks every entry of ded past
// lastp is 0, so a block clears only what its predecessor wrote beyond its own reach.
#include "q.hpp"

#include "../state.hpp"

void iq(const s16* qtable) {
    for (s16 i = plastp; i > lastp; --i) ded[zigzag[i]] = 0;
    // The low 16 bits of each product, read as signed; valid data never needs more.
    for (s16 i = lastp; i >= 0; --i) ded[zigzag[i]] = s16(u16(s32(qed[i]) * s32(qtable[i])));
}
