// reader.hpp - the bit window of the fast block decoder: the state's window in a 64-bit
// register, with the bytes that follow it in the input buffer looked at ahead of time.
// Included by block.inc, once per instruction set; all of it has internal linkage.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "../../state.hpp"
#include "../huffman.hpp"

namespace {
using u64 = std::uint64_t;

// Eight bytes from p with the first on top, as the window holds bits, on a processor of
// either byte order.
inline u64 load_be64(const u8* p) {
    u64 x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
    return x;
}

// The value of s additional bits (1..16) at the top of t (T.81 F.2.2.1, EXTEND): the bits as
// they stand when the first is 1, else the bits minus 2^s - 1. Without a branch: the sign of
// a coefficient is a coin toss for the branch predictor.
inline s16 extend(u64 t, u32 s) {
    u32 v = u32(t >> (64 - s));
    u32 neg = u32(t >> 63) - 1;   // all ones when the first bit is 0
    return s16(u16(v - (((u32(1) << s) - 1) & neg)));
}

// Where plain data of the current fill ends from index q on: the index of the first 0xFF
// at or after q, or cbuf_n. One scan serves every block until the reader passes that byte
// or the buffer is filled again (see plain_scan in state.hpp).
inline u32 plain_until(u32 q) {
    plain_scan& s = fill_scan;
    if (s.buf != cbuf || s.fills != cbuf_fills || q < s.from || q > s.at) {
        const void* f = q < cbuf_n ? std::memchr(cbuf + q, 0xff, cbuf_n - q) : nullptr;
        s.buf = cbuf;
        s.fills = cbuf_fills;
        s.from = q;
        s.at = f ? u32(static_cast<const u8*>(f) - cbuf) : cbuf_n;
    }
    return s.at;
}

// The bit window of the state in a 64-bit register, with bytes of cbuf that follow it looked
// at ahead of time, so that most top-ups take no byte-wise step.
struct reader {
    // From bit 63 down: the l bits of the window as get_code would hold them (dp_c1:dp_c2),
    // then whole plain bytes of cbuf looked at but not yet taken, avail bits in all:
    //   l <= 23 (16 + 7 after a top-up), l <= avail <= 63,
    //   avail - l = 8 * (bytes looked at, not taken), so ap = q - 1 - (avail - l) / 8;
    //   below avail: zero, or the first bits of the byte at q (a look of eight bytes may
    //   read part of one more; the next look puts the same bits there again).
    // With ahead false (a flag is set) nothing is looked at: avail = l, and the top 32 bits
    // are the state's window exactly, stale bits below l included.
    u64 acc;
    u32 avail, l;
    u32 q;           // index in cbuf of the next byte to look at
    u32 plain_end;   // cbuf[q .. plain_end - 1] holds no 0xFF; 0 when not known
    bool ahead;      // no flag is set: the bytes after the window may be looked at

    void load() {
        acc = u64(u32(dp_c1) << 16 | dp_c2) << 32;
        avail = l = dp_l;
        q = u16(ap + 1);
        plain_end = 0;
        ahead = !(eoi_flg || rst_flg || eof_flg);
    }

    // The window as get_code would have left it; bytes looked at but not taken are let go.
    void store() const {
        u32 w = u32(acc >> 32);
        if (ahead) w &= ~(0xffffffffu >> l);
        dp_c1 = u16(w >> 16);
        dp_c2 = u16(w);
        dp_l = u16(l);
        ap = u16(q - 1 - (avail - l) / 8);
    }

    // Looks at the bytes after those at hand, up to 56..63 bits: eight at a time while the
    // next eight are plain, else as many as come before the next 0xFF or the end of the fill.
    void look() {
        if (q + 8 > plain_end) plain_end = plain_until(q);
        if (q + 8 <= plain_end) {
            acc |= load_be64(cbuf + q) >> avail;
            q += (63 - avail) >> 3;
            avail |= 56;
            return;
        }
        if (q + 8 > cbuf_n) return;   // the last bytes of the fill go byte-wise
        u32 plain = plain_end - q;   // 0..7
        u32 room = (63 - avail) / 8;
        u32 nb = plain < room ? plain : room;
        acc |= (load_be64(cbuf + q) & ~(~u64(0) >> (8 * nb))) >> avail;
        avail += 8 * nb;
        q += nb;
    }

    // The look of the fast path: the next eight bytes when they are known to be plain,
    // else none. What comes before a 0xFF is looked at by fast_ready, outside the fast
    // loop, so that the loop makes no call (a call would cost the loop its vector
    // registers).
    void look_plain() {
        if (q + 8 > plain_end) return;
        acc |= load_be64(cbuf + q) >> avail;
        q += (63 - avail) >> 3;
        avail |= 56;
    }

    // The top-up before a code or a group of additional bits: with fewer than 16 bits held,
    // bytes are taken until at least 16 are (one from 8..15 bits, two below 8: 16 + (l & 7)),
    // from those looked at when there are enough, else byte by byte by get_code (a 0xFF, the
    // end of a fill, a flag). Results as get_code.
    s16 top_up() {
        if (l >= 16) return 1;
        if (ahead) {
            look();
            if (16 + (l & 7) <= avail) {
                l = 16 + (l & 7);
                return 1;
            }
        }
        store();
        s16 r = get_code();
        load();
        return r;
    }

    // The fast path's precondition, tested before each code: no flag is set and, after a
    // look, at least fast_bits are at hand. A code and its value take at most 16 + 16 bits,
    // so the top-ups before both are met by bytes at hand (23 held before the code, then 23
    // before the value: 16 + 23 = 39 <= 48), and 48 - 32 = 16 remain for the next test.
    static constexpr u32 fast_bits = 48;
    bool fast_ready() {
        if (!ahead) return false;
        look();
        return avail >= fast_bits;
    }
    // The top-up when fast_ready held: l is 16..23 after any top-up and l = avail (mod 8),
    // so it is 16 + (avail & 7) whether or not bytes were taken.
    void take() { l = 16 + (avail & 7); }

    void drop(u32 n) {
        acc <<= n;
        l -= n;
        avail -= n;
    }
};

// The fast path keeps l only implicitly: after every top-up it is 16 + (avail & 7), so on
// leaving it is that less the bits dropped since the last top-up.
inline void set_l_after(reader& rd, u32 since) { rd.l = 16 + ((rd.avail + since) & 7) - since; }
}  // namespace
