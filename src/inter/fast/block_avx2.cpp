// block_avx2.cpp - the fast block decoder built for processors with AVX2 and BMI2: the
// window broadcast in one instruction, shifts without the count register. The AVX2 family
// of the kernel table uses it.
#include "block.inc"
#include "../cpu.hpp"

#ifdef MOXI_X86
s16 dh_iq_avx2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable) {
    return any_block(comp_no, dc, ac, qtable);
}
#endif
