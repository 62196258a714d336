// huff_tab.cpp - the decode tables laid out for the fast block decoder (see huff_tab.hpp).
#include "huff_tab.hpp"

namespace {
// The length and symbol position dh's lookup gives for the window w.
u16 position_at(const huff_tab* t, u16 w, u16* len) {
    u16 l = 1;
    while (l < 16 && w >= t->cod[l]) ++l;
    *len = l;
    return u16(t->inx[l - 1] + (u16(w - t->cod[l - 1]) >> (16 - l)));
}

// Finds the end-of-block code of an AC table, for the block decoder to test before its
// lookup. It must decode every window that begins with it to EOB, as the lookup does:
// the canonical form's first codes never decrease, so the length the lookup finds never
// decreases with the window, and the lowest and the highest such window decoding alike
// is enough.
void huff_tab_find_eob(huff_tab* t) {
    t->eob_bits = 0x10000;
    t->eob_len = 16;
    if (!t->d_n || !t->canonical) return;
    u16 eob = 0;
    while (eob < t->m && eob < 162 && (t->run[eob] != 0 || t->size[eob] != 0)) ++eob;
    if (eob >= t->m || eob >= 162) return;
    for (u16 len = 1; len <= 16; ++len) {
        if (eob < t->inx[len - 1]) continue;
        u32 lo = t->cod[len - 1] + (u32(eob - t->inx[len - 1]) << (16 - len));
        u32 hi = lo | ((1u << (16 - len)) - 1);
        if (hi > 0xffff || (lo & ((1u << (16 - len)) - 1)) != 0) continue;
        u16 l1, l2;
        if (position_at(t, u16(lo), &l1) != eob || l1 != len) continue;
        if (position_at(t, u16(hi), &l2) != eob || l2 != len) continue;
        t->eob_bits = lo >> (16 - len);
        t->eob_len = len;
        return;
    }
}
}  // namespace

void huff_tab_make(huff_tab* t, const u16* cod, const u16* inx, const u16* run,
                   const u16* size, u16 m) {
    t->d_c = cod;
    t->d_i = inx;
    t->d_n = run;
    t->d_s = size;
    t->m = m;
    t->bs[0] = 0;
    t->szp[0] = t->szc[16] = 0;
    for (int k = 0; k < 16; ++k) {
        t->cod[k] = cod[k];
        t->inx[k] = inx[k];
        t->bs[k + 1] = s32(inx[k]) - s32(cod[k] >> (15 - k));
    }
    for (int k = 1; k <= 16; ++k)
        t->szc[16 - k] = t->szp[k] = reinterpret_cast<std::uintptr_t>(t->size) + std::uintptr_t(std::intptr_t(t->bs[k]));
    // The short position: length L = k + 1 is found for windows w with cod[j] <= w for
    // 1 <= j <= k and w < cod[k + 1] (length 16: w >= every compared entry), so w >= cod[k]
    // whenever k >= 1; length 1 needs cod[0] = 0, unless no window reaches it or no code
    // exists. Below the length the first code must have no bits, unless no window finds
    // that length; and no position may pass 65535.
    bool ok = cod[0] == 0 || cod[1] == 0 || m == 0;
    // The first codes compared must also never decrease, so that the codes above a window
    // are the last ones compared, as many as 16 minus the length.
    for (int k = 1; k < 15; ++k) {
        if ((cod[k] & ((1u << (15 - k)) - 1)) != 0 && cod[k] < cod[k + 1]) ok = false;
        if (cod[k] > cod[k + 1]) ok = false;
    }
    for (int k = 0; k < 16; ++k)
        if (t->bs[k + 1] + s32((1u << (k + 1)) - 1) > 0xffff) ok = false;
    // Every window whose code is shorter than 16 bits must have a position in the run and
    // size tables, so that the block decoder tests for "no code" only on 16-bit codes (a
    // position from m on reads as size 0, run 0: the block ends after the code's bits, as
    // it does for no code). Length L is found for windows from the greatest first code
    // compared before it up to cod[L], which give positions from bs[L] plus the top L bits.
    u32 lo = 0;
    for (int len = 1; len <= 15; ++len) {
        if (len > 1 && cod[len - 1] > lo) lo = cod[len - 1];
        u32 hi = cod[len];
        if (lo >= hi) continue;
        s32 first = t->bs[len] + s32(lo >> (16 - len)), last = t->bs[len] + s32((hi - 1) >> (16 - len));
        if (first < 0 || last >= huff_tab::positions) ok = false;
    }
    t->canonical = ok;
    for (u16 k = 0; k < huff_tab::positions; ++k) {
        bool code = k < m && k < 162;
        t->run[k] = code && run ? u8(run[k]) : 0;
        t->size[k] = code ? u8(size[k]) : 0;
    }
    huff_tab_find_eob(t);
}
