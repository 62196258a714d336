// block_avx2.cpp - the fast block decoder built for processors with AVX2 and BMI2: the
// window broadcast in one instruction, shifts without the count register, the canonical
// code length by a population count. The AVX2 family of the kernel table uses it.
#include "length_avx2.hpp"
#include "block.inc"
#include "pair.inc"
#include "../dct.hpp"

s16 dh_iq_avx2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable) {
    return any_block(comp_no, dc, ac, qtable);
}

s16 dh_iq_into_avx2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable,
                    s16* dq) {
    return any_block(comp_no, dc, ac, qtable, dq);
}

s16 mcu_avx2(const mcu_plan& p) { return fast_mcu<idct_avx2_of, idct_rows_avx2_of>(p); }

bool restart_pair_avx2(const pair_plan& p) { return restart_pair(p); }
