// block_one.cpp - the input is a header and the entropy-coded data:
//   byte 0: bits 0-1 Y blocks per unit - 1, bits 2-3 the restart interval (0: none),
//           bit 4 tables follow (else the built-in ones), bits 5-7 and byte 1 seed the
//           quantisation tables and the stale first-index entries;
//   with bit 4, for DC 0, AC 0, DC 1, AC 1 in turn: 16 counts, then the values (16 for a
//           DC table, as many as the counts add up to, at most 162, for an AC table);
//   the rest: the data.
// The MCU decoders are run on the same stream, with reduction steps from the seed, and
// with a restart interval the pair decoders (two intervals at once).
// Counts need not form a code: damaged tables must be decoded alike too.
#include "block_one.hpp"

#include <cstdlib>
#include <vector>

#include "block_run.hpp"
#include "moxi.hpp"

namespace {
struct reader {
    const u8* p;
    std::size_t n;
    u8 next() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

void read_table(reader& in, u16* num, u16* val, int cap, bool dc) {
    int total = 0;
    for (int k = 0; k < 16; ++k) {
        u16 c = in.next();
        if (total + c > cap) c = u16(cap - total);
        num[k] = c;
        total += c;
    }
    int nv = dc ? 16 : total;
    for (int m = 0; m < cap; ++m) val[m] = u16(m < nv ? (dc ? in.next() % 17 : in.next()) : 0);
}
}  // namespace

void block_one(const u8* data, std::size_t size) {
    using namespace blocks;
    reader in{data, size};
    u8 flags = in.next();
    u32 seed = u32(flags >> 5) << 8 | in.next();
    int ny = 1 + (flags & 3), interval = (flags >> 2) & 3;
    reset_run();
    if (flags & 0x10) {
        read_table(in, h_dc0_n, h_dc0_v, 16, true);
        read_table(in, h_ac0_n, h_ac0_v, 162, false);
        read_table(in, h_dc1_n, h_dc1_v, 16, true);
        read_table(in, h_ac1_n, h_ac1_v, 162, false);
    }
    auto lcg = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int k = 0; k < 16; ++k) {
        d_dc0_i[k] = u16(lcg() % 200); d_dc1_i[k] = u16(lcg() % 200);
        d_ac0_i[k] = u16(lcg() % 200); d_ac1_i[k] = u16(lcg() % 200);
    }
    d_dc0_m = mk_d_d_tbl(h_dc0_n, h_dc0_v, d_dc0_c, d_dc0_i, d_dc0_s);
    d_ac0_m = mk_d_a_tbl(h_ac0_n, h_ac0_v, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s);
    d_dc1_m = mk_d_d_tbl(h_dc1_n, h_dc1_v, d_dc1_c, d_dc1_i, d_dc1_s);
    d_ac1_m = mk_d_a_tbl(h_ac1_n, h_ac1_v, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s);
    for (auto& q : qt_z)
        for (s16& v : q) v = s16(1 + lcg() % 255);
    std::vector<u8> stream(in.p, in.p + in.n);
    constexpr int limit = 400;   // blocks per input: enough for every path, fast enough to fuzz
    auto want = run_blocks(way::plain, stream, ny, interval, limit);
    std::vector<way> ways;
    if (kernel_family(simd::sse2)) ways.push_back(way::dh_iq_sse2);
    if (kernel_family(simd::avx2)) ways.push_back(way::dh_iq_avx2);
    if (kernel_family(simd::neon)) ways.push_back(way::dh_iq_neon);
    if (kern.dh_iq_into) ways.push_back(way::dh_iq_into);
    for (way how : ways)
        if (run_blocks(how, stream, ny, interval, limit) != want) std::abort();
    // The MCU decoders against dh, iq and the plain transform, in the steps of a reduction
    // the seed picks.
    const int steps[] = {1, 2, 4, 8};
    int ystep = steps[lcg() % 4], cstep = steps[lcg() % 4];
    bool chroma = lcg() % 8 != 0;
    constexpr int mcu_limit = 400 / 6;
    std::vector<mcu_snapshot> mcu_want;
    for (const kernel_table* t : kernel_families()) {
        if (!t->mcu_blocks) continue;
        if (mcu_want.empty())
            mcu_want = run_mcus(nullptr, stream, ny, chroma, ystep, cstep, interval, mcu_limit);
        if (run_mcus(t->mcu_blocks, stream, ny, chroma, ystep, cstep, interval, mcu_limit) != mcu_want)
            std::abort();
    }
    // Two restart intervals at once against the sequential way, from the stream's second
    // byte or after one interval.
    if (interval) {
        huff_tab dc0, ac0, dc1, ac1;
        huff_tab_make(&dc0, d_dc0_c, d_dc0_i, nullptr, d_dc0_s, d_dc0_m);
        huff_tab_make(&ac0, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s, d_ac0_m);
        huff_tab_make(&dc1, d_dc1_c, d_dc1_i, nullptr, d_dc1_s, d_dc1_m);
        huff_tab_make(&ac1, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s, d_ac1_m);
        const mcu_plan p{ny, chroma, &dc0, &ac0, &dc1, &ac1, qt_z[0], qt_z[1], qt_z[2], 1, 1};
        bool after_one = lcg() % 2 != 0;
        for (const kernel_table* t : kernel_families())
            if (t->restart_pair &&
                check_pair(t->restart_pair, stream, p, u32(interval), after_one) == pair_check::differs)
                std::abort();
    }
}
