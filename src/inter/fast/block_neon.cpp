// block_neon.cpp - the fast block decoder built for arm64, the code length found by NEON
// compares. The NEON family of the kernel table uses it.
#include "length_neon.hpp"
#include "block.inc"
#include "pair.inc"

s16 dh_iq_neon(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable) {
    return any_block(comp_no, dc, ac, qtable);
}

bool restart_pair_neon(const pair_plan& p) { return restart_pair(p); }
