// huff_tab.hpp - one decode table laid out for the fast block decoder, its builder, and
// the four tables of the current picture. Not part of the decoder's design: the fast paths
// add them beside the decode tables they are made from.
#pragma once
#include <cstdint>

#include "../../types.hpp"

// One decode table laid out for the fast block decoder, made from the decode tables by
// huff_tab_make (decode makes the four once per picture). It keeps the addresses of the
// tables it was made from, for the plain decoder.
//
// The symbol position of a window w of length L is inx + ((w - cod) >> (16 - L)) in 16
// bits. Where cod has no bits below its length, the lookup can stop at L only for windows
// at or above cod, and the sum stays below 65536, that is bs[L] + (w >> (16 - L)) with
// bs[L] = inx - (cod >> (16 - L)): shorter on the path from one code to the next. The
// tables mk_d_d_tbl and mk_d_a_tbl build from real codes, complete or not, qualify
// (canonical); damaged counts may not, and such tables take the general form.
// szp[L] is where size[bs[L]] would stand, so that the size of a code is one load at that
// address plus the window's top L bits; it points into the table itself, which therefore
// is made in place and never copied. szc holds the same addresses by 16 - L, the number
// of first codes above the window, which the AVX2 block decoder counts a cycle sooner than
// it could find L (a population count against a trailing-zero count).
// szp and szc come first: at a small offset the compiler addresses their entries in the
// load itself, without an addition ahead of it on the path from one code to the next.
struct huff_tab {
    std::uintptr_t szp[17];   // entry L: the address of size[0] plus bs[L]; [0] unused
    std::uintptr_t szc[17];   // entry 16 - L: szp[L]; [16] unused
    u16 cod[16];   // first code of length k + 1, left-aligned, as mk_d_d_tbl makes it
    u16 inx[16];   // position of its first symbol
    s32 bs[17];    // entry L, length 1..16: inx[L - 1] - (cod[L - 1] >> (16 - L)); [0] unused
    u16 m;                    // number of codes: positions from m on are no code
    // The short form of the position applies, and every window whose code is shorter than
    // 16 bits has a position in run and size (one from m on ends the block, as no code does).
    bool canonical;
    // The end-of-block code, for a test before the lookup: a window whose top eob_len bits
    // are eob_bits decodes to EOB. eob_bits 0x10000 (no window) when the test is off.
    u32 eob_bits;
    u32 eob_len;              // 1..16
    // Per position: zero run (0 for DC) and size category, for the 162 codes an AC table can
    // have; from m on zeros, which end the block like EOB, where the lookup finds no code.
    static constexpr int positions = 256;
    u8 run[positions], size[positions];
    const u16 *d_c, *d_i, *d_n, *d_s;   // the tables it was made from (d_n null for DC)

    huff_tab() = default;
    huff_tab(const huff_tab&) = delete;
    huff_tab& operator=(const huff_tab&) = delete;
};
// The four of the current picture: DC and AC of table sets 0 and 1. decode makes them anew
// for every picture before its first block, so nothing reads what a run before left in
// them, and the program's reset leaves them as they are.
inline huff_tab t_dc0, t_ac0, t_dc1, t_ac1;

// Lays out the decode tables of one table (see huff_tab); run is null for a DC table.
void huff_tab_make(huff_tab* t, const u16* cod, const u16* inx, const u16* run,
                   const u16* size, u16 m);
