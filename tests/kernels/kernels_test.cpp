// kernels_test.cpp - every optimised kernel against its plain version (plain.hpp) on
// random inputs over the whole range the types allow, and on known examples: the inverse
// DCT, colour conversion, packing, and the bit reader with block decoding (with and
// without the dequantisation folded in), state included.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "inter/cpu.hpp"
#include "inter/ct.hpp"
#include "inter/dct.hpp"
#include "inter/huffman.hpp"
#include "inter/q.hpp"
#include "blocks.hpp"
#include "plain.hpp"
#include "platform/file.hpp"
#include "state.hpp"

namespace {
using namespace blocks;

std::mt19937 rng(20261220);
u32 rnd() { return u32(rng()); }
s16 any16() { return s16(u16(rnd())); }
// Mostly small values, as quantised data gives, sometimes anything.
s16 coef() {
    u32 k = rnd() % 8;
    if (k == 0) return any16();
    if (k < 4) return 0;
    return s16(s32(rnd() % 2048) - 1024);
}

// The implementations of a kernel to check: the dispatched one, and SSE2 and AVX2 each
// where the processor runs it, whatever the dispatch chose.
template <class F>
std::vector<F> variants(F dispatched, [[maybe_unused]] F sse2, [[maybe_unused]] F avx2) {
    std::vector<F> v{dispatched};
#ifdef MOXI_X86
    if (__builtin_cpu_supports("sse2")) v.push_back(sse2);
    if (__builtin_cpu_supports("avx2")) v.push_back(avx2);
#endif
    return v;
}

// --- Inverse DCT -------------------------------------------------------------------------

void fill_ded(int kind) {
    std::memset(ded, 0, sizeof ded);
    switch (kind) {
        case 0: for (s16& d : ded) d = any16(); break;              // the whole 16-bit range
        case 1: for (s16& d : ded) d = coef(); break;
        case 2: ded[0] = any16(); break;                            // DC only
        default: {                                                  // a few low frequencies
            int n = int(rnd() % 10);
            for (int k = 0; k < n; ++k) ded[zigzag[rnd() % 20]] = coef();
        }
    }
}

TEST(Kernels, IdctMatchesPlainOnRandomBlocks) {
#ifdef MOXI_X86
    auto vs = variants<void (*)(s16*)>(idct, idct_sse2, idct_avx2);
#else
    auto vs = variants<void (*)(s16*)>(idct, idct, idct);
#endif
    for (int n = 0; n < 200000; ++n) {
        fill_ded(n % 4);
        s16 want[64], got[64];
        plain::idct(want);
        for (auto f : vs) {
            f(got);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "block " << n;
        }
    }
}

TEST(Kernels, IdctKnownBlocks) {
    struct { int index; s16 value; s16 out0, out1, out7, out8; } cases[] = {
        {0, 8, 62, 62, 62, 62}, {0, -1024, -8194, -8194, -8194, -8194},
        {1, 16, 175, 149, -176, 175}, {8, 16, 176, 176, 176, 149}, {0, 0, 0, 0, 0, 0}};
#ifdef MOXI_X86
    auto vs = variants<void (*)(s16*)>(idct, idct_sse2, idct_avx2);
#else
    auto vs = variants<void (*)(s16*)>(idct, idct, idct);
#endif
    for (auto& c : cases)
        for (auto f : vs) {
            std::memset(ded, 0, sizeof ded);
            ded[c.index] = c.value;
            s16 o[64];
            f(o);
            EXPECT_EQ(o[0], c.out0) << c.index << " " << c.value;
            EXPECT_EQ(o[1], c.out1);
            EXPECT_EQ(o[7], c.out7);
            EXPECT_EQ(o[8], c.out8);
        }
}

// --- Colour conversion and packing --------------------------------------------------------

void fill_samples(int kind) {
    for (int k = 0; k < 256; ++k) ya[k] = kind ? s16(s32(rnd() % 16384) - 8192) : any16();
    for (int k = 0; k < 64; ++k) {
        cb[k] = kind ? s16(s32(rnd() % 16384) - 8192) : any16();
        cr[k] = kind ? s16(s32(rnd() % 16384) - 8192) : any16();
    }
}

struct units { s16 r[256], g[256], b[256]; };
units grab() {
    units u;
    std::memcpy(u.r, rbuf, sizeof u.r);
    std::memcpy(u.g, gbuf, sizeof u.g);
    std::memcpy(u.b, bbuf, sizeof u.b);
    return u;
}

TEST(Kernels, ColourConversionMatchesPlain) {
    using fn = void (*)();
    struct family { const char* name; fn plain_f; std::vector<fn> fast; int n; };
#ifdef MOXI_X86
    family fams[] = {{"ctd1", plain::ctd1, variants<fn>(ctd1, ctd1_sse2, ctd1_avx2), 64},
                     {"ctd2", plain::ctd2, variants<fn>(ctd2, ctd2_sse2, ctd2_avx2), 128},
                     {"ctd4", plain::ctd4, variants<fn>(ctd4, ctd4_sse2, ctd4_avx2), 256},
                     {"ctd41", plain::ctd41, variants<fn>(ctd41, ctd41_sse2, ctd41_avx2), 256}};
#else
    family fams[] = {{"ctd1", plain::ctd1, {ctd1}, 64}, {"ctd2", plain::ctd2, {ctd2}, 128},
                     {"ctd4", plain::ctd4, {ctd4}, 256}, {"ctd41", plain::ctd41, {ctd41}, 256}};
#endif
    for (auto& f : fams)
        for (int n = 0; n < 20000; ++n) {
            fill_samples(n & 1);
            std::memset(rbuf, 0x55, sizeof rbuf);
            f.plain_f();
            units want = grab();
            for (fn g : f.fast) {
                std::memset(rbuf, 0x55, sizeof rbuf);
                g();
                units got = grab();
                ASSERT_EQ(0, std::memcmp(want.r, got.r, sizeof(s16) * f.n)) << f.name << " " << n;
                ASSERT_EQ(0, std::memcmp(want.g, got.g, sizeof(s16) * f.n)) << f.name;
                ASSERT_EQ(0, std::memcmp(want.b, got.b, sizeof(s16) * f.n)) << f.name;
            }
        }
}

TEST(Kernels, GreyConversionMatchesPlain) {
    using fn = void (*)();
#ifdef MOXI_X86
    std::vector<fn> fast = variants<fn>(ctd1_grey, ctd1_grey_sse2, ctd1_grey_sse2);
#else
    std::vector<fn> fast{ctd1_grey};
#endif
    std::memset(cb, 0, sizeof cb);
    std::memset(cr, 0, sizeof cr);
    for (int n = 0; n < 50000; ++n) {
        for (int k = 0; k < 64; ++k) ya[k] = n & 1 ? any16() : s16(s32(rnd() % 16384) - 8192);
        if (n < 2) for (int k = 0; k < 64; ++k) ya[k] = s16(n ? 32767 - k : -32768 + k);
        plain::ctd1();
        units want = grab();
        for (fn g : fast) {
            std::memset(rbuf, 0x55, sizeof rbuf);
            g();
            units got = grab();
            ASSERT_EQ(0, std::memcmp(want.r, got.r, sizeof(s16) * 64)) << n;
            ASSERT_EQ(0, std::memcmp(want.g, got.g, sizeof(s16) * 64)) << n;
            ASSERT_EQ(0, std::memcmp(want.b, got.b, sizeof(s16) * 64)) << n;
        }
    }
}

TEST(Kernels, ColourConversionKnownPixels) {
    struct { s16 y, cb, cr, r, g, b; } cases[] = {
        {0, 0, 0, 128, 128, 128},       {-8192, 0, 0, 0, 0, 0},      {8191, 0, 0, 255, 255, 255},
        {-65, 0, 0, 126, 126, 126},     {0, 0, 6400, 255, 56, 128},  {0, 3200, -3200, 57, 146, 216},
        {0, -1, 0, 128, 128, 127},      {8128, 8128, 8128, 255, 120, 255}};
    for (auto& c : cases) {
        for (s16& v : ya) v = c.y;
        for (int k = 0; k < 64; ++k) { cb[k] = c.cb; cr[k] = c.cr; }
        for (void (*f)() : {ctd1, ctd2, ctd4, ctd41}) {
            f();
            EXPECT_EQ(rbuf[17], c.r) << c.y << " " << c.cb << " " << c.cr;
            EXPECT_EQ(gbuf[17], c.g);
            EXPECT_EQ(bbuf[17], c.b);
        }
    }
}

TEST(Kernels, PackingMatchesPlain) {
    using fn = void (*)(u32, s16);
    struct family { const char* name; fn plain_f; std::vector<fn> fast; int w, h; };
#ifdef MOXI_X86
    family fams[] = {
        {"vtd1w", plain::vtd<8, 8>, variants<fn>(vtd1w, vtd1w_sse2, vtd1w_avx2), 8, 8},
        {"vtd2w", plain::vtd<16, 8>, variants<fn>(vtd2w, vtd2w_sse2, vtd2w_avx2), 16, 8},
        {"vtd4w", plain::vtd<16, 16>, variants<fn>(vtd4w, vtd4w_sse2, vtd4w_avx2), 16, 16},
        {"vtd41w", plain::vtd<32, 8>, variants<fn>(vtd41w, vtd41w_sse2, vtd41w_avx2), 32, 8}};
#else
    family fams[] = {{"vtd1w", plain::vtd<8, 8>, {vtd1w}, 8, 8},
                     {"vtd2w", plain::vtd<16, 8>, {vtd2w}, 16, 8},
                     {"vtd4w", plain::vtd<16, 16>, {vtd4w}, 16, 16},
                     {"vtd41w", plain::vtd<32, 8>, {vtd41w}, 32, 8}};
#endif
    std::vector<u16> want(65536), got(65536);
    for (auto& f : fams)
        for (int n = 0; n < 3000; ++n) {
            for (int k = 0; k < 256; ++k) {
                bool full = n & 1;   // any 16-bit value, or the levels 0..255
                rbuf[k] = full ? any16() : s16(rnd() % 256);
                gbuf[k] = full ? any16() : s16(rnd() % 256);
                bbuf[k] = full ? any16() : s16(rnd() % 256);
            }
            // A strip x_fit wide (a multiple of the MCU width, up to 4096) and an MCU in it.
            int x_fit = f.w * int(1 + rnd() % (4096 / f.w));
            u32 p = u32(f.w) * (rnd() % u32(x_fit / f.w));
            s16 xadd = s16(x_fit - f.w);
            std::fill(want.begin(), want.end(), 0x1234);
            wbuf = want.data();
            f.plain_f(p, xadd);
            for (fn g : f.fast) {
                std::fill(got.begin(), got.end(), 0x1234);
                wbuf = got.data();
                g(p, xadd);
                ASSERT_EQ(want, got) << f.name << " p " << p << " x_fit " << x_fit;
            }
        }
    wbuf = nullptr;
}

TEST(Kernels, PackingKnownPixels) {
    struct { s16 r, g, b; u16 px; } cases[] = {
        {255, 255, 255, 0xffff}, {0, 0, 0, 0},         {255, 0, 0, 0xf800}, {0, 255, 0, 0x07e0},
        {0, 0, 255, 0x001f},     {128, 128, 128, 0x8410}, {7, 3, 7, 0},     {8, 4, 8, 0x0821}};
    std::vector<u16> buf(256);
    wbuf = buf.data();
    for (auto& c : cases) {
        for (int k = 0; k < 256; ++k) { rbuf[k] = c.r; gbuf[k] = c.g; bbuf[k] = c.b; }
        for (void (*f)(u32, s16) : {vtd1w, vtd2w, vtd4w, vtd41w}) {
            std::fill(buf.begin(), buf.end(), 0x5a5a);
            f(0, 0);
            EXPECT_EQ(buf[5], c.px) << c.r << " " << c.g << " " << c.b;
        }
    }
    wbuf = nullptr;
}

// --- Bit reader and block decoding ---------------------------------------------------------

// Huffman tables as DHT carries them: canonical ones from random code lengths, and
// random counts that need not form a code at all (damaged tables), with random values.
void random_table(u16* num, u16* val, int cap, bool dc, bool valid) {
    std::memset(num, 0, 16 * sizeof(u16));
    int total = 0;
    if (valid) {
        // Kraft budget in units of 2^-16.
        u32 room = 65536;
        int n = 1 + int(rnd() % u32(cap));
        for (int k = 0; k < n; ++k) {
            int len = 1 + int(rnd() % 16);
            while (len <= 16 && (u32(1) << (16 - len)) > room) ++len;
            if (len > 16) break;
            // Leave one code unused so that a window of all ones is no code.
            if (room == (u32(1) << (16 - len)) && len < 16) ++len;
            if ((u32(1) << (16 - len)) >= room) break;
            room -= u32(1) << (16 - len);
            ++num[len - 1];
            ++total;
        }
    } else {
        for (int k = 0; k < 16 && total < cap; ++k) {
            u16 c = u16(rnd() % 6);
            if (total + c > cap) c = u16(cap - total);
            num[k] = c;
            total += c;
        }
    }
    for (int m = 0; m < cap; ++m) val[m] = dc ? u16(rnd() % 17) : u16(rnd() % 256);
}

// Random entropy-coded data: mostly random bytes, stuffed FF 00, and now and then a
// restart marker, an EOI or SOS, or a marker that may not stand there, some of them after
// fill bytes.
std::vector<u8> random_data(std::size_t n) {
    std::vector<u8> d;
    while (d.size() < n) {
        u32 k = rnd() % 1000;
        if (k < 8) {
            d.push_back(0xff);
            if (k == 0) d.push_back(0xff);   // a fill byte: FF FF 00 is one data byte FF
            d.push_back(0x00);
        } else if (k == 8 && rnd() % 4 == 0) {
            d.push_back(0xff);
            for (u32 f = rnd() % 4; f > 1; --f) d.push_back(0xff);   // fill bytes
            static const u8 m[] = {0xd0, 0xd3, 0xd7, 0xd9, 0xda, 0xc4, 0xff};
            d.push_back(m[rnd() % sizeof m]);
        } else {
            u8 b = u8(rnd());
            d.push_back(b == 0xff ? 0xfe : b);
        }
    }
    return d;
}

TEST(Kernels, BlockDecodingMatchesPlain) {
    for (int n = 0; n < 1500; ++n) {
        bool valid = n % 3 != 0;
        random_table(h_dc0_n, h_dc0_v, 16, true, valid);
        random_table(h_dc1_n, h_dc1_v, 16, true, valid);
        random_table(h_ac0_n, h_ac0_v, 162, false, valid);
        random_table(h_ac1_n, h_ac1_v, 162, false, valid);
        if (n % 5 == 0) {   // the initial (Annex K) tables
            reset_program_state();
        }
        // Stale first-index entries must be read the same way by both decoders.
        for (int k = 0; k < 16; ++k) d_ac0_i[k] = d_ac1_i[k] = d_dc0_i[k] = d_dc1_i[k] = u16(rnd() % 200);
        d_dc0_m = mk_d_d_tbl(h_dc0_n, h_dc0_v, d_dc0_c, d_dc0_i, d_dc0_s);
        d_ac0_m = mk_d_a_tbl(h_ac0_n, h_ac0_v, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s);
        d_dc1_m = mk_d_d_tbl(h_dc1_n, h_dc1_v, d_dc1_c, d_dc1_i, d_dc1_s);
        d_ac1_m = mk_d_a_tbl(h_ac1_n, h_ac1_v, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s);
        // Tables of real codes take the short form of the position lookup.
        if (valid) {
            huff_tab t;
            huff_tab_make(&t, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s, d_ac0_m);
            ASSERT_TRUE(t.shifted) << "stream " << n;
            huff_tab_make(&t, d_dc1_c, d_dc1_i, nullptr, d_dc1_s, d_dc1_m);
            ASSERT_TRUE(t.shifted) << "stream " << n;
        }
        // First codes no builder makes (stray low bits, any order): whichever form the
        // tables are given, the results must be those of dh.
        if (n % 4 == 3) {
            for (int j = 0; j < 3; ++j) {
                d_ac0_c[rnd() % 16] = u16(rnd());
                d_dc1_c[rnd() % 16] ^= u16(1u << (rnd() % 16));
            }
        }
        for (auto& q : qt_z) for (s16& v : q) v = s16(rnd() % 256);
        // Long streams cross the 32,766-byte fills of the input buffer.
        std::vector<u8> data = random_data(n % 50 == 0 ? 70000 : 1 + rnd() % 3000);
        if (n % 50 == 25) {
            // Plain data for whole fills, with stuffed bytes and markers just after the
            // ends of fills: what was learnt of one fill must not be used in the next.
            data.assign(70000, 0);
            for (u8& b : data) b = u8(rnd() % 255);
            for (std::size_t at : {std::size_t(cbuf_size), 2 * std::size_t(cbuf_size)})
                for (int j = 0; j < 3; ++j) {
                    std::size_t k = at + rnd() % 12;
                    data[k] = 0xff;
                    data[k + 1] = (j == 2 && n % 100 == 25) ? 0xd9 : 0x00;
                }
        }
        int ny = int(1 + rnd() % 4), interval = int(rnd() % 4);
        auto want = run_blocks(way::plain, data, ny, interval, 20000);
        std::vector<way> ways{way::dh, way::dh_iq, way::dh_iq_sse2};
#ifdef MOXI_X86
        if (cpu_avx2()) ways.push_back(way::dh_iq_avx2);
#endif
        for (way how : ways) {
            auto got = run_blocks(how, data, ny, interval, 20000);
            ASSERT_EQ(want.size(), got.size()) << "stream " << n;
            for (std::size_t k = 0; k < want.size(); ++k)
                ASSERT_TRUE(want[k] == got[k]) << "stream " << n << " call " << k;
        }
    }
    reset_program_state();
    f_mem_clear();
}

TEST(Kernels, GetCodeMatchesPlain) {
    // The window filled from every starting count 0..15 over the same bytes.
    for (int n = 0; n < 20000; ++n) {
        std::vector<u8> data = random_data(1 + rnd() % 8);
        snapshot want{}, got{};
        for (int pass = 0; pass < 2; ++pass) {
            int h = open_stream(data);
            std::mt19937 r2{u32(n)};
            dp_l = u16(u32(r2()) % 16);
            dp_c1 = u16(u32(r2())) & u16(~(0xffffu >> dp_l));
            dp_c2 = u16(u32(r2()));   // may hold stale bits, as after a restart
            eoi_flg = rst_flg = eof_flg = 0;
            s16 r = pass ? get_code() : plain::get_code();
            (pass ? got : want) = snap();
            (pass ? got : want).lp = r;
            f_close(h);
        }
        ASSERT_TRUE(want == got) << n;
    }
    reset_program_state();
    f_mem_clear();
}

}  // namespace
