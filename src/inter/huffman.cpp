// huffman.cpp - marker segments, decode tables, the plain bit reader and block decoder
// (its fast twin is fast/block.inc) and the restart step. Bytes come through next_byte(); a
// result below 1 is returned as soon as it occurs.
#include "huffman.hpp"

#include <cstring>

#include "../diag.hpp"
#include "../msg.hpp"
#include "../platform/console.hpp"
#include "../scale.hpp"
#include "../state.hpp"
#include "q.hpp"

// ---------------------------------------------------------------------------------------
// Marker segments
// ---------------------------------------------------------------------------------------

namespace {

// Reads a big-endian 16-bit field.
s16 get16(u16* v) {
    u8 a, b;
    s16 r = next_byte(&a);
    if (r < 1) return r;
    r = next_byte(&b);
    if (r < 1) return r;
    *v = u16(a << 8 | b);
    return 1;
}

// Reads a segment's length field into lc, the payload bytes that follow it. A length
// below 2 cannot count its own field: the segment is refused.
s16 get_len(u16* lc) {
    u16 v;
    s16 r = get16(&v);
    if (r < 1) return r;
    if (v < 2) return diag(-2, d_length, v);
    *lc = u16(v - 2);
    return 1;
}

// Reads the code of a marker whose 0xFF was just taken. Any marker may be preceded by fill
// bytes 0xFF (T.81 B.1.1.2), and cameras write them: the code is the first byte that is not
// 0xFF. The end of the file among the fill bytes is the end of the file.
s16 marker_code(u8* code) {
    s16 r;
    do {
        r = next_byte(code);
        if (r < 1) return r;
    } while (*code == 0xff);
    return 1;
}

// Reads and drops n bytes.
s16 skip(u16 n) {
    u8 c;
    for (; n > 0; --n) {
        s16 r = next_byte(&c);
        if (r < 1) return r;
    }
    return 1;
}

// Reads a byte that must be want; -2 if it is another, recorded as the header field
// `field` of component `part`.
s16 expect(u8 want, diag_kind field, u8 part = 0) {
    u8 c;
    s16 r = next_byte(&c);
    if (r < 1) return r;
    return c == want ? s16(1) : diag_field(field, want, c, part);
}

// Reads a segment's payload, keeping its first cap bytes in keep; *cc counts those kept.
s16 keep_payload(u8* keep, u16 cap, u16* cc) {
    u16 lc;
    s16 r = get_len(&lc);
    if (r < 1) return r;
    for (*cc = 0; lc > 0; --lc) {
        u8 c;
        r = next_byte(&c);
        if (r < 1) return r;
        if (*cc < cap) keep[(*cc)++] = c;
    }
    return 1;
}

s16 seg_app0() {
    u16 cc;
    s16 r = keep_payload(app, 20, &cc);
    if (r < 1) return r;
    if (std::memcmp(app, "JFIF", 5) == 0) jfif_flg = -1;
    return 1;
}

s16 seg_dqt() {
    u16 lc;
    dqt_flg = -1;
    s16 r = get_len(&lc);
    if (r < 1) return r;
    while (lc > 0) {
        u8 qti;
        r = next_byte(&qti);
        if (r < 1) return r;
        --lc;
        // Only 8-bit tables 0 to 3 exist; a precision nibble makes the byte above 3.
        if (qti > 3) return diag(-2, d_dqt_table, qti);
        if (lc < 64) return diag(-2, d_dqt_past);
        for (int k = 0; k < 64; ++k) {
            u8 c;
            r = next_byte(&c);
            if (r < 1) return r;
            qt_z[qti][k] = s16(c);
        }
        lc = u16(lc - 64);
    }
    return 1;
}

s16 seg_dht() {
    u16 lc;
    dht_flg = -1;
    s16 r = get_len(&lc);
    if (r < 1) return r;
    while (lc > 0) {
        u8 t;
        r = next_byte(&t);
        if (r < 1) return r;
        --lc;
        u16 *num = nullptr, *val = nullptr;
        u16 cap = 0;   // values the table's store holds
        switch (t) {
            case 0x00: num = h_dc0_n; val = h_dc0_v; cap = 16; break;
            case 0x01: num = h_dc1_n; val = h_dc1_v; cap = 16; break;
            case 0x10: num = h_ac0_n; val = h_ac0_v; cap = 162; break;
            case 0x11: num = h_ac1_n; val = h_ac1_v; cap = 162; break;
            case 0x02: case 0x03: case 0x12: case 0x13: break;  // tables 2, 3: dropped
            default: return diag(-2, d_dht_class, t);
        }
        if (lc < 16) return diag(-2, d_dht_past);
        u16 n[16], slc = 0;
        for (int k = 0; k < 16; ++k) {
            u8 c;
            r = next_byte(&c);
            if (r < 1) return r;
            n[k] = c;
            slc = u16(slc + c);
        }
        lc = u16(lc - 16);
        if (slc > lc) return diag(-2, d_dht_past);
        if (num && slc > cap) return diag(-2, d_dht_counts, slc, cap);
        u16 v[162];
        for (u16 m = 0; m < slc; ++m) {
            u8 c;
            r = next_byte(&c);
            if (r < 1) return r;
            if (num) {
                if (cap == 16 && c > 16) return diag(-2, d_dht_dc_value, c);   // no 17-bit DC
                v[m] = c;
            }
        }
        lc = u16(lc - slc);
        if (num) {
            for (int k = 0; k < 16; ++k) num[k] = n[k];
            for (u16 m = 0; m < slc; ++m) val[m] = v[m];
        }
    }
    return 1;
}

s16 seg_dri() {
    u16 v;
    dri_flg = -1;
    s16 r = skip(2);
    if (r < 1) return r;
    r = get16(&v);
    if (r < 1) return r;
    rst = rst_count = v;
    if (rst == 0) dri_flg = 0;
    return 1;
}

s16 seg_com() {
    u16 cc;
    s16 r = keep_payload(com, 256, &cc);
    if (r < 1) return r;
    com[cc] = 0;
    con_text("Comment = ");
    con_raw(reinterpret_cast<const char*>(com), std::strlen(reinterpret_cast<char*>(com)));
    con_text("\n");
    return 1;
}

s16 seg_sof0() {
    u8 c;
    s16 r;
    sof0_flg = -1;
    if ((r = skip(2)) < 1) return r;
    if ((r = expect(8, d_precision)) < 1) return r;
    if ((r = get16(&ysize)) < 1) return r;
    if (ysize == 0) return diag(-2, d_height_0);
    if ((r = get16(&xsize)) < 1) return r;
    // A PICT picture is limited by its total height; each band by its own height too, so
    // that no band can ask for more work than the largest picture.
    u16 h = picture_height(ma != -1, ysize, tysize);
    u16 w_max = memsize ? 4096 : 1280;
    u32 over = (xsize > w_max ? size_wide : 0) | (h > 3840 ? size_tall : 0) |
               (ysize > 3840 ? size_band_tall : 0);
    if (over) return diag(-4, d_size, over, w_max);
    if (mode == 3) mode = auto_mode(xsize, h);
    if ((r = next_byte(&c)) < 1) return r;
    if (c == 3) comp = 3;
    else if (c == 1) comp = 1;
    else return diag(-2, d_components, c);
    if ((r = expect(1, d_comp_id, 1)) < 1) return r;
    if ((r = next_byte(&c)) < 1) return r;
    switch (c) {
        case 0x11: sample = 1; break;
        case 0x21: sample = 2; break;
        case 0x22: sample = 4; break;
        case 0x41: sample = 41; break;
        default: return diag(-2, d_sampling, c);
    }
    for (int n = 1; n <= 3; ++n) {
        if (n > 1) {
            if ((r = expect(u8(n), d_comp_id, u8(n))) < 1) return r;
            if ((r = expect(0x11, d_chroma, u8(n))) < 1) return r;
        }
        if ((r = next_byte(&c)) < 1) return r;
        if (c > 3) return diag(-2, d_qsel, u32(n), c);   // names no table of qt_z
        q_sel[n] = s16(c);
        if (comp == 1) break;
    }
    return 1;
}

s16 seg_sos() {
    s16 r;
    if ((r = skip(2)) < 1) return r;
    if ((r = expect(u8(comp), d_scan_count)) < 1) return r;
    if ((r = expect(1, d_scan_id, 1)) < 1) return r;
    if ((r = expect(0x00, d_scan_tables, 1)) < 1) return r;
    if (comp == 3) {
        if ((r = expect(2, d_scan_id, 2)) < 1) return r;
        if ((r = expect(0x11, d_scan_tables, 2)) < 1) return r;
        if ((r = expect(3, d_scan_id, 3)) < 1) return r;
        if ((r = expect(0x11, d_scan_tables, 3)) < 1) return r;
    }
    if ((r = expect(0x00, d_scan_ss)) < 1) return r;
    if ((r = expect(0x3f, d_scan_se)) < 1) return r;
    return expect(0x00, d_scan_approx);
}

s16 seg_other() {
    u16 lc;
    s16 r = get_len(&lc);
    if (r < 1) return r;
    return skip(lc);
}

}  // namespace

s16 marker() {
    u8 c;
    s16 r;
    // Find the start of image: everything before the first FF D8 pair is skipped, and a
    // byte after an FF that is not D8 is looked at again, so FF FF D8 is still found.
    diag_seg(seg_front);
    if ((r = next_byte(&c)) < 1) return r;
    for (;;) {
        while (c != 0xff)
            if ((r = next_byte(&c)) < 1) return r;
        if ((r = next_byte(&c)) < 1) return r;
        if (c == 0xd8) break;
    }
    diag_seg(seg_soi);
    if ((r = next_byte(&c)) < 1) return r;
    if (c != 0xff) return diag(-2, d_soi_no_marker, c);
    u8 code;
    if ((r = marker_code(&code)) < 1) return r;
    s16 loopflg = -1;
    while (loopflg) {
        diag_seg(code);
        switch (code) {
            case 0xe0: r = seg_app0(); break;
            case 0xdb: r = seg_dqt(); break;
            case 0xc4: r = seg_dht(); break;
            case 0xdd: r = seg_dri(); break;
            case 0xfe: r = seg_com(); break;
            case 0xc0: r = seg_sof0(); break;
            case 0xda: loopflg = 0; r = seg_sos(); break;
            default: r = seg_other(); break;
        }
        if (r < 1) return r;
        diag_seg(seg_next);
        if ((r = next_byte(&c)) < 1) return r;
        if (loopflg) {
            if (c != 0xff) return diag(-2, d_no_marker, c);
            if ((r = marker_code(&code)) < 1) return r;
        }
    }
    // The byte just fetched is the first of the entropy-coded data: step back onto the
    // last byte of the scan header (from 0 to 0xFFFF right after a refill).
    diag_seg(seg_data);
    ap = u16(ap - 1);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Huffman decode tables
// ---------------------------------------------------------------------------------------

namespace {
// First-code and first-index tables, the same for DC and AC. Returns the number of codes.
u16 mk_c_i(const u16* num, u16* cod, u16* inx) {
    u16 sum = 0, fugo = 0;
    for (int k = 0; k < 16; ++k) {
        if (num[k] != 0) {
            cod[k] = u16(u32(fugo) << (15 - k));
            inx[k] = sum;
            sum = u16(sum + num[k]);
            fugo = u16(fugo + num[k]);
        } else {
            // No code has this length: the loop below gives it the next first code.
            // inx[k] keeps its old value, which a window that begins with a valid
            // code never reads (its lookup does not end at this length).
            cod[k] = 0xffff;
        }
        fugo = u16(fugo << 1);
    }
    // A length without codes takes the first code of the next longer length, so the lookup
    // never stops at it for a window that begins with a real code.
    u16 g = 0xffff;
    for (int k = 15; k >= 0; --k) {
        if (cod[k] == 0xffff) cod[k] = g;
        g = cod[k];
    }
    return sum;
}
}  // namespace

u16 mk_d_d_tbl(const u16* num, const u16* val, u16* cod, u16* inx, u16* ssss) {
    u16 sum = mk_c_i(num, cod, inx);
    if (sum > 16) sum = 16;   // a store of 16 values holds no more codes
    for (u16 m = 0; m < sum; ++m) ssss[m] = val[m];
    return sum;
}

u16 mk_d_a_tbl(const u16* num, const u16* val, u16* cod, u16* inx, u16* nnnn, u16* ssss) {
    u16 sum = mk_c_i(num, cod, inx);
    if (sum > 162) sum = 162;
    for (u16 m = 0; m < sum; ++m) {
        nnnn[m] = u16(val[m] >> 4);
        ssss[m] = u16(val[m] & 15);
    }
    return sum;
}

// ---------------------------------------------------------------------------------------
// Bit reader and block decoding
// ---------------------------------------------------------------------------------------

// These are the plain forms, step by step on the state's 16-bit window; they run when
// MOXI_SIMD=plain, and every faster block decoder is tested against them.

namespace {
// Appends the 8 bits of b below the dp_l < 16 bits the window holds, all of them in
// dp_c1: as many as it has room for go there, the rest to the top of dp_c2. With an
// empty window all 8 fit, and the shift by 16 leaves dp_c2 at 0.
void add_byte(u8 b) {
    u32 g = u32(b) << 8;
    dp_c1 = u16(dp_c1 | (g >> dp_l));
    dp_c2 = u16(g << (16 - dp_l));
    dp_l = u16(dp_l + 8);
}

// Removes n bits (1..16) from the top of the window.
void drop_bits(u16 n) {
    dp_c1 = u16((u32(dp_c1) << n) | (u32(dp_c2) >> (16 - n)));
    dp_c2 = u16(u32(dp_c2) << n);
    dp_l = u16(dp_l - n);
}

// The value of the s additional bits (1..16) at the top of dp_c1 (T.81 F.2.2.1, EXTEND):
// the bits as they stand when the first is 1, else the bits minus 2^s - 1.
s16 bits_value(u16 s) {
    u16 v = u16(u32(dp_c1) >> (16 - s));
    if (dp_c1 & 0x8000) return s16(v);
    return s16(u16(u16(u32(0xffff) << s) | v) + 1);
}

// The code at the top of the window: its length L (the first length whose first code lies
// above the window, else 16) and its symbol position inx + ((w - cod) >> (16 - L)).
u16 lookup(const u16* cod, const u16* inx, u16* len) {
    u16 w = dp_c1, l = 1;
    while (l < 16 && w >= cod[l]) ++l;
    *len = l;
    return u16(inx[l - 1] + (u16(w - cod[l - 1]) >> (16 - l)));
}

// The refill dh makes before every code and every group of additional bits.
s16 top_up() { return dp_l < 16 ? get_code() : s16(1); }
}  // namespace

s16 get_code() {
    // The flags change only here, and each change ends the fill.
    if (eoi_flg || rst_flg || eof_flg) return 1;
    while (dp_l < 16) {
        u8 b;
        s16 r = next_byte(&b);
        if (r == 0) { eof_flg = -1; return 1; }   // the bits held are still decoded
        if (r < 0) return r;
        if (b == 0xff) {
            u8 b2;
            r = marker_code(&b2);
            if (r == 0) { eof_flg = -1; return 1; }
            if (r < 0) return r;
            if (b2 == 0xd9 || b2 == 0xda) { eoi_flg = -1; return 1; }
            if (b2 >= 0xd0 && b2 <= 0xd7) { rst_flg = -1; return 1; }
            if (b2 != 0x00) return diag(-3, d_marker_in_data, b2);
            // FF 00 is one data byte FF.
        }
        add_byte(b);
    }
    return 1;
}

s16 dh(s16 comp_no, const u16* d_dc_c, const u16* d_dc_i, const u16* d_dc_s,
       const u16* d_ac_c, const u16* d_ac_i, const u16* d_ac_n, const u16* d_ac_s,
       u16 dc_m, u16 ac_m) {
    plastp = lastp;
    for (s16 i = plastp; i >= 1; --i) qed[i] = 0;
    qed[0] = 0;
    u16 len, s;
    s16 r = top_up();
    if (r < 1) return r;
    u16 pos = lookup(d_dc_c, d_dc_i, &len);
    // After the end of the file only the bits held exist: a code or a value that needs
    // more is data the file does not have.
    if (eof_flg && len > dp_l) return 0;
    s = pos < dc_m ? d_dc_s[pos] : 0;   // a window that is no code: size 0
    drop_bits(len);
    if (s != 0) {
        r = top_up();
        if (r < 1) return r;
        if (eof_flg && s > dp_l) return 0;
        def_dc[comp_no] = s16(u16(u16(def_dc[comp_no]) + u16(bits_value(s))));   // wrapping
        drop_bits(s);
    }
    qed[0] = def_dc[comp_no];
    lastp = 0;
    for (u16 p = 1; p < 64;) {
        r = top_up();
        if (r < 1) return r;
        pos = lookup(d_ac_c, d_ac_i, &len);
        if (eof_flg && len > dp_l) return 0;
        drop_bits(len);
        if (pos >= ac_m) break;   // no code of the table: the block ends
        u16 run = d_ac_n[pos];
        s = d_ac_s[pos];
        if (s == 0) {
            if (run == 0) break;   // EOB
            p = u16(p + 16);       // ZRL, or any other run with size 0
            continue;
        }
        r = top_up();
        if (r < 1) return r;
        if (eof_flg && s > dp_l) return 0;
        s16 v = bits_value(s);
        drop_bits(s);
        p = u16(p + run);
        if (p > 63) break;   // a run past the block's end: the value is dropped
        qed[p] = v;
        lastp = s16(p);
        ++p;
    }
    return 1;
}

s16 dh_iq_plain(s16 comp_no, const huff_tab& dc, const huff_tab& ac, const s16* qtable) {
    s16 r = dh(comp_no, dc.d_c, dc.d_i, dc.d_s, ac.d_c, ac.d_i, ac.d_n, ac.d_s, dc.m, ac.m);
    if (r < 1) return r;
    iq(qtable);
    return 1;
}

s16 rst_skip() {
    def_dc[1] = def_dc[2] = def_dc[3] = 0;
    // After an EOI the rest of the picture comes from zero bits; nothing more is read, so
    // the next band's start of image stays where it is.
    if (eoi_flg) return 1;
    if (rst_flg) {
        rst_flg = 0;
        dp_c1 = 0;
        dp_l = 0;
        return 1;
    }
    u8 c;
    s16 r = next_byte(&c);
    if (r < 1) return r;
    if (c != 0xff) return diag(-3, d_rst_missing, c, dp_l);
    r = marker_code(&c);
    if (r < 1) return r;
    if (c >= 0xd0 && c <= 0xd7) {
        dp_c1 = 0;
        dp_l = 0;
        return 1;
    }
    if (c == 0xd9 || c == 0xda) {
        eoi_flg = -1;
        return 1;
    }
    return diag(-3, d_rst_missing, 0xff00u | c, dp_l);
}
