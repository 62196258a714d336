// huffman.hpp - marker segments, Huffman decode tables, the bit reader, block decoding and
// restart intervals. Every routine returns a result code; a code below 1 goes straight
// back to the caller: 0 end of file, -1 read error, -2 bad stream, -3 undecodable data,
// -4 unsupported size.
#pragma once
#include "../types.hpp"

// Reads one JPEG stream from the current input position up to the end of its scan header.
s16 marker();

// Build the decode tables of one DC or AC table; both return the number of codes.
u16 mk_d_d_tbl(const u16* num, const u16* val, u16* cod, u16* inx, u16* ssss);
u16 mk_d_a_tbl(const u16* num, const u16* val, u16* cod, u16* inx, u16* nnnn, u16* ssss);

// Adds whole bytes to the bit window until it holds at least 16 bits.
s16 get_code();

// Decodes one 8 x 8 block of component comp_no into qed. dc_m and ac_m are the numbers of
// codes of the two tables: a window beyond them is no code of the table.
s16 dh(s16 comp_no, const u16* d_dc_c, const u16* d_dc_i, const u16* d_dc_s,
       const u16* d_ac_c, const u16* d_ac_i, const u16* d_ac_n, const u16* d_ac_s,
       u16 dc_m, u16 ac_m);

// dh followed by iq(qtable) in one pass: the same results, the same state afterwards (on
// a failure ded is left as it was, as iq would not have run). It clears only the entries
// the block before wrote, so every block since dh_iq_begin must have gone through it, the
// first starting from a zero ded; decode calls dh_iq_begin when it clears ded.
void dh_iq_begin();
s16 dh_iq(s16 comp_no, const u16* d_dc_c, const u16* d_dc_i, const u16* d_dc_s,
          const u16* d_ac_c, const u16* d_ac_i, const u16* d_ac_n, const u16* d_ac_s,
          u16 dc_m, u16 ac_m, const s16* qtable);

// The two builds of dh_iq, for tests: the baseline one, and (x86 only) the one for
// processors with AVX2 and BMI2.
s16 dh_iq_sse2(s16 comp_no, const u16* d_dc_c, const u16* d_dc_i, const u16* d_dc_s,
               const u16* d_ac_c, const u16* d_ac_i, const u16* d_ac_n, const u16* d_ac_s,
               u16 dc_m, u16 ac_m, const s16* qtable);
#if defined(__x86_64__) || defined(__i386__)
s16 dh_iq_avx2(s16 comp_no, const u16* d_dc_c, const u16* d_dc_i, const u16* d_dc_s,
               const u16* d_ac_c, const u16* d_ac_i, const u16* d_ac_n, const u16* d_ac_s,
               u16 dc_m, u16 ac_m, const s16* qtable);
#endif

// Passes the restart marker between two intervals and resets the DC predictors.
s16 rst_skip();

// The comment and APP0 bytes marker keeps from the last such segments.
extern u8 com[257];
extern u8 app[20];
