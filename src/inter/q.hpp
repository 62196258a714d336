// q.hpp - dequantisation: one block's coefficients times the quantisation table.
#pragma once
#include "../types.hpp"

// Multiplies qed by qtable, both in zigzag order, into ded in natural order. Only the
// positions up to lastp are written, and those beyond it up to plastp are cleared: the
// rest of ded is already 0 from earlier blocks. Each product keeps its low 16 bits.
void iq(const s16* qtable);
