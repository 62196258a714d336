// unit_test.cpp - the decoding stages on their own, against the exact values they must
// give: marker segments, Huffman tables and block decoding, dequantisation, the inverse
// DCT, colour conversion, packing, reduction and the board's clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "inter/cpu.hpp"
#include "inter/ct.hpp"
#include "inter/dct.hpp"
#include "inter/cpu.hpp"
#include "inter/huffman.hpp"
#include "inter/q.hpp"
#include "moxi.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "state.hpp"
#include "support.hpp"

using namespace t;

namespace {

u8 in_buf[cbuf_size];
u16 strip[65536];
std::string console;
bytes stream;

// Puts the state as main leaves it before the first picture, reading the given bytes.
void feed(const bytes& b, s16 mode_ = 1, s16 memsize_ = 1) {
    reset_program_state();
    f_close_all();
    f_mem_clear();
    stream = b;
    f_mem_add("m", stream.data(), stream.size());
    handle = s16(f_open("m"));
    cbuf = in_buf;
    wbuf = strip;
    mode = mode_;
    memsize = memsize_;
    ma = tysize = -1;
    console.clear();
    con_capture(&console);
    fill_cbuf();
    ap = 0xffff;
}

bytes header(uint16_t w = 16, uint16_t h = 16, uint8_t comps = 3, uint8_t samp = 0x22) {
    return cat({soi(), app0_jfif(), dqt(0, 1), dht_builtin(), sof0(w, h, comps, samp), sos(comps),
                {0x00}});
}

// The block decoders the known-value tests run: dh, and each fast build of dh_iq that the
// processor runs. dh_y decodes a luminance block with the one chosen.
using fast_dh = s16 (*)(s16, const huff_tab&, const huff_tab&, const s16*);
struct block_decoder { const char* name; fast_dh fast; };
std::vector<block_decoder> block_decoders() {
    std::vector<block_decoder> v{{"dh", nullptr}};
#ifdef MOXI_X86
    if (kernel_family(simd::sse2)) v.push_back({"dh_iq_sse2", dh_iq_sse2});
    if (kernel_family(simd::avx2)) v.push_back({"dh_iq_avx2", dh_iq_avx2});
#endif
    return v;
}
fast_dh decoder = nullptr;

s16 dh_y() {
    if (!decoder)
        return dh(1, d_dc0_c, d_dc0_i, d_dc0_s, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s, d_dc0_m,
                  d_ac0_m);
    huff_tab dc, ac;
    huff_tab_make(&dc, d_dc0_c, d_dc0_i, nullptr, d_dc0_s, d_dc0_m);
    huff_tab_make(&ac, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s, d_ac0_m);
    return decoder(1, dc, ac, qt_z[0]);
}

void build_tables() {
    d_dc0_m = mk_d_d_tbl(h_dc0_n, h_dc0_v, d_dc0_c, d_dc0_i, d_dc0_s);
    d_ac0_m = mk_d_a_tbl(h_ac0_n, h_ac0_v, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s);
    d_dc1_m = mk_d_d_tbl(h_dc1_n, h_dc1_v, d_dc1_c, d_dc1_i, d_dc1_s);
    d_ac1_m = mk_d_a_tbl(h_ac1_n, h_ac1_v, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s);
}

// Starts block decoding on raw entropy-coded bytes with the built-in tables.
void feed_entropy(const bytes& b) {
    feed(b);
    build_tables();
    lastp = 63;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TEST(Marker, ResultCodes) {
    struct row { const char* what; bytes b; s16 want; };
    const row rows[] = {
        {"complete header", header(), 1},
        {"garbage and FF FF D8 before the stream", cat({{0x00, 0x12, 0xff, 0xff}, header()}), 1},
        {"no start of image", {0x00, 0xff, 0x00, 0x12}, 0},
        {"fill bytes before every segment",
         cat({soi(), {0xff}, app0_jfif(), {0xff, 0xff}, dqt(0, 1), {0xff}, dht_builtin(),
              {0xff, 0xff, 0xff}, sof0(16, 16), {0xff}, sos(), {0x00}}), 1},
        {"end of file among fill bytes", cat({soi(), app0_jfif(), {0xff, 0xff}}), 0},
        {"SOI followed by a non-FF byte", {0xff, 0xd8, 0x00}, -2},
        {"ends right after the scan header", cat({soi(), dqt(0, 1), dht_builtin(), sof0(16, 16), sos()}), 0},
        {"segment length 1", cat({soi(), {0xff, 0xe1, 0x00, 0x01}, header()}), -2},
        {"segment length 0", cat({soi(), {0xff, 0xfe, 0x00, 0x00}}), -2},
        {"no FF after a segment", cat({soi(), app0_jfif(), {0x00}}), -2},
        {"precision 12", cat({soi(), seg(0xc0, {12, 0, 16, 0, 16, 1, 1, 0x11, 0})}), -2},
        {"height 0", cat({soi(), sof0(16, 0)}), -2},
        {"two components", cat({soi(), seg(0xc0, {8, 0, 16, 0, 16, 2, 1, 0x11, 0})}), -2},
        {"first component id 2", cat({soi(), seg(0xc0, {8, 0, 16, 0, 16, 1, 2, 0x11, 0})}), -2},
        {"greyscale sampling 0x12", cat({soi(), sof0(16, 16, 1, 0x12)}), -2},
        {"greyscale sampling 0x22 accepted", header(16, 16, 1, 0x22), 1},
        {"chroma sampled 2x1", cat({soi(), seg(0xc0, {8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x21, 0, 3, 0x11, 0})}), -2},
        {"quantisation table 4 in the frame", cat({soi(), seg(0xc0, {8, 0, 16, 0, 16, 1, 1, 0x11, 4})}), -2},
        {"DQT table byte 0x10 (16-bit)", cat({soi(), dqt(0x10, 1)}), -2},
        {"DQT shorter than its table", cat({soi(), seg(0xdb, {0, 1, 2, 3})}), -2},
        {"DHT counts over 16 for DC", cat({soi(), seg(0xc4, {0x00, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}), -2},
        {"DHT unknown class byte 0x20", cat({soi(), seg(0xc4, {0x20})}), -2},
        {"SOS with a different component count", cat({soi(), sof0(16, 16), sos(1)}), -2},
        {"progressive frame only", cat({soi(), seg(0xc2, {8, 0, 16, 0, 16, 1, 1, 0x11, 0}), sos(1)}), -2},
        {"width 4097", cat({soi(), sof0(4097, 16)}), -4},
        {"height 3841", cat({soi(), sof0(16, 3841)}), -4},
    };
    for (const row& r : rows) {
        feed(r.b);
        EXPECT_EQ(marker(), r.want) << r.what;
    }
}

TEST(Marker, SizeLimitsAndAutomaticMode) {
    struct row { uint16_t w, h; s16 memsz; s16 want_r; s16 want_mode; };
    const row rows[] = {
        {640, 480, 1, 1, 1},   {641, 480, 1, 1, 2},    {640, 481, 1, 1, 2},
        {1280, 960, 1, 1, 2},  {1281, 100, 1, 1, 4},   {2560, 1920, 1, 1, 4},
        {2561, 8, 1, 1, 5},    {100, 1921, 1, 1, 5},   {4096, 3840, 1, 1, 5},
        {4097, 8, 1, -4, 3},   {8, 3841, 1, -4, 3},    {1280, 8, 0, 1, 2},
        {1281, 8, 0, -4, 3},
    };
    for (const row& r : rows) {
        feed(header(r.w, r.h), 3, r.memsz);
        EXPECT_EQ(marker(), r.want_r) << r.w << "x" << r.h;
        EXPECT_EQ(mode, r.want_mode) << r.w << "x" << r.h;
    }
    // A PICT picture is limited by its total height; a band by its own height too.
    feed(header(64, 64), 3);
    ma = tysize = 3841;
    EXPECT_EQ(marker(), -4);
    feed(header(64, 3841), 1);
    ma = tysize = 100;
    EXPECT_EQ(marker(), -4);
    feed(header(64, 64), 3);
    ma = tysize = 1000;
    EXPECT_EQ(marker(), 1);
    EXPECT_EQ(mode, 4);
}

TEST(Marker, StoresSegments) {
    bytes two_dqt(65, 7);
    two_dqt[0] = 0;
    two_dqt.push_back(3);
    for (int k = 0; k < 64; ++k) two_dqt.push_back(uint8_t(k));
    bytes com300(300, 'x');
    com300[0] = 'A';
    feed(cat({soi(), seg(0xdb, two_dqt), seg(0xfe, com300), seg(0xfe, {}), seg(0xdd, {0, 5}),
              seg(0xdd, {0, 0}), seg(0xe1, {1, 2, 3}), dht_builtin(), sof0(16, 16), sos(), {0x12}}));
    ASSERT_EQ(marker(), 1);
    EXPECT_EQ(qt_z[0][63], 7);
    EXPECT_EQ(qt_z[3][63], 63);
    EXPECT_EQ(jfif_flg, 0);
    EXPECT_EQ(dri_flg, 0) << "a DRI of interval 0 turns restarts off";
    EXPECT_EQ(rst, 0);
    EXPECT_EQ(dht_flg, -1);
    EXPECT_EQ(dqt_flg, -1);
    EXPECT_EQ(sof0_flg, -1);
    std::string want = "Comment = A" + std::string(255, 'x') + "\nComment = \n";
    EXPECT_EQ(console, want);
    // ap is on the last byte of the scan header: the next fetch is the entropy byte.
    u8 b;
    ASSERT_EQ(next_byte(&b), 1);
    EXPECT_EQ(b, 0x12);

    // A DHT that defines only set 0 leaves the set 1 built-ins in place.
    bytes dc_only = {0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    feed(cat({soi(), app0_jfif(), seg(0xc4, dc_only), seg(0xc4, {0x12, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9})}));
    EXPECT_EQ(marker(), 0);
    EXPECT_EQ(jfif_flg, -1);
    EXPECT_EQ(h_dc0_n[0], 0);
    EXPECT_EQ(h_dc0_n[1], 1);
    EXPECT_EQ(h_dc0_v[0], 5);
    EXPECT_EQ(h_dc0_v[1], 1) << "values beyond the table keep what they held";
    EXPECT_EQ(h_dc1_n[1], 3);
    EXPECT_EQ(h_ac0_n[15], 125) << "table class 1 number 2 is read and dropped";
}

// ---------------------------------------------------------------------------------------

TEST(Huffman, BuiltInDecodeTables) {
    reset_program_state();
    build_tables();
    const u16 dc0_c[16] = {0, 0, 0x4000, 0xe000, 0xf000, 0xf800, 0xfc00, 0xfe00, 0xff00,
                           0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
    const u16 dc1_c[16] = {0, 0, 0xc000, 0xe000, 0xf000, 0xf800, 0xfc00, 0xfe00, 0xff00,
                           0xff80, 0xffc0, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
    const u16 ac0_c[16] = {0, 0, 0x8000, 0xa000, 0xd000, 0xe800, 0xf000, 0xf800, 0xfb00,
                           0xfd80, 0xfec0, 0xff40, 0xff80, 0xff80, 0xff80, 0xff82};
    const u16 ac1_c[16] = {0, 0, 0x8000, 0xa000, 0xc000, 0xe000, 0xf000, 0xf600, 0xfa00,
                           0xfd80, 0xfec0, 0xff40, 0xff80, 0xff80, 0xff84, 0xff88};
    const int dc0_i[16] = {-1, 0, 1, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1};
    const int dc1_i[16] = {-1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1, -1};
    const int ac0_i[16] = {-1, 0, 2, 3, 6, 9, 11, 15, 18, 23, 28, 32, -1, -1, 36, 37};
    const int ac1_i[16] = {-1, 0, 2, 3, 5, 9, 13, 16, 20, 27, 32, 36, -1, 40, 41, 43};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(d_dc0_c[k], dc0_c[k]) << k;
        EXPECT_EQ(d_dc1_c[k], dc1_c[k]) << k;
        EXPECT_EQ(d_ac0_c[k], ac0_c[k]) << k;
        EXPECT_EQ(d_ac1_c[k], ac1_c[k]) << k;
        if (dc0_i[k] >= 0) { EXPECT_EQ(d_dc0_i[k], dc0_i[k]) << k; }
        if (dc1_i[k] >= 0) { EXPECT_EQ(d_dc1_i[k], dc1_i[k]) << k; }
        if (ac0_i[k] >= 0) { EXPECT_EQ(d_ac0_i[k], ac0_i[k]) << k; }
        if (ac1_i[k] >= 0) { EXPECT_EQ(d_ac1_i[k], ac1_i[k]) << k; }
    }
    EXPECT_EQ(d_dc0_m, 12);
    EXPECT_EQ(d_dc1_m, 12);
    EXPECT_EQ(d_ac0_m, 162);
    EXPECT_EQ(d_ac1_m, 162);
    EXPECT_EQ(d_ac0_n[3], 0);
    EXPECT_EQ(d_ac0_s[3], 0) << "0x00, end of block, is the fourth luminance AC code";
    EXPECT_EQ(d_ac0_n[5], 1);
    EXPECT_EQ(d_ac0_s[5], 1);
    // As the fast block decoder lays them out: the short position, and the end-of-block
    // codes 1010 (K.5) and 00 (K.6) for the test before the lookup.
    huff_tab a0, a1, d0;
    huff_tab_make(&a0, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s, d_ac0_m);
    huff_tab_make(&a1, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s, d_ac1_m);
    huff_tab_make(&d0, d_dc0_c, d_dc0_i, nullptr, d_dc0_s, d_dc0_m);
    EXPECT_TRUE(a0.canonical && a1.canonical && d0.canonical);
    EXPECT_EQ(a0.eob_len, 4u);
    EXPECT_EQ(a0.eob_bits, 0xau);
    EXPECT_EQ(a1.eob_len, 2u);
    EXPECT_EQ(a1.eob_bits, 0u);
    EXPECT_EQ(d0.eob_bits, 0x10000u) << "no end of block in a DC table";
    // An AC table without the symbol 0x00 has no end-of-block code to test for.
    u16 run[162] = {}, size[162];
    for (u16& v : size) v = 1;
    huff_tab none;
    huff_tab_make(&none, d_ac0_c, d_ac0_i, run, size, d_ac0_m);
    EXPECT_EQ(none.eob_bits, 0x10000u);
}

// The built-in tables match what cjpeg writes into its files (it uses the same tables).
TEST(Huffman, BuiltInTablesMatchAnEncoder) {
    std::string f = read_file(fixture("s22-100x50.jpg"));
    size_t i = f.find("\xff\xc4");
    ASSERT_NE(i, std::string::npos);
    bytes want = dht_builtin();
    // cjpeg writes one DHT segment per table: compare table by table.
    size_t found = 0;
    for (size_t p = 0; (p = f.find("\xff\xc4", p)) != std::string::npos; p += 2) {
        size_t n = size_t(u8(f[p + 2]) << 8 | u8(f[p + 3])) - 2;
        std::string payload = f.substr(p + 4, n);
        std::string all = str(want).substr(4);
        EXPECT_NE(all.find(payload), std::string::npos) << "table " << int(u8(payload[0]));
        ++found;
    }
    EXPECT_EQ(found, 4u);
}

// The canonical code of a symbol of an Annex K table (T.81 Annex C), as a bit string.
std::string code_of(const u8* n, const u8* v, u8 sym) {
    unsigned c = 0, k = 0;
    for (int len = 1; len <= 16; ++len, c <<= 1)
        for (int i = 0; i < n[len - 1]; ++i, ++c, ++k)
            if (v[k] == sym) {
                std::string b;
                for (int bit = len - 1; bit >= 0; --bit) b += (c >> bit) & 1 ? '1' : '0';
                return b;
            }
    return "?";
}
std::string ac0(u8 sym) { return code_of(k5_n, k5_v, sym); }
// Blocks of DC difference 0 and EOB, put after a test's blocks so that enough bits follow
// them for the fast decoders to take their fast path.
std::string tail() {
    std::string t;
    for (int k = 0; k < 12; ++k) t += "00" + ac0(0x00);
    return t;
}

// Packs a bit string ('0', '1', blanks ignored) into entropy-coded bytes: padded with ones,
// FF stuffed with 00, and ended by EOI.
bytes bits(const std::string& s) {
    std::string b;
    for (char c : s)
        if (c == '0' || c == '1') b += c;
    while (b.size() % 8) b += '1';
    bytes out;
    for (size_t i = 0; i < b.size(); i += 8) {
        u8 v = u8(std::stoi(b.substr(i, 8), nullptr, 2));
        out.push_back(v);
        if (v == 0xff) out.push_back(0x00);
    }
    out.push_back(0xff);
    out.push_back(0xd9);
    return out;
}

TEST(Huffman, DcDifferencesAndPredictor) {
    for (const block_decoder& d : block_decoders()) {
        SCOPED_TRACE(d.name);
        decoder = d.fast;
        // With the luminance DC table: 00 is a difference of 0, 010 then 1 is +1, 011 then 01
        // is -2; 111111110 (category 11) then 10000000000 is +1024. Each block ends with EOB.
        std::string eob = ac0(0x00);
        feed_entropy(bits("010 1" + eob + "00" + eob + "011 01" + eob + "111111110 10000000000" + eob +
                                tail()));
        const s16 want[] = {1, 1, -1, 1023};
        for (s16 w : want) {
            ASSERT_EQ(dh_y(), 1);
            EXPECT_EQ(qed[0], w);
            EXPECT_EQ(lastp, 0);
        }
        EXPECT_EQ(def_dc[1], 1023);
        EXPECT_EQ(def_dc[2], 0) << "each component keeps its own predictor";
    }
    decoder = nullptr;
}

TEST(Huffman, AcCodesRunsAndEnds) {
    for (const block_decoder& d : block_decoders()) {
        SCOPED_TRACE(d.name);
        decoder = d.fast;
        // 0/1 with bit 1: +1 at 1; ZRL moves 16 on; 0/9 (a 16-bit code) with 100000000: +256 at
        // 18; EOB. The next block finds lastp 18 and clears what this one wrote.
        feed_entropy(bits("00" + ac0(0x01) + "1" + ac0(0xf0) + ac0(0x09) + "100000000" + ac0(0x00) +
                          "00" + ac0(0x00) + tail()));
        EXPECT_EQ(ac0(0x09), "1111111110000010");
        ASSERT_EQ(dh_y(), 1);
        EXPECT_EQ(qed[1], 1);
        EXPECT_EQ(qed[18], 256);
        EXPECT_EQ(lastp, 18);
        for (int k = 2; k < 64; ++k)
            if (k != 18) { EXPECT_EQ(qed[k], 0) << k; }
        ASSERT_EQ(dh_y(), 1);
        EXPECT_EQ(plastp, 18);
        for (int k = 1; k < 64; ++k) EXPECT_EQ(qed[k], 0) << k;
        // A coefficient at 63 needs no EOB: 0/1 at 1, then 15/1 three times (to 49), then
        // run 13 size 1 lands on 63 and the block is done.
        std::string to63 = "00" + ac0(0x01) + "1";
        for (int k = 0; k < 3; ++k) to63 += ac0(0xf1) + "1";
        to63 += ac0(0xd1) + "0";
        feed_entropy(bits(to63 + "00" + ac0(0x00) + tail()));
        ASSERT_EQ(dh_y(), 1);
        EXPECT_EQ(lastp, 63);
        EXPECT_EQ(qed[63], -1);
        ASSERT_EQ(dh_y(), 1) << "the next block starts right after";
    }
    decoder = nullptr;
}

TEST(Huffman, DamagedData) {
    for (const block_decoder& d : block_decoders()) {
        SCOPED_TRACE(d.name);
        decoder = d.fast;
        // A window that is no code (sixteen ones) ends the block; nothing is written past it.
        feed_entropy(bits("00 1111111111111111 1111"));
        ASSERT_EQ(dh_y(), 1);
        EXPECT_EQ(lastp, 0);
        // A run past the end: 15/1 four times would reach 65: the last is dropped, block ends.
        std::string past = "00";
        for (int k = 0; k < 4; ++k) past += ac0(0xf1) + "1";
        feed_entropy(bits(past + "00" + ac0(0x00) + tail()));
        ASSERT_EQ(dh_y(), 1);
        EXPECT_EQ(lastp, 48);
        EXPECT_EQ(qed[48], 1);
        ASSERT_EQ(dh_y(), 1);
        // A marker that may not stand inside the data, also after fill bytes.
        feed_entropy({0x12, 0xff, 0xc4, 0x00});
        EXPECT_EQ(dh_y(), -3);
        feed_entropy({0x12, 0xff, 0xff, 0xff, 0xc4, 0x00});
        EXPECT_EQ(dh_y(), -3);
    }
    decoder = nullptr;
}

TEST(BitReader, StuffingMarkersAndEnds) {
    feed_entropy({0xff, 0x00, 0x12});
    ASSERT_EQ(get_code(), 1);
    EXPECT_EQ(dp_c1, 0xff12);
    EXPECT_EQ(dp_l, 16);

    // FF as the last byte of a fill and 00 as the first of the next.
    bytes big(cbuf_size + 3, 0x00);
    big[cbuf_size - 1] = 0xff;
    big[cbuf_size] = 0x00;
    big[cbuf_size + 1] = 0x34;
    feed_entropy(big);
    ap = cbuf_size - 2;
    ASSERT_EQ(get_code(), 1);
    EXPECT_EQ(dp_c1, 0xff34);

    // EOI and SOS set eoi_flg; RSTn sets rst_flg; the window keeps its bits. Fill bytes
    // 0xFF before the code are passed; ap stays on the code.
    for (int fill = 0; fill < 3; ++fill)
        for (u8 m : {u8(0xd9), u8(0xda), u8(0xd3)}) {
            bytes b{0xab, 0xff};
            b.insert(b.end(), size_t(fill), 0xff);
            b.insert(b.end(), {m, 0x55});
            feed_entropy(b);
            ASSERT_EQ(get_code(), 1);
            EXPECT_EQ(dp_c1, 0xab00);
            EXPECT_EQ(dp_l, 8);
            EXPECT_EQ(m == 0xd3 ? rst_flg : eoi_flg, -1);
            EXPECT_EQ(get_code(), 1) << "no more bytes are read";
            EXPECT_EQ(ap, 2 + fill);
        }
    // A stuffed zero after fill bytes is one data byte FF; the file ending among fill bytes
    // is the end of the file: the bits held are kept.
    feed_entropy({0xff, 0xff, 0x00, 0x12});
    ASSERT_EQ(get_code(), 1);
    EXPECT_EQ(dp_c1, 0xff12);
    feed_entropy({0x5a, 0xff, 0xff});
    ASSERT_EQ(get_code(), 1);
    EXPECT_EQ(eof_flg, -1);
    EXPECT_EQ(dp_c1, 0x5a00);
    EXPECT_EQ(dp_l, 8);
    // A fill byte as the last byte of a fill of the buffer, the code in the next.
    bytes split(cbuf_size + 2, 0x00);
    split[cbuf_size - 2] = 0xff;
    split[cbuf_size - 1] = 0xff;
    split[cbuf_size] = 0xd0;
    feed_entropy(split);
    ap = cbuf_size - 3;
    ASSERT_EQ(get_code(), 1);
    EXPECT_EQ(rst_flg, -1);
    EXPECT_EQ(ap, 0);

    // At the end of the file the bits held are still decoded; past them the block fails.
    feed_entropy({0x5a});   // 010 1 1010: a whole block in the last byte
    EXPECT_EQ(dh_y(), 1);
    EXPECT_EQ(qed[0], 1);
    EXPECT_EQ(dh_y(), 0);

    // A refill that fails is reported and leaves the position where it was.
    feed_entropy(bytes(cbuf_size + 10, 0x00));
    f_fail_reads("m", 0);
    f_close(handle);
    handle = s16(f_open("m"));
    ap = cbuf_size - 1;
    cbuf_n = cbuf_size;
    u8 b;
    EXPECT_EQ(next_byte(&b), -1);
    EXPECT_EQ(ap, cbuf_size - 1);
    EXPECT_EQ(next_byte(&b), -1);
}

TEST(Restart, Skip) {
    struct row { const char* what; bytes b; bool flag_set; s16 want; s16 want_eoi; u16 next; };
    const row rows[] = {
        {"marker already met", {0x77}, true, 1, 0, 0x77},
        {"marker read here", {0xff, 0xd5, 0x77}, false, 1, 0, 0x77},
        {"EOI where the marker is due", {0xff, 0xd9}, false, 1, -1, 0},
        {"00 where the marker is due", {0x00}, false, -3, 0, 0},
        {"FF C0 where the marker is due", {0xff, 0xc0}, false, -3, 0, 0},
        {"fill byte before the marker", {0xff, 0xff, 0xd0, 0x77}, false, 1, 0, 0x77},
        {"fill bytes before EOI", {0xff, 0xff, 0xff, 0xd9}, false, 1, -1, 0},
        {"fill bytes, then a bad code", {0xff, 0xff, 0xc4}, false, -3, 0, 0},
        {"end of file among fill bytes", {0xff, 0xff}, false, 0, 0, 0},
        {"end of file", {}, false, 0, 0, 0},
    };
    for (const row& r : rows) {
        feed_entropy(r.b);
        def_dc[1] = def_dc[2] = def_dc[3] = 9;
        dp_c1 = 0xf000;
        dp_l = 4;
        rst_flg = r.flag_set ? -1 : 0;
        EXPECT_EQ(rst_skip(), r.want) << r.what;
        EXPECT_EQ(def_dc[1] | def_dc[2] | def_dc[3], 0) << r.what;
        EXPECT_EQ(eoi_flg, r.want_eoi) << r.what;
        if (r.want == 1 && !r.want_eoi) {
            EXPECT_EQ(dp_l, 0) << r.what;
            EXPECT_EQ(rst_flg, 0) << r.what;
            ASSERT_EQ(get_code(), 1);
            EXPECT_EQ(dp_c1 >> 8, r.next) << r.what;
        }
    }
    // After an EOI nothing more is read.
    feed_entropy({0xff, 0xd0});
    eoi_flg = -1;
    EXPECT_EQ(rst_skip(), 1);
    EXPECT_EQ(ap, 0xffff);
}

// ---------------------------------------------------------------------------------------

TEST(Dequant, PositionsAndProducts) {
    reset_program_state();
    s16 q[64];
    for (int k = 0; k < 64; ++k) q[k] = s16(k + 1);
    // First block: lastp 20 after 63, then a DC-only block clears positions 1 to 20.
    for (int k = 0; k < 64; ++k) { qed[k] = k <= 20 ? s16(2) : s16(0); ded[k] = 99; }
    plastp = 63; lastp = 20;
    iq(q);
    EXPECT_EQ(ded[zigzag[20]], 42);
    EXPECT_EQ(ded[zigzag[21]], 0);
    EXPECT_EQ(ded[63], 0);
    for (int k = 1; k < 64; ++k) qed[k] = 0;
    qed[0] = 3;
    plastp = 20; lastp = 0;
    iq(q);
    EXPECT_EQ(ded[0], 3);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(ded[k], 0) << k;
    // A product outside 16 bits keeps its low 16 bits.
    qed[0] = 2047;
    q[0] = 255;
    iq(q);
    EXPECT_EQ(ded[0], -2303);
}

// The known values below hold for every kernel family this processor runs.
#define FOR_EACH_FAMILY(t) for (const kernel_table* t : kernel_families())

// The one-dimensional network written out plainly in 64 bits, all eight inputs, no
// shortcut. A sum wraps to 32 bits only where that changes a result: before each
// truncating shift and at the outputs (additions and products commute with the wrap).
long long w32(long long v) { return s32(u32(uint64_t(v))); }
void plain_1d(const long long* d, long long* o) {
    long long t10 = (d[0] + d[4]) * 23170, t11 = (d[0] - d[4]) * 23170;
    long long t12 = d[2] * 12539 - d[6] * 30273, t13 = d[6] * 12539 + d[2] * 30273;
    long long t20 = w32(t10 + t13) >> 13, t21 = w32(t11 + t12) >> 13;
    long long t22 = w32(t11 - t12) >> 13, t23 = w32(t10 - t13) >> 13;
    long long t30 = w32((d[3] + d[5]) * 23170) >> 12, t31 = w32((d[3] - d[5]) * 23170) >> 12;
    long long d1 = d[1] * 8, d7 = d[7] * 8;
    long long t40 = d1 + t30, t41 = d7 + t31, t42 = d1 - t30, t43 = d7 - t31;
    long long t50 = w32(t40 * 32138 + t41 * 6392) >> 16, t51 = w32(t40 * 6392 - t41 * 32138) >> 16;
    long long t52 = w32(t42 * 18204 + t43 * 27245) >> 16, t53 = w32(t42 * 27245 - t43 * 18204) >> 16;
    o[0] = t20 + t50; o[1] = t21 + t53; o[2] = t22 + t52; o[3] = t23 + t51;
    o[4] = t23 - t51; o[5] = t22 - t52; o[6] = t21 - t53; o[7] = t20 - t50;
    for (int k = 0; k < 8; ++k) o[k] = w32(o[k]);
}

// ded through the network by rows, then by columns; the results' low 16 bits.
void plain_2d(s16* out) {
    long long temp[64], d[8], o[8];
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) d[k] = ded[8 * r + k];
        plain_1d(d, o);
        for (int k = 0; k < 8; ++k) temp[8 * k + r] = o[k];
    }
    for (int x = 0; x < 8; ++x) {
        plain_1d(temp + 8 * x, o);
        for (int y = 0; y < 8; ++y) out[8 * y + x] = s16(u16(uint64_t(o[y])));
    }
}

TEST(Idct, KnownBlocks) {
    const s16 row[8] = {175, 149, 98, 33, -34, -99, -150, -176};
    const s16 col[8] = {176, 149, 99, 35, -35, -99, -149, -176};
    struct block { int idx; s16 v; s16 flat; const s16* by_x; const s16* by_y; };
    const block blocks[] = {{0, 8, 62, nullptr, nullptr}, {0, -1024, -8194, nullptr, nullptr},
                            {0, 0, 0, nullptr, nullptr},  {1, 16, 0, row, nullptr},
                            {8, 16, 0, nullptr, col}};
    s16 out[64];
    FOR_EACH_FAMILY(t) {
        for (const block& b : blocks) {
            std::memset(ded, 0, sizeof ded);
            ded[b.idx] = b.v;
            t->idct(out);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    s16 want = b.by_x ? b.by_x[x] : b.by_y ? b.by_y[y] : b.flat;
                    ASSERT_EQ(out[8 * y + x], want) << t->name << " " << b.idx << "=" << b.v
                                                    << " at " << y << "," << x;
                }
        }
        // Extreme coefficients: every sum leaves 32 bits and must wrap as two's complement
        // (UBSan checks the arithmetic), as the 64-bit model wrapped at the shifts does.
        s16 want[64];
        for (int pattern = 0; pattern < 3; ++pattern) {
            for (int k = 0; k < 64; ++k)
                ded[k] = pattern == 0 ? (k & 1 ? s16(-32768) : s16(32767))
                         : pattern == 1 ? s16(-32768) : s16((k * 37 + 11) % 5 < 2 ? 32767 : -32767);
            plain_2d(want);
            t->idct(out);
            for (int k = 0; k < 64; ++k) ASSERT_EQ(out[k], want[k]) << t->name << " " << pattern << " at " << k;
        }
    }
}

TEST(Idct, EqualsTheFullNetworkAndTheRealTransform) {
    uint32_t seed = 12345;
    auto rnd = [&]() { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    s16 out[64], want[64];
    auto fams = kernel_families();
    for (int n = 0; n < 20000; ++n) {
        // Blocks as quantised data makes them: a few low frequencies, of varying reach.
        std::memset(ded, 0, sizeof ded);
        int reach = int(rnd() % 64);
        for (int k = 0; k <= reach; ++k)
            if (rnd() % 3 == 0 || k == 0) ded[zigzag[k]] = s16((int(rnd() % 1024) - 512) / (1 + k / 4));
        plain_2d(want);
        for (const kernel_table* t : fams) {
            t->idct(out);
            ASSERT_EQ(0, std::memcmp(out, want, sizeof out)) << t->name << " " << n;
        }
        // 64 times the inverse transform of T.81 A.3.3, within what the truncations lose:
        // the row pass truncates to whole units of its 8-fold scale, which the column pass
        // multiplies by 8 again (below one level of the sample in all).
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                        sum += cu * cv * ded[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                if (std::abs(sum) < 1900) {   // results in 16 bits
                    ASSERT_NEAR(want[8 * y + x], 64 * sum / 4, 48) << n << " at " << y << "," << x;
                }
            }
    }
}

TEST(Colour, ConversionExamples) {
    struct row { s16 y, cb, cr; s16 r, g, b; };
    const row rows[] = {
        {0, 0, 0, 128, 128, 128},       {-8192, 0, 0, 0, 0, 0},
        {8128, 0, 0, 255, 255, 255},    {8191, 0, 0, 255, 255, 255},
        {-1, 0, 0, 127, 127, 127},      {-64, 0, 0, 127, 127, 127},
        {-65, 0, 0, 126, 126, 126},     {0, 0, 6400, 255, 56, 128},
        {0, 3200, -3200, 57, 146, 216}, {0, -1, 0, 128, 128, 127},
        {8128, 8128, 8128, 255, 120, 255},
        // Beyond the nominal range: 32-bit sums, then clamped (no 16-bit wrap).
        {32767, 32767, 32767, 255, 98, 255}, {-32768, -32768, -32768, 0, 157, 0},
        {32767, 0, 0, 255, 255, 255},   {-32768, 0, 0, 0, 0, 0},
    };
    using fn = void (*)();
    using slot = fn kernel_table::*;
    // Every conversion sees one colour everywhere, so every pixel it writes has it.
    const std::pair<slot, int> convs[] = {{&kernel_table::ctd1, 64}, {&kernel_table::ctd1_grey, 64},
                                          {&kernel_table::ctd2, 128}, {&kernel_table::ctd4, 256},
                                          {&kernel_table::ctd41, 256}};
    FOR_EACH_FAMILY(t) {
        for (const row& r : rows)
            for (auto [s, n] : convs) {
                if (s == &kernel_table::ctd1_grey && (r.cb || r.cr)) continue;
                for (int k = 0; k < 256; ++k) ya[k] = r.y;
                for (int k = 0; k < 64; ++k) { cb[k] = r.cb; cr[k] = r.cr; }
                (t->*s)();
                for (int k = 0; k < n; ++k) {
                    ASSERT_EQ(rbuf[k], r.r) << t->name << " " << n << ": " << r.y << " " << r.cb << " " << r.cr;
                    ASSERT_EQ(gbuf[k], r.g) << t->name << " " << n << ": " << r.y << " " << r.cb << " " << r.cr;
                    ASSERT_EQ(bbuf[k], r.b) << t->name << " " << n << ": " << r.y << " " << r.cb << " " << r.cr;
                }
            }
    }
}

TEST(Colour, ScanTablesPlacePixels) {
    const s16 y4[24] = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 64, 65, 72, 73, 66, 67, 74, 75};
    const s16 rgb[20] = {0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23, 8, 9, 24, 25};
    const s16 y2[20] = {0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 67, 68, 69, 70, 71, 8, 9, 10, 11};
    for (int k = 0; k < 24; ++k) EXPECT_EQ(yscan4[k], y4[k]) << k;
    for (int k = 0; k < 20; ++k) EXPECT_EQ(rgbscan[k], rgb[k]) << k;
    for (int k = 0; k < 20; ++k) EXPECT_EQ(yscan2[k], y2[k]) << k;
    EXPECT_EQ(yscan4[32], 16);
    EXPECT_EQ(rgbscan[35], 49);
    EXPECT_EQ(yscan41[16], 128);
    EXPECT_EQ(yscan41[31], 199);
    EXPECT_EQ(yscan41[32], 8);

    // Each luminance sample lands at its raster position, with its own chroma sample.
    auto check = [](const char* name, void (*ctd)(), int w, int blocks_across, int rows) {
        for (int k = 0; k < 256; ++k) ya[k] = s16((k - 128) * 64);   // level = k
        for (int i = 0; i < 64; ++i) { cb[i] = 0; cr[i] = s16(i * 64); }
        ctd();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < w; ++c) {
                int blk = (r / 8) * blocks_across + c / 8;
                int yk = 64 * blk + 8 * (r % 8) + c % 8;
                int ci = (r * 8 / rows) * 8 + c * 8 / w;
                s16 r_want = s16(std::min(255, yk + ((s32(ci * 64) * 22970) >> 14 >> 6)));
                ASSERT_LE(gbuf[r * w + c], yk) << name << " " << w << " " << r << "," << c;
                ASSERT_NEAR(rbuf[r * w + c], r_want, 1) << name << " " << w << " " << r << "," << c;
            }
    };
    FOR_EACH_FAMILY(t) {
        check(t->name, t->ctd1, 8, 1, 8);
        check(t->name, t->ctd2, 16, 2, 8);
        check(t->name, t->ctd4, 16, 2, 16);
        check(t->name, t->ctd41, 32, 4, 8);
    }
}

TEST(Pack, Rgb565) {
    struct row { s16 r, g, b; u16 want; };
    const row rows[] = {{255, 255, 255, 0xffff}, {0, 0, 0, 0}, {255, 0, 0, 0xf800},
                        {0, 255, 0, 0x07e0},     {0, 0, 255, 0x001f}, {128, 128, 128, 0x8410},
                        {7, 3, 7, 0},            {8, 4, 8, 0x0821}};
    using fn = void (*)(u32, s16);
    using slot = fn kernel_table::*;
    // Each packer with its MCU width and height, into a strip of twice that width.
    struct packer { slot s; int w, h; };
    const packer packers[] = {{&kernel_table::vtd1w, 8, 8}, {&kernel_table::vtd2w, 16, 8},
                              {&kernel_table::vtd4w, 16, 16}, {&kernel_table::vtd41w, 32, 8}};
    wbuf = strip;
    FOR_EACH_FAMILY(t) {
        for (const row& r : rows)
            for (const packer& p : packers) {
                for (int k = 0; k < 256; ++k) { rbuf[k] = r.r; gbuf[k] = r.g; bbuf[k] = r.b; }
                std::fill(strip, strip + 1024, 0x5a5a);
                (t->*p.s)(u32(p.w), s16(p.w));   // the right-hand MCU of the strip
                for (int e = 0; e < 2 * p.w * p.h; ++e) {
                    bool in = e % (2 * p.w) >= p.w;
                    ASSERT_EQ(strip[e], in ? r.want : 0x5a5a) << t->name << " " << p.w << "x" << p.h << " " << e;
                }
                ASSERT_EQ(strip[2 * p.w * p.h], 0x5a5a) << t->name << " " << p.w << "x" << p.h;
            }
        // vtd4w at column 16 of a 64-pixel strip: rows at 16..31, 80..95, ..., 976..991.
        std::fill(strip, strip + 1024, 0);
        for (int k = 0; k < 256; ++k) { rbuf[k] = 255; gbuf[k] = 255; bbuf[k] = 255; }
        t->vtd4w(16, 48);
        for (int e = 0; e < 1024; ++e) {
            bool in = e % 64 >= 16 && e % 64 < 32;
            ASSERT_EQ(strip[e], in ? 0xffff : 0) << t->name << " " << e;
        }
        // The last MCU of a 4096-wide 2x2 strip ends on the last element.
        strip[65535] = 0;
        t->vtd4w(4080, 4080);
        EXPECT_EQ(strip[65535], 0xffff) << t->name;
    }
}

TEST(Reduce, KeepsTopLeftOfEachSquare) {
    struct row { int r, x_fit, s; };
    const row rows[] = {{8, 112, 2}, {16, 64, 1}, {16, 48, 3}, {8, 8, 3}};
    for (const row& c : rows) {
        for (int i = 0; i < c.r; ++i)
            for (int j = 0; j < c.x_fit; ++j) strip[i * c.x_fit + j] = u16(i * 1000 + j + 1);
        wbuf = strip;
        reduce(c.r, c.x_fit, c.s);
        int k = 1 << c.s, w = c.x_fit >> c.s;
        for (int i = 0; i < c.r / k; ++i)
            for (int j = 0; j < c.x_fit; ++j)
                ASSERT_EQ(strip[i * c.x_fit + j], j < w ? u16(k * i * 1000 + k * j + 1) : 0)
                    << c.r << " " << c.x_fit << " " << c.s << " " << i << "," << j;
    }
}

TEST(Board, RestoreImageClips) {
    setenv("GAINIT", "null", 1);
    board_reset();
    ASSERT_EQ(GAinit(ga_find), 0);
    GAclrScreen();
    std::vector<u16> buf(size_t(20) * 10);
    for (size_t k = 0; k < buf.size(); ++k) buf[k] = u16(k + 1);
    struct row { int x1, y1; };
    const row rows[] = {{-5, -3}, {630, 475}, {-30, 0}, {0, -20}, {700, 10}, {10, 500}};
    for (const row& r : rows) {
        GAclrScreen();
        GArestoreImage(r.x1, r.y1, r.x1 + 19, r.y1 + 9, 1, buf.data());
        for (int y = 0; y < scr_h; ++y)
            for (int x = 0; x < scr_w; ++x) {
                int bx = x - r.x1, by = y - r.y1;
                u16 want = bx >= 0 && bx < 20 && by >= 0 && by < 10 ? buf[size_t(by) * 20 + bx] : 0;
                ASSERT_EQ(screen[y * scr_w + x], want) << r.x1 << "," << r.y1 << " at " << x << "," << y;
            }
    }
    // Odd widths: rows in the buffer are rounded up to even.
    GAclrScreen();
    GArestoreImage(0, 0, 2, 1, 1, buf.data());
    EXPECT_EQ(screen[scr_w], buf[4]);
    GAterm(0);
    EXPECT_NE(GAinit(ga_640x480), 0) << "the board is released";
}
