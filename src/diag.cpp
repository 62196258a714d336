// diag.cpp - the diagnostic record the stages fill as they go and when they fail: numbers
// only. The English line made from it is in diag_text.cpp and diag_stream.cpp.
#include "diag.hpp"

#include "platform/file.hpp"
#include "state.hpp"

u32 input_offset() {
    long p = f_tell(handle);
    if (ap < cbuf_n) p = p - long(cbuf_n) + long(ap);
    return p < 0 ? 0u : u32(p);
}

void diag_note(diag_kind kind, u32 a, u32 b) {
    if (diag_r.kind != d_none) return;
    diag_r.kind = kind;
    diag_r.a = a;
    diag_r.b = b;
    diag_r.at = input_offset();
}

s16 diag_field(diag_kind kind, u32 a, u32 b, u8 part) {
    if (diag_r.kind == d_none) diag_r.part = part;
    diag_note(kind, a, b);
    return -2;
}

void diag_seg(u16 seg) {
    if (seg == seg_soi) diag_r.frame = 0, diag_r.row = diag_r.rows = 0;   // a new stream
    diag_r.prev = diag_r.seg;
    diag_r.seg = seg;
    diag_r.seg_at = input_offset();
    // Frame headers other than baseline: SOF1..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    if (seg > 0xc0 && seg <= 0xcf && seg != 0xc4 && seg != 0xc8 && seg != 0xcc)
        diag_r.frame = u8(seg);
}

void diag_rows(u32 done, u32 total) {
    diag_r.row = done;
    diag_r.rows = total;
}

void diag_clear() { diag_r = diag_rec{}; }

