// block_avx2.cpp - the block decoder with dequantisation (dh_iq) built for processors with
// AVX2 and BMI2: the window broadcast and the code-length compare in one instruction
// each, shifts without the count register. The AVX2 family of the kernel table uses it.
#include "huffman.hpp"

#include "block.inc"

#ifdef MOXI_X86
s16 dh_iq_avx2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable) {
    return any_block<true>(comp_no, dc, ac, qtable);
}
#endif
