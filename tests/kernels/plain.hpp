// plain.hpp - the straightforward bit reader and block decoder, written step by step as the
// algorithms read, against which the optimised block decoders are checked. They work on
// the same decoder state. (The plain inverse DCT, dequantisation, colour conversion and
// packing are the unsuffixed routines in src/inter.)
#pragma once
#include <cstring>

#include "state.hpp"

namespace plain {

// --- Bit reader and block decoding on the two 16-bit halves of the window ------------------
inline void add_byte(u16 b) {
    u32 g = u32(b) << 8;
    dp_c1 = u16(dp_c1 | (g >> dp_l));
    dp_c2 = u16(g << (16 - dp_l));
    dp_l = u16(dp_l + 8);
}
inline void drop_bits(u16 n) {
    dp_c1 = u16((u32(dp_c1) << n) | (u32(dp_c2) >> (16 - n)));
    dp_c2 = u16(u32(dp_c2) << n);
    dp_l = u16(dp_l - n);
}
inline s16 bits_value(u16 s) {
    u16 v = u16(u32(dp_c1) >> (16 - s));
    if (dp_c1 & 0x8000) return s16(v);
    return s16(u16(u16(u32(0xffff) << s) | v) + 1);
}
inline u16 lookup(const u16* cod, const u16* inx, u16* len) {
    u16 w = dp_c1, l = 1;
    while (l < 16 && w >= cod[l]) ++l;
    *len = l;
    return u16(inx[l - 1] + (u16(w - cod[l - 1]) >> (16 - l)));
}
inline s16 get_code() {
    for (;;) {
        if (eoi_flg || rst_flg || eof_flg) return 1;
        u8 b;
        s16 r = next_byte(&b);
        if (r == 0) { eof_flg = -1; return 1; }
        if (r < 0) return r;
        if (b == 0xff) {
            u8 b2;
            do r = next_byte(&b2);
            while (r == 1 && b2 == 0xff);   // fill bytes before the marker's code
            if (r == 0) { eof_flg = -1; return 1; }
            if (r < 0) return r;
            if (b2 == 0xd9 || b2 == 0xda) { eoi_flg = -1; return 1; }
            if (b2 >= 0xd0 && b2 <= 0xd7) { rst_flg = -1; return 1; }
            if (b2 != 0x00) return -3;
        }
        add_byte(b);
        if (dp_l >= 16) return 1;
    }
}
#define PLAIN_REFILL()            \
    if (dp_l < 16) {              \
        s16 r_ = get_code();      \
        if (r_ < 1) return r_;    \
    }
inline s16 dh(s16 comp_no, const u16* d_dc_c, const u16* d_dc_i, const u16* d_dc_s,
              const u16* d_ac_c, const u16* d_ac_i, const u16* d_ac_n, const u16* d_ac_s,
              u16 dc_m, u16 ac_m) {
    plastp = lastp;
    for (s16 i = plastp; i >= 1; --i) qed[i] = 0;
    qed[0] = 0;
    u16 len;
    PLAIN_REFILL();
    u16 pos = lookup(d_dc_c, d_dc_i, &len);
    if (eof_flg && len > dp_l) return 0;
    u16 s = pos < dc_m ? d_dc_s[pos] : 0;
    drop_bits(len);
    if (s != 0) {
        PLAIN_REFILL();
        if (eof_flg && s > dp_l) return 0;
        s16 v = bits_value(s);
        def_dc[comp_no] = s16(u16(u16(def_dc[comp_no]) + u16(v)));
        drop_bits(s);
    }
    qed[0] = def_dc[comp_no];
    lastp = 0;
    for (u16 p = 1; p < 64;) {
        PLAIN_REFILL();
        pos = lookup(d_ac_c, d_ac_i, &len);
        if (eof_flg && len > dp_l) return 0;
        if (pos >= ac_m) { drop_bits(len); break; }
        u16 r = d_ac_n[pos];
        s = d_ac_s[pos];
        drop_bits(len);
        if (s != 0) {
            PLAIN_REFILL();
            if (eof_flg && s > dp_l) return 0;
            s16 v = bits_value(s);
            drop_bits(s);
            p = u16(p + r);
            if (p > 63) break;
            qed[p] = v;
            lastp = s16(p);
            ++p;
        } else if (r != 0) {
            p = u16(p + 16);
        } else {
            break;
        }
    }
    return 1;
}
#undef PLAIN_REFILL

}  // namespace plain
