// block_sse2.cpp - the fast block decoder built for the baseline x86 processor (SSE2). The
// SSE2 family of the kernel table uses it.
#include "length_sse2.hpp"
#include "block.inc"
#include "pair.inc"

s16 dh_iq_sse2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable) {
    return any_block(comp_no, dc, ac, qtable);
}

bool restart_pair_sse2(const pair_plan& p) { return restart_pair(p); }
