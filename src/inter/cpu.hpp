// cpu.hpp - the kernel table. Every routine that has fast variants (the block decoder, the
// inverse DCT, colour conversion and packing) is called through one table, filled once at
// start from what the processor runs and from MOXI_SIMD, so that one binary runs
// everywhere and the choice is made in one place.
#pragma once
#include <span>

#include "../types.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define MOXI_X86 1
#endif

struct huff_tab;
struct mcu_plan;
struct pair_plan;

// The kernel families, from plain C++ to the widest vectors. A family is a whole set of
// kernels: no slot of one family holds a routine that needs more than the family does.
enum class simd : u8 { plain, sse2, avx2, neon };

struct kernel_table {
    simd family;
    const char* name;   // the family's name as MOXI_SIMD spells it
    // Decodes one block and dequantises it (dh followed by iq, in one pass).
    s16 (*dh_iq)(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable);
    // One MCU's blocks decoded, dequantised and transformed (see mcu_plan), where the
    // family has a routine for it; null where the decoder calls dh_iq and idct in turn.
    s16 (*mcu_blocks)(const mcu_plan& p);
    // Two restart intervals decoded at once (see pair_plan), where the family has a
    // routine for it; null where the decoder takes the intervals one after the other.
    bool (*restart_pair)(const pair_plan& p);
    // Where the family has them (else null): dh_iq with the dequantised values into a
    // buffer given instead of ded, and the transform (as idct_rows, step 1 all) of the
    // values at in, for a decoder that transforms a block after decoding the next.
    s16 (*dh_iq_into)(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable,
                      s16* dq);
    void (*idct_from)(const s16* in, s16* ced, int step);
    void (*idct)(s16* ced);
    // The same where only rows 0, step, 2 step, ... are used (see idct_rows).
    void (*idct_rows)(s16* ced, int step);
    // Colour conversion of one MCU, per luminance sampling; ctd1_grey for cb = cr = 0.
    void (*ctd1)();
    void (*ctd1_grey)();
    void (*ctd2)();
    void (*ctd4)();
    void (*ctd41)();
    // Packing of one MCU into the strip, per MCU size (see ct.hpp).
    void (*vtd1w)(u32 p, s16 xadd);
    void (*vtd2w)(u32 p, s16 xadd);
    void (*vtd4w)(u32 p, s16 xadd);
    void (*vtd41w)(u32 p, s16 xadd);
    // Conversion followed by packing, what the decoder calls per MCU: in one pass where the
    // family has a routine for it (the unit buffers may then be left as they were).
    void (*ctd1_vtd1w)(u32 p, s16 xadd);
    void (*ctd1_grey_vtd1w)(u32 p, s16 xadd);
    void (*ctd2_vtd2w)(u32 p, s16 xadd);
    void (*ctd4_vtd4w)(u32 p, s16 xadd);
    void (*ctd41_vtd41w)(u32 p, s16 xadd);
};

// The table in use: the widest family the processor runs, or a narrower one named by
// MOXI_SIMD (plain, sse2) for comparisons and measurements. A family the processor lacks
// is never chosen; an unknown name changes nothing.
extern const kernel_table kern;

// The families this build and this processor run, narrowest (plain) first; and the table of
// family f, or null when it is not among them. For tests and the benchmark, which check
// or time every family side by side.
std::span<const kernel_table* const> kernel_families();
const kernel_table* kernel_family(simd f);
