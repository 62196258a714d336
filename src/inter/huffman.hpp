// huffman.hpp - marker segments, Huffman decode tables, the bit reader, block decoding and
// restart intervals. Every routine returns a result code; a code below 1 goes straight
// back to the caller: 0 end of file, -1 read error, -2 bad stream, -3 undecodable data,
// -4 unsupported size.
#pragma once
#include <cstdint>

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

// One decode table laid out for the block decoder: the first codes as they are, the
// first code and first index of each length side by side, the number of codes, and per
// code the run (0 for DC) and the size. Made from the decode tables of a table set;
// decode makes the four once per picture.
//
// The symbol position of a window w of length L is inx + ((w - cod) >> (16 - L)) in 16
// bits. Where cod has no bits below its length, the lookup can stop at L only for windows
// at or above cod, and the sum stays below 65536, that is bs[L] + (w >> (16 - L)) with
// bs[L] = inx - (cod >> (16 - L)): shorter on the path from one code to the next. The
// tables mk_d_d_tbl and mk_d_a_tbl build from real codes, complete or not, qualify
// (shifted); damaged counts may not, and such tables take the general form.
// szp[L] is where size[bs[L]] would stand, so that the size of a code is one load at that
// address plus the window's top L bits; it points into the table itself, which therefore
// is made in place and never copied.
struct huff_tab {
    alignas(16) u16 cod[16];
    u32 ci[17];   // entry L, length 1..16: cod[L - 1] | inx[L - 1] << 16; [0] unused
    s32 bs[17];   // entry L: inx[L - 1] - (cod[L - 1] >> (16 - L)); [0] unused
    std::uintptr_t szp[17];   // entry L: the address of size[0] plus bs[L]; [0] unused
    u16 m;
    bool shifted;
    u8 run[162], size[162];

    huff_tab() = default;
    huff_tab(const huff_tab&) = delete;
    huff_tab& operator=(const huff_tab&) = delete;
};
// run is null for a DC table.
void huff_tab_make(huff_tab* t, const u16* cod, const u16* inx, const u16* run,
                   const u16* size, u16 m);

// dh followed by iq(qtable) in one pass, with the tables of dh made into huff_tab: the
// same results, the same state afterwards (on a failure ded is left as it was, as iq
// would not have run). Like dh it leaves qed zero beyond lastp, and it relies on that.
// Two builds, called through the kernel table (cpu.hpp): the baseline one, and (x86 only)
// the one for processors with AVX2 and BMI2.
s16 dh_iq_sse2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable);
#if defined(__x86_64__) || defined(__i386__)
s16 dh_iq_avx2(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable);
#endif

// Passes the restart marker between two intervals and resets the DC predictors.
s16 rst_skip();

// The comment and APP0 bytes marker keeps from the last such segments.
extern u8 com[257];
extern u8 app[20];
