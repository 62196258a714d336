// state.hpp - everything the stages share, in one place, and the next-byte step.
// The widths are deliberate: results are computed in exactly these 16-bit and 32-bit types.
// Flags hold 0 or -1. reset_program_state() puts all of it back as the program starts.
// The names are the design's, but for those marked "fast paths": what the fast block
// decoder adds to read the input buffer ahead (its decode tables, huff_tab, live beside it
// in inter/fast/huff_tab.hpp).
#pragma once
#include <array>
#include <climits>
#include <cstdint>

#include "types.hpp"

// --- Command line and run --------------------------------------------------------------
inline s16 mode;          // display scale: 1 full, 2 half, 3 automatic, 4 quarter, 5 eighth
inline s16 memsize;       // 1 normal, 0 memory-saving (/M)
inline char fnamei[PATH_MAX];     // file name as typed, up to the system's path length;
                                  // empty when none was given
inline char fname[PATH_MAX + 4];  // name actually opened (fnamei plus a tried extension)
inline s16 handle;        // the open picture file (platform file handle)
inline u8* vbuf;          // reserve block: 196,608 or 61,440 bytes, never touched
inline u8* cbuf;          // input buffer: 32,766 bytes
inline u16* wbuf;         // work buffer: one strip of RGB565 pixels, 65,536 or 20,480 pixels

// --- Input stream -----------------------------------------------------------------------
inline constexpr u16 cbuf_size = 32766;
inline u16 ap;            // index in cbuf of the byte last consumed; 0xFFFF: none yet
inline u16 cbuf_n;        // bytes the last fill delivered, 1..32766 (0 before any fill)
inline u32 cbuf_fills;    // fast paths: fills made so far, never reset: what was learnt
                          // of the buffer's bytes is stale once it changes

// Fast paths: where the first 0xFF of the current fill stands at or after an index: the
// fast block decoder reads the bytes below it eight at a time. One memchr serves until
// the reader passes that byte or the buffer is filled again.
struct plain_scan {
    const u8* buf;   // cbuf when the scan was made
    u32 fills;       // cbuf_fills then
    u32 from;        // the index the scan started at
    u32 at;          // the first 0xFF at or after from, or cbuf_n: from..at-1 are plain
};
inline plain_scan fill_scan;

// --- Marker flags (0 or -1) --------------------------------------------------------------
inline s16 dht_flg, dqt_flg, sof0_flg, dri_flg;
inline s16 jfif_flg;      // never reset: a JFIF APP0 in any band counts for the run

// --- Frame parameters ------------------------------------------------------------------------
inline u16 xsize;         // picture width, 0..4096 once accepted
inline u16 ysize;         // picture (band) height, 1..3840 once accepted
inline s16 comp;          // components: 1 or 3
inline u16 sample;        // sampling of component 1: 1, 2, 4 or 41
inline s16 q_sel[4];      // quantisation table 0..3 of component 1..3; [0] unused

// --- Restart interval ------------------------------------------------------------------------
inline u16 rst;           // restart interval in MCUs, from DRI
inline u16 rst_count;     // MCUs left before the next restart marker

// --- Entropy decoder -----------------------------------------------------------------------
// The window of coming data bits as 32 bits, dp_c1 on top; the dp_l valid ones stand
// left-aligned (the code to decode starts at bit 15 of dp_c1), every bit below them is 0
// except right after a restart, and a refill leaves 16..23.
inline u16 dp_c1;
inline u16 dp_c2;
inline u16 dp_l;
inline s16 eoi_flg;       // an EOI or further SOS was met inside the data
inline s16 rst_flg;       // a restart marker was met inside the data
inline s16 eof_flg;       // the file ended inside the data: only the bits held remain
inline s16 def_dc[4];     // DC predictor of component 1..3; [0] unused
inline s16 lastp;         // zigzag position of the last AC coefficient written, 0..63
inline s16 plastp;        // lastp of the block before

// --- Coefficient and sample blocks ---------------------------------------------------------------
inline s16 qed[64];       // quantised coefficients, zigzag order
inline s16 ded[64];       // dequantised coefficients, natural order
inline s16 ya[256];       // luminance of up to four blocks, block k at 64k..64k+63
inline s16 cb[64];        // Cb samples of one MCU
inline s16 cr[64];        // Cr samples of one MCU
inline s16 rbuf[256], gbuf[256], bbuf[256];  // RGB levels 0..255 of one MCU, raster order

// --- Display placement ------------------------------------------------------------------------
inline s16 ma;            // -1: plain JPEG file; else height of the PICT picture still to show
inline s16 tysize;        // total height of a PICT picture
inline s16 ypos;          // screen row, from y_ofs, of the next strip; carries over bands
inline s16 x_ofs, y_ofs;  // top-left corner of the picture on the 640 x 480 screen

// --- Tables -------------------------------------------------------------------------------------
inline u16 h_dc0_n[16], h_dc0_v[16], h_dc1_n[16], h_dc1_v[16];
inline u16 h_ac0_n[16], h_ac0_v[162], h_ac1_n[16], h_ac1_v[162];
inline u16 d_dc0_c[16], d_dc0_i[16], d_dc0_s[16], d_dc1_c[16], d_dc1_i[16], d_dc1_s[16];
inline u16 d_ac0_c[16], d_ac0_i[16], d_ac1_c[16], d_ac1_i[16];
inline u16 d_ac0_n[162], d_ac0_s[162], d_ac1_n[162], d_ac1_s[162];
inline u16 d_dc0_m, d_ac0_m, d_dc1_m, d_ac1_m;  // number of codes of each decode table
inline s16 qt_z[4][64];   // quantisation tables 0..3, zigzag order as DQT lists them

// --- Marker segments -------------------------------------------------------------------------
inline u8 com[257];       // the last COM segment's first 256 bytes and a closing zero
inline u8 app[20];        // the last APP0 segment's first 20 bytes

extern const s16 zigzag[64];       // zigzag position -> natural index 0..63

// The colour-conversion index tables, built from their rules at compile time. Pixel p of
// an MCU uses chroma sample i = p / k (k pixels share one sample); ci and cj are that
// sample's row and column. yscan* give the pixel's luminance index in ya, rgbscan its
// raster position in a 16 x 16 MCU.
namespace scan_rules {
template <int N, int K, bool square, bool raster>
constexpr std::array<s16, N> make() {
    std::array<s16, N> t{};
    for (int p = 0; p < N; ++p) {
        int i = p / K, k = p % K, ci = i >> 3, cj = i & 7, r = ci, c = K * cj + k;
        if (square) { r = 2 * ci + (k >> 1); c = 2 * cj + (k & 1); }
        if (raster) t[p] = s16(16 * r + c);
        else if (square) t[p] = s16(64 * (2 * (r >> 3) + (c >> 3)) + 8 * (r & 7) + (c & 7));
        else t[p] = s16(64 * (c >> 3) + 8 * r + (c & 7));
    }
    return t;
}
}  // namespace scan_rules
inline constexpr std::array<s16, 128> yscan2 = scan_rules::make<128, 2, false, false>();
inline constexpr std::array<s16, 256> yscan4 = scan_rules::make<256, 4, true, false>();
inline constexpr std::array<s16, 256> yscan41 = scan_rules::make<256, 4, false, false>();
inline constexpr std::array<s16, 256> rgbscan = scan_rules::make<256, 4, true, true>();

// ITU-T T.81 Tables K.3 to K.6: the Huffman tables in force until a DHT segment replaces them.
extern const u8 k3_n[16], k4_n[16], k5_n[16], k6_n[16];
extern const u8 k5_v[162], k6_v[162];

// Puts every variable back to its program-start value, the built-in tables included.
void reset_program_state();

// Refills cbuf from handle for the next-byte step. Returns 1, or the read's result (0 at
// the end of the file, -1 on a read error), leaving ap and the buffer as they were.
s16 refill_cbuf();

// The next-byte step: every stage takes the file's bytes through it, one at a time, with
// one exception: the fast block decoder reads plain data bytes (no 0xFF) of the current
// fill straight from cbuf, and sets ap afterwards to where these steps would have left it.
// Returns 1 and the byte in *b, or the read's result: 0 at the end of the file, -1 on a
// read error. A fill shorter than 32,766 bytes ends where its data ends; the next step
// there fills the buffer again.
inline s16 next_byte(u8* b) {
    u16 n = u16(ap + 1);
    if (n >= cbuf_n) {
        s16 r = refill_cbuf();
        if (r < 1) return r;
        n = 0;
    }
    ap = n;
    *b = cbuf[n];
    return 1;
}

// Fills cbuf from the start; returns the number of bytes delivered, 0 or -1.
int fill_cbuf();
