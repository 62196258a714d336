// block_run.hpp - runs the block decoder over a stream as the MCU loop does, plainly or by
// one of the optimised ways, and records the whole state it reads or writes after every
// call; the kernel tests and the block fuzz target compare the records.
#pragma once
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "inter/cpu.hpp"
#include "inter/dct.hpp"
#include "inter/huffman.hpp"
#include "inter/q.hpp"
#include "platform/file.hpp"
#include "state.hpp"

namespace blocks {

// Everything the block decoder reads or writes, compared after every call.
struct snapshot {
    u16 c1, c2, l, ap_, cbn;
    s16 eoi, rst_, eof, lp, plp, dc[4], q[64], d[64];
    bool operator==(const snapshot& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
inline snapshot snap() {
    snapshot s;
    std::memset(&s, 0, sizeof s);
    s.c1 = dp_c1; s.c2 = dp_c2; s.l = dp_l; s.ap_ = ap; s.cbn = cbuf_n;
    s.eoi = eoi_flg; s.rst_ = rst_flg; s.eof = eof_flg; s.lp = lastp; s.plp = plastp;
    std::memcpy(s.dc, def_dc, sizeof s.dc);
    std::memcpy(s.q, qed, sizeof s.q);
    std::memcpy(s.d, ded, sizeof s.d);
    return s;
}

// The plain decoder (dh, then iq), the one the kernel table chose, and each fast build.
// dh_iq_into: the table's dh_iq_into, the values put into ded and a buffer of the run's in
// turn; the record holds them as d, and ded must stay as it was while the buffer is used.
enum class way { plain, dh_iq, dh_iq_sse2, dh_iq_avx2, dh_iq_neon, dh_iq_into };

// Serves data as the picture file, its first fill in cbuf and nothing consumed yet, the
// entropy decoder as before a picture; returns the file's handle.
inline int open_stream(const std::vector<u8>& data) {
    static u8 buf[cbuf_size];
    f_mem_clear();
    f_mem_add("data", data.data(), data.size());
    int h = f_open("data");
    handle = s16(h);
    cbuf = buf;
    cbuf_n = 0;
    fill_cbuf();
    ap = 0xffff;
    // The entropy decoder's state as decode leaves it before a picture's first block; qed
    // holds a pattern no decoder writes, so that a block that leaves entries alone shows.
    eoi_flg = rst_flg = eof_flg = 0;
    def_dc[1] = def_dc[2] = def_dc[3] = 0;
    lastp = 63;
    dp_c1 = dp_c2 = dp_l = 0;
    std::memset(ded, 0, sizeof ded);
    std::memset(qed, 0x77, sizeof qed);
    return h;
}

// Decodes blocks as the MCU loop does (Y with set 0, Cb and Cr with set 1, a restart step
// every `interval` units) until a result below 1 or the block limit; returns the state
// after every call.
inline std::vector<snapshot> run_blocks(way how, const std::vector<u8>& data, int ny, int interval,
                                 int limit) {
    int h = open_stream(data);
    std::vector<snapshot> out;
    const s16* last_d = ded;   // where the last block's values are
    int unit = 0;
    for (int b = 0; b < limit;) {
        for (int k = 0; k < ny + 2 && b < limit; ++k, ++b) {
            bool y = k < ny;
            const u16* dc_c = y ? d_dc0_c : d_dc1_c;
            const u16* dc_i = y ? d_dc0_i : d_dc1_i;
            const u16* dc_s = y ? d_dc0_s : d_dc1_s;
            const u16* ac_c = y ? d_ac0_c : d_ac1_c;
            const u16* ac_i = y ? d_ac0_i : d_ac1_i;
            const u16* ac_n = y ? d_ac0_n : d_ac1_n;
            const u16* ac_s = y ? d_ac0_s : d_ac1_s;
            u16 dc_m = y ? d_dc0_m : d_dc1_m, ac_m = y ? d_ac0_m : d_ac1_m;
            s16 comp_no = s16(y ? 1 : k - ny + 2);
            const s16* qt = qt_z[comp_no - 1];
            s16 r;
            if (how == way::plain) {
                r = dh(comp_no, dc_c, dc_i, dc_s, ac_c, ac_i, ac_n, ac_s, dc_m, ac_m);
                if (r >= 1) iq(qt);
            } else {
                huff_tab dct, act;
                huff_tab_make(&dct, dc_c, dc_i, nullptr, dc_s, dc_m);
                huff_tab_make(&act, ac_c, ac_i, ac_n, ac_s, ac_m);
                if (how == way::dh_iq_into) {
                    alignas(32) static s16 other[64];
                    s16 before[64];
                    std::memcpy(before, ded, sizeof before);
                    s16* dq = b % 2 ? other : ded;
                    r = kern.dh_iq_into(comp_no, dct, act, qt, dq);
                    last_d = dq;
                    out.push_back(snap());
                    std::memcpy(out.back().d, dq, sizeof out.back().d);
                    // ded left as it was is part of the record: a change there shows
                    // as a difference from the plain decoder's values.
                    if (dq != ded && std::memcmp(before, ded, sizeof before) != 0)
                        out.back().d[0] = s16(out.back().d[0] ^ 0x5555);
                    if (r < 1) {
                        std::memset(out.back().d, 0, sizeof out.back().d);
                        f_close(h);
                        return out;
                    }
                    continue;
                }
                if (how == way::dh_iq) r = kern.dh_iq(comp_no, dct, act, qt);
#ifdef MOXI_X86
                else if (how == way::dh_iq_sse2) r = dh_iq_sse2(comp_no, dct, act, qt);
                else r = dh_iq_avx2(comp_no, dct, act, qt);
#elif defined(__aarch64__)
                else r = dh_iq_neon(comp_no, dct, act, qt);
#else
                else r = 0;   // no fast build here: never asked for
#endif
            }
            out.push_back(snap());
            if (r < 1) {
                // ded after a failed block is not compared: the picture ends there, nothing
                // reads it, and the fast decoders leave it half written.
                std::memset(out.back().d, 0, sizeof out.back().d);
                f_close(h);
                return out;
            }
        }
        if (interval && ++unit % interval == 0) {
            s16 r = rst_skip();
            out.push_back(snap());
            std::memcpy(out.back().d, last_d, sizeof out.back().d);
            if (r < 1) break;
        }
    }
    f_close(h);
    return out;
}

// The state after an MCU: the block decoder's, and the samples of the MCU's transforms
// that the steps keep (all zero after a failure, where they are not defined).
struct mcu_snapshot {
    snapshot s;
    s16 y[256], c[2][64];
    bool operator==(const mcu_snapshot& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

// The kept samples of one transform: those at rows and columns that are multiples of
// step, the rest 0.
inline void kept(const s16* from, s16* to, int step) {
    for (int k = 0; k < 64; ++k) to[k] = (k / 8) % step == 0 && k % 8 % step == 0 ? from[k] : 0;
}

// Decodes MCUs as the strip loop does (ny luminance blocks with set 0, with chroma Cb and
// Cr with set 1, a restart step every `interval` MCUs), by the MCU routine `mcu` or, when
// it is null, block by block with dh, iq and the plain transform; returns the state after
// every MCU and restart step, until a result below 1 or the MCU limit.
inline std::vector<mcu_snapshot> run_mcus(s16 (*mcu)(const mcu_plan&), const std::vector<u8>& data,
                                          int ny, bool chroma, int ystep, int cstep,
                                          int interval, int limit) {
    int h = open_stream(data);
    huff_tab dc0, ac0, dc1, ac1;
    huff_tab_make(&dc0, d_dc0_c, d_dc0_i, nullptr, d_dc0_s, d_dc0_m);
    huff_tab_make(&ac0, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s, d_ac0_m);
    huff_tab_make(&dc1, d_dc1_c, d_dc1_i, nullptr, d_dc1_s, d_dc1_m);
    huff_tab_make(&ac1, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s, d_ac1_m);
    const mcu_plan p{ny, chroma, &dc0, &ac0, &dc1, &ac1, qt_z[0], qt_z[1], qt_z[2], ystep, cstep};
    std::vector<mcu_snapshot> out;
    for (int u = 0; u < limit; ++u) {
        s16 r = 1;
        if (mcu) {
            r = mcu(p);
        } else {
            for (int b = 0; b < ny + (chroma ? 2 : 0) && r >= 1; ++b) {
                bool y = b < ny;
                s16 comp_no = s16(y ? 1 : b - ny + 2);
                r = dh_iq_plain(comp_no, y ? dc0 : dc1, y ? ac0 : ac1, qt_z[comp_no - 1]);
                if (r >= 1) idct(y ? ya + 64 * b : comp_no == 2 ? cb : cr);
            }
        }
        mcu_snapshot m;
        std::memset(&m, 0, sizeof m);
        m.s = snap();
        if (r < 1) {
            std::memset(m.s.d, 0, sizeof m.s.d);   // as in run_blocks
            out.push_back(m);
            break;
        }
        for (int b = 0; b < ny; ++b) kept(ya + 64 * b, m.y + 64 * b, ystep);
        if (chroma) {
            kept(cb, m.c[0], cstep);
            kept(cr, m.c[1], cstep);
        }
        out.push_back(m);
        if (interval && (u + 1) % interval == 0) {
            r = rst_skip();
            std::memset(&m, 0, sizeof m);
            m.s = snap();
            out.push_back(m);
            if (r < 1) break;
        }
    }
    f_close(h);
    return out;
}


// --- Two restart intervals at once ---------------------------------------------------------

// The blocks of MCUs as decoded, dequantised, in natural order, by their MCU's index.
using pair_blocks = std::vector<std::array<s16, 64>>;

inline void record_mcu(void* ctx, const s16 (*b)[64], u32 index) {
    // The lanes hand their MCUs on in turn: each goes to its place by its index.
    auto* r = static_cast<std::pair<pair_blocks*, int>*>(ctx);
    std::size_t at = std::size_t(index) * std::size_t(r->second);
    if (r->first->size() < at + std::size_t(r->second)) r->first->resize(at + std::size_t(r->second));
    for (int k = 0; k < r->second; ++k) std::memcpy((*r->first)[at + std::size_t(k)].data(), b[k], 128);
}

// `count` MCUs of the plan the sequential way (dh, iq), a restart step after every `mcus`
// (none when it is 0); their blocks into out when it is given. False when a step fails.
inline bool sequential_mcus(const mcu_plan& p, u32 mcus, u32 count, pair_blocks* out) {
    for (u32 u = 0; u < count; ++u) {
        for (int b = 0; b < p.ny + (p.chroma ? 2 : 0); ++b) {
            bool y = b < p.ny;
            s16 comp_no = s16(y ? 1 : b - p.ny + 2);
            const s16* qt = y ? p.q1 : comp_no == 2 ? p.q2 : p.q3;
            if (dh_iq_plain(comp_no, y ? *p.dc0 : *p.dc1, y ? *p.ac0 : *p.ac1, qt) < 1) return false;
            if (out) {
                out->emplace_back();
                std::memcpy(out->back().data(), ded, 128);
            }
        }
        if (mcus && (u + 1) % mcus == 0 && rst_skip() < 1) return false;
    }
    return true;
}

// Opens the stream at its second byte (the first stands for the scan header, so that the
// fill is in place), with one interval decoded before when after_one; false when that
// interval fails.
inline bool pair_start(const std::vector<u8>& data, const mcu_plan& p, u32 mcus, bool after_one,
                       int* h) {
    if (*h >= 0) f_close(*h);
    *h = open_stream(data);
    u8 header;
    next_byte(&header);
    return !after_one || sequential_mcus(p, mcus, mcus, nullptr);
}

enum class pair_check { no_start, refused, taken, differs };

// The pair routine `pair` (a family's restart_pair) against the sequential way on two
// intervals of `mcus` MCUs: taken, it must hand on the sequential way's blocks and leave
// its state; refused, it must leave the state as it was.
inline pair_check check_pair(bool (*pair)(const pair_plan&), const std::vector<u8>& data,
                             const mcu_plan& p, u32 mcus, bool after_one) {
    int h = -1;
    pair_check result = pair_check::no_start;
    if (pair_start(data, p, mcus, after_one, &h)) {
        pair_blocks want;
        bool seq_ok = sequential_mcus(p, mcus, 2 * mcus, &want);
        snapshot seq_after = snap();
        pair_start(data, p, mcus, after_one, &h);
        snapshot before = snap();
        pair_blocks got;
        std::pair<pair_blocks*, int> ctx{&got, p.ny + (p.chroma ? 2 : 0)};
        if (!pair({p, mcus, record_mcu, &ctx}))
            result = snap() == before ? pair_check::refused : pair_check::differs;
        else
            result = seq_ok && got == want && snap() == seq_after ? pair_check::taken
                                                                   : pair_check::differs;
    }
    f_close(h);
    return result;
}

}  // namespace blocks
