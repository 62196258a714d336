// huffman.hpp - the JPEG stream up to its scan header, then its entropy-coded data: the
// decode tables, the bit window, one block at a time, restarts. Each routine answers with a
// result code and a caller hands any code below 1 up unchanged (0 the file ended, -1 it
// could not be read, -2 the stream is malformed, -3 the data cannot be decoded, -4 the
// picture is too large).
#pragma once
#include "../state.hpp"
#include "../types.hpp"
#include "fast/huff_tab.hpp"

// Finds the next start of image from the current input position and reads the segments
// that follow into the state, the scan header last.
s16 marker();

// Turn one DC or AC table as DHT gives it into its decode tables; both return the number
// of codes.
u16 mk_d_d_tbl(const u16* num, const u16* val, u16* cod, u16* inx, u16* ssss);
u16 mk_d_a_tbl(const u16* num, const u16* val, u16* cod, u16* inx, u16* nnnn, u16* ssss);

// Tops the bit window up, byte by byte, to at least 16 bits. A marker stops it early
// (eoi_flg or rst_flg is set), and so does the end of the file (eof_flg); what the window
// holds is kept either way, and once a flag is set nothing more is read.
s16 get_code();

// The plain block decoder: one 8 x 8 block of component comp_no into qed, in zigzag order,
// its DC value predicted from def_dc, with plastp and lastp set for the dequantisation.
// dc_m and ac_m are the numbers of codes of the two tables: a position from them on is no
// code of the table.
s16 dh(s16 comp_no, const u16* d_dc_c, const u16* d_dc_i, const u16* d_dc_s,
       const u16* d_ac_c, const u16* d_ac_i, const u16* d_ac_n, const u16* d_ac_s,
       u16 dc_m, u16 ac_m);

// The block decoders of the kernel table (cpu.hpp), each dh followed by iq(qtable) on the
// tables made into huff_tab, with the same results and the same state afterwards, but for
// ded after a failure (the plain one leaves it as it was, the fast ones half written; the
// picture ends there and nothing reads it): the plain one, which calls dh and iq; the fast
// one built for the baseline x86 processor; and the fast one for processors with AVX2 and
// BMI2.
s16 dh_iq_plain(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable);
s16 dh_iq_sse2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable);
#if defined(__x86_64__) || defined(__i386__)
s16 dh_iq_avx2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable);
#endif
#ifdef __aarch64__
// The fast one for arm64, with NEON.
s16 dh_iq_neon(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable);
#endif

// One MCU's blocks as the strip loop decodes them: ny luminance blocks with table set 0
// (dc0, ac0) and quantisation table q1 into ya, blocks 0 to ny - 1; with chroma, Cb and Cr
// with set 1 and q2, q3 into cb and cr. Each block is dh followed by iq, then
// transformed, the samples at rows and columns that are multiples of ystep (luminance)
// or cstep (chroma) as idct_rows makes them. The state afterwards is what those steps
// leave; after a failure, ya, cb and cr may hold any of the MCU's transforms or none.
struct mcu_plan {
    int ny;
    bool chroma;
    const huff_tab *dc0, *ac0, *dc1, *ac1;
    const s16 *q1, *q2, *q3;
    int ystep, cstep;
};

#if defined(__x86_64__) || defined(__i386__)
// The MCU decoder of the AVX2 family: its block decoder and transforms, each block
// transformed while the next is decoded.
s16 mcu_avx2(const mcu_plan& p);
// Its block decoder with the dequantised values put into dq (64 entries) instead of ded,
// which it leaves as it was; the rest of the state as dh and iq leave it.
s16 dh_iq_into_avx2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable,
                    s16* dq);
#endif

// Two restart intervals from the decoder's position, decoded at once (see fast/pair.inc):
// mcus MCUs each of mcu's blocks, every MCU handed to mcu_done with its blocks (ny
// luminance, then Cb and Cr; dequantised, natural order, not yet transformed) and its
// index from the first interval's first, 0 to 2 mcus - 1. True when both were decoded:
// the state is then what decoding them MCU by MCU leaves after the restart step that
// ends the second. False when they were not: the state is as it was, only what mcu_done
// wrote is changed, and the intervals are left to the sequential path. The caller makes
// sure that a restart step does follow the second interval (it does not end the
// picture).
struct pair_plan {
    mcu_plan mcu;
    u32 mcus;
    void (*mcu_done)(void* ctx, const s16 (*blocks)[64], u32 index);
    void* ctx;
};
#if defined(__x86_64__) || defined(__i386__)
bool restart_pair_sse2(const pair_plan& p);
bool restart_pair_avx2(const pair_plan& p);
#endif
#ifdef __aarch64__
bool restart_pair_neon(const pair_plan& p);
#endif

// Passes the restart marker between two intervals and resets the DC predictors.
s16 rst_skip();

