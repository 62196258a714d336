// block_avx2.cpp - the block decoder with dequantisation (dh_iq) built for processors with
// AVX2 and BMI2: the window broadcast and the code-length compare in one instruction
// each, shifts without the count register. Chosen at run time by dh_iq.
#include "huffman.hpp"

#include "block.inc"

#ifdef MOXI_X86
s16 dh_iq_avx2(s16 comp_no, const u16* d_dc_c, const u16* d_dc_i, const u16* d_dc_s,
               const u16* d_ac_c, const u16* d_ac_i, const u16* d_ac_n, const u16* d_ac_s,
               u16 dc_m, u16 ac_m, const s16* qtable) {
    return block<true>(comp_no, d_dc_c, d_dc_i, d_dc_s, d_ac_c, d_ac_i, d_ac_n, d_ac_s, dc_m,
                       ac_m, qtable);
}
#endif
