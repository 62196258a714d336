// block_sse2.cpp - the fast block decoder built for the baseline processor (SSE2 on x86-64).
#include "block.inc"

s16 dh_iq_sse2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable) {
    return any_block(comp_no, dc, ac, qtable);
}
