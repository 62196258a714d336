// kernels_test.cpp - the kernel table, and every vector kernel against its plain version on
// random inputs over the whole range the types allow: the inverse DCT, colour conversion
// and packing against the plain routines of src/inter, and the fast block decoders (state
// included) against the plain one, dh followed by iq.
// Known values are checked for every family in unit_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "inter/cpu.hpp"
#include "inter/ct.hpp"
#include "inter/dct.hpp"
#include "inter/huffman.hpp"
#include "inter/q.hpp"
#include "block_run.hpp"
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

// The vector families this processor runs, each checked against the plain routines.
std::vector<const kernel_table*> fast_families() {
    std::vector<const kernel_table*> v;
    for (const kernel_table* t : kernel_families())
        if (t->family != simd::plain) v.push_back(t);
    return v;
}

// --- The table ---------------------------------------------------------------------------

// Run once per MOXI_SIMD setting by CTest (see CMakeLists.txt): the table in use is the
// family named, or the widest the processor runs when none is; plain is made of the plain
// routines alone.
TEST(KernelTable, FollowsMoxiSimd) {
    auto all = kernel_families();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front()->family, simd::plain);
    const char* want = std::getenv("MOXI_SIMD");
    const kernel_table* named = nullptr;
    for (const kernel_table* t : all)
        if (want && std::strcmp(want, t->name) == 0) named = t;
    if (want && std::strcmp(want, "plain") == 0) {
        ASSERT_TRUE(named);
    }
#ifdef MOXI_X86
    if (want && std::strcmp(want, "sse2") == 0) {
        ASSERT_TRUE(named);
    }
#endif
#ifdef __aarch64__
    ASSERT_EQ(all.back()->family, simd::neon);   // every arm64 processor runs it
    if (want && std::strcmp(want, "neon") == 0) {
        ASSERT_TRUE(named);
    }
#endif
    const kernel_table& t = named ? *named : *all.back();
    EXPECT_STREQ(kern.name, t.name);
    EXPECT_EQ(kern.family, t.family);
    EXPECT_EQ(kern.dh_iq, t.dh_iq);
    EXPECT_EQ(kern.idct, t.idct);
    EXPECT_EQ(kern.idct_rows, t.idct_rows);
    EXPECT_EQ(kern.mcu_blocks, t.mcu_blocks);
    EXPECT_EQ(kern.dh_iq_into, t.dh_iq_into);
    EXPECT_EQ(kern.idct_from, t.idct_from);
    for (auto s : {&kernel_table::ctd1, &kernel_table::ctd1_grey, &kernel_table::ctd2,
                   &kernel_table::ctd4, &kernel_table::ctd41})
        EXPECT_EQ(kern.*s, t.*s);
    for (auto s : {&kernel_table::vtd1w, &kernel_table::vtd2w, &kernel_table::vtd4w,
                   &kernel_table::vtd41w, &kernel_table::ctd1_vtd1w, &kernel_table::ctd1_grey_vtd1w,
                   &kernel_table::ctd2_vtd2w, &kernel_table::ctd4_vtd4w,
                   &kernel_table::ctd41_vtd41w})
        EXPECT_EQ(kern.*s, t.*s);
    if (t.family == simd::plain) {
        EXPECT_EQ(t.idct, &idct);
        EXPECT_EQ(t.ctd1, &ctd1);
        EXPECT_EQ(t.ctd1_grey, &ctd1);
        EXPECT_EQ(t.ctd2, &ctd2);
        EXPECT_EQ(t.ctd4, &ctd4);
        EXPECT_EQ(t.ctd41, &ctd41);
        EXPECT_EQ(t.vtd1w, &vtd1w);
        EXPECT_EQ(t.vtd2w, &vtd2w);
        EXPECT_EQ(t.vtd4w, &vtd4w);
        EXPECT_EQ(t.vtd41w, &vtd41w);
    }
}

#ifdef MOXI_X86
// The table reads the processor's features itself (CPUID and XCR0); the compiler's own
// processor checks, which this test program may use, are the independent answer. A family
// is offered exactly when the processor and the operating system run every instruction it
// uses.
TEST(KernelTable, OffersWhatTheProcessorRuns) {
    bool sse2 = __builtin_cpu_supports("sse2");
    bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    EXPECT_EQ(kernel_family(simd::sse2) != nullptr, sse2);
    EXPECT_EQ(kernel_family(simd::avx2) != nullptr, avx2);
    EXPECT_EQ(kernel_family(simd::neon), nullptr);
}
#endif

// --- Inverse DCT -------------------------------------------------------------------------

void fill_ded(int kind) {
    std::memset(ded, 0, sizeof ded);
    switch (kind) {
        case 0: for (s16& d : ded) d = any16(); break;              // the whole 16-bit range
        case 1: for (s16& d : ded) d = coef(); break;
        case 2: ded[0] = any16(); break;                            // DC only
        case 3: {                                                   // rows 4 to 7 zero
            for (int k = 0; k < 32; ++k) ded[k] = rnd() % 2 ? coef() : any16();
            break;
        }
        case 4: {                                                   // a few low frequencies
            int n = int(rnd() % 10);
            for (int k = 0; k < n; ++k) ded[zigzag[rnd() % 20]] = coef();
            break;
        }
        // The SSE2, AVX2 and NEON kernels take blocks with every |coefficient| <= 1349
        // through 16-bit lanes: blocks at that bound in every sign pattern, some with zeros
        // among them; the same with one coefficient beyond (just beyond, or an extreme,
        // -32768 having no 16-bit absolute value), which goes the general way; and blocks
        // beyond it, whose rows' outputs would overflow 16 bits from about 1550.
        case 5: for (s16& d : ded) d = rnd() % 2 ? s16(1349) : s16(-1349); break;
        case 6: for (s16& d : ded) d = s16(rnd() % 3 ? (rnd() % 2 ? 1349 : -1349) : 0); break;
        case 7: {
            const s16 beyond[] = {1350, -1350, 32767, -32768};
            for (s16& d : ded) d = rnd() % 2 ? s16(1349) : s16(-1349);
            ded[rnd() % 64] = beyond[rnd() % 4];
            break;
        }
        default: {
            s16 k = s16(1350 + rnd() % 700);
            for (s16& d : ded) d = rnd() % 2 ? k : s16(-k);
        }
    }
}

TEST(Kernels, IdctMatchesPlainOnRandomBlocks) {
    auto fams = fast_families();
    for (int n = 0; n < 360000; ++n) {
        fill_ded(n % 9);
        s16 want[64], got[64];
        idct(want);
        for (const kernel_table* t : fams) {
            t->idct(got);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << t->name << " block " << n;
        }
        // The transforms of reduced strips, every family: the samples at rows and columns
        // that are multiples of the step as idct makes them, whatever ced held before.
        // The same of the values at another address where a family has idct_from; ded
        // then holds other values, which it must not read.
        alignas(32) s16 in[64];
        std::memcpy(in, ded, sizeof in);
        for (const kernel_table* t : kernel_families())
            for (int step : {1, 2, 4, 8})
                for (bool from : {false, true}) {
                    if (from && !t->idct_from) continue;
                    for (s16& g : got) g = any16();
                    if (from) {
                        for (s16& d : ded) d = any16();
                        t->idct_from(in, got, step);
                        std::memcpy(ded, in, sizeof in);
                    } else {
                        t->idct_rows(got, step);
                    }
                    for (int y = 0; y < 8; y += step)
                        for (int x = 0; x < 8; x += step)
                            ASSERT_EQ(want[8 * y + x], got[8 * y + x])
                                << t->name << (from ? " from" : "") << " step " << step
                                << " block " << n << " at " << y << ", " << x;
                }
    }
}

// --- Colour conversion and packing --------------------------------------------------------

// Samples over the whole 16-bit range, or within what a transform of valid data gives.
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

// Each conversion of each family against its plain routine; grey conversions see cb and
// cr at 0, and the extremes of the luminance range.
TEST(Kernels, ColourConversionMatchesPlain) {
    using fn = void (*)();
    using slot = fn kernel_table::*;
    struct conv { const char* name; fn plain_f; slot s; int n; bool grey; };
    const conv convs[] = {{"ctd1", ctd1, &kernel_table::ctd1, 64, false},
                          {"ctd1_grey", ctd1, &kernel_table::ctd1_grey, 64, true},
                          {"ctd2", ctd2, &kernel_table::ctd2, 128, false},
                          {"ctd4", ctd4, &kernel_table::ctd4, 256, false},
                          {"ctd41", ctd41, &kernel_table::ctd41, 256, false}};
    auto fams = fast_families();
    for (const conv& c : convs)
        for (int n = 0; n < 20000; ++n) {
            fill_samples(n & 1);
            if (c.grey) {
                std::memset(cb, 0, sizeof cb);
                std::memset(cr, 0, sizeof cr);
                if (n < 2) for (int k = 0; k < 64; ++k) ya[k] = s16(n ? 32767 - k : -32768 + k);
            }
            std::memset(rbuf, 0x55, sizeof rbuf);
            c.plain_f();
            units want = grab();
            for (const kernel_table* t : fams) {
                std::memset(rbuf, 0x55, sizeof rbuf);
                (t->*c.s)();
                units got = grab();
                std::size_t bytes = sizeof(s16) * std::size_t(c.n);
                ASSERT_EQ(0, std::memcmp(want.r, got.r, bytes)) << t->name << " " << c.name << " " << n;
                ASSERT_EQ(0, std::memcmp(want.g, got.g, bytes)) << t->name << " " << c.name;
                ASSERT_EQ(0, std::memcmp(want.b, got.b, bytes)) << t->name << " " << c.name;
            }
        }
}

TEST(Kernels, PackingMatchesPlain) {
    using fn = void (*)(u32, s16);
    using slot = fn kernel_table::*;
    struct packer { const char* name; fn plain_f; slot s; int w; };
    const packer packers[] = {{"vtd1w", vtd1w, &kernel_table::vtd1w, 8},
                              {"vtd2w", vtd2w, &kernel_table::vtd2w, 16},
                              {"vtd4w", vtd4w, &kernel_table::vtd4w, 16},
                              {"vtd41w", vtd41w, &kernel_table::vtd41w, 32}};
    auto fams = fast_families();
    std::vector<u16> want(65536), got(65536);
    for (const packer& f : packers)
        for (int n = 0; n < 3000; ++n) {
            for (int k = 0; k < 256; ++k) {
                bool full = n & 1;   // any 16-bit value, or the levels 0..255
                rbuf[k] = full ? any16() : s16(rnd() % 256);
                gbuf[k] = full ? any16() : s16(rnd() % 256);
                bbuf[k] = full ? any16() : s16(rnd() % 256);
            }
            // A strip x_fit wide (a multiple of the MCU width, up to 4096) and an MCU in it.
            int x_fit = f.w * int(1 + rnd() % u32(4096 / f.w));
            u32 p = u32(f.w) * (rnd() % u32(x_fit / f.w));
            s16 xadd = s16(x_fit - f.w);
            std::fill(want.begin(), want.end(), 0x1234);
            wbuf = want.data();
            f.plain_f(p, xadd);
            for (const kernel_table* t : fams) {
                std::fill(got.begin(), got.end(), 0x1234);
                wbuf = got.data();
                (t->*f.s)(p, xadd);
                ASSERT_EQ(want, got) << t->name << " " << f.name << " p " << p << " x_fit " << x_fit;
            }
        }
    wbuf = nullptr;
}

// Conversion followed by packing, as the decoder calls it, against the plain ctd then vtd:
// the same strip, on samples over the whole range, at any MCU of strips up to 4096 wide.
TEST(Kernels, ConversionWithPackingMatchesPlain) {
    using fn = void (*)(u32, s16);
    using slot = fn kernel_table::*;
    struct both { const char* name; void (*ctd)(); fn vtd; slot s; int w; bool grey; };
    const both boths[] = {{"ctd1_vtd1w", ctd1, vtd1w, &kernel_table::ctd1_vtd1w, 8, false},
                          {"ctd1_grey_vtd1w", ctd1, vtd1w, &kernel_table::ctd1_grey_vtd1w, 8, true},
                          {"ctd2_vtd2w", ctd2, vtd2w, &kernel_table::ctd2_vtd2w, 16, false},
                          {"ctd4_vtd4w", ctd4, vtd4w, &kernel_table::ctd4_vtd4w, 16, false},
                          {"ctd41_vtd41w", ctd41, vtd41w, &kernel_table::ctd41_vtd41w, 32, false}};
    auto fams = fast_families();
    std::vector<u16> want(65536), got(65536);
    for (const both& b : boths)
        for (int n = 0; n < 4000; ++n) {
            fill_samples(n & 1);
            if (b.grey) {
                std::memset(cb, 0, sizeof cb);
                std::memset(cr, 0, sizeof cr);
            }
            int x_fit = b.w * int(1 + rnd() % u32(4096 / b.w));
            u32 p = u32(b.w) * (rnd() % u32(x_fit / b.w));
            s16 xadd = s16(x_fit - b.w);
            std::fill(want.begin(), want.end(), 0x1234);
            wbuf = want.data();
            b.ctd();
            b.vtd(p, xadd);
            for (const kernel_table* t : fams) {
                std::fill(got.begin(), got.end(), 0x1234);
                wbuf = got.data();
                (t->*b.s)(p, xadd);
                ASSERT_EQ(want, got) << t->name << " " << b.name << " p " << p << " x_fit " << x_fit;
            }
        }
    wbuf = nullptr;
}

// --- Bit reader and block decoding ---------------------------------------------------------

// Huffman tables as DHT carries them: canonical ones from random code lengths, and
// random counts that need not form a code at all (damaged tables), with random values.
// Returns true for a code that leaves only the window of all ones unused, as encoders
// make them; a canonical code with more room unused may have windows with no position
// in the table, and then takes the general form of the lookup.
bool random_table(u16* num, u16* val, int cap, bool dc, bool valid) {
    std::memset(num, 0, 16 * sizeof(u16));
    int total = 0;
    u32 room = 0;   // Kraft budget left, in units of 2^-16
    if (valid) {
        room = 65536;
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
        // Mostly, the room left but for one unit is filled with the longest codes that fit.
        if (rnd() % 4 != 0)
            for (int len = 1; len <= 16 && total < cap; ++len)
                while (total < cap && room - 1 >= (u32(1) << (16 - len))) {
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
    return valid && room == 1;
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
        bool dc1_full = random_table(h_dc1_n, h_dc1_v, 16, true, valid);
        bool ac0_full = random_table(h_ac0_n, h_ac0_v, 162, false, valid);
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
        // Tables of codes as encoders make them take the short form of the position lookup.
        huff_tab t;
        huff_tab_make(&t, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s, d_ac0_m);
        if (ac0_full) {
            ASSERT_TRUE(t.canonical) << "stream " << n;
        }
        huff_tab_make(&t, d_dc1_c, d_dc1_i, nullptr, d_dc1_s, d_dc1_m);
        if (dc1_full) {
            ASSERT_TRUE(t.canonical) << "stream " << n;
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
        std::vector<way> ways{way::dh_iq};
        if (kern.dh_iq_into) ways.push_back(way::dh_iq_into);
        if (kernel_family(simd::sse2)) ways.push_back(way::dh_iq_sse2);
        if (kernel_family(simd::avx2)) ways.push_back(way::dh_iq_avx2);
        if (kernel_family(simd::neon)) ways.push_back(way::dh_iq_neon);
        for (way how : ways) {
            auto got = run_blocks(how, data, ny, interval, 20000);
            ASSERT_EQ(want.size(), got.size()) << "stream " << n;
            for (std::size_t k = 0; k < want.size(); ++k)
                ASSERT_TRUE(want[k] == got[k]) << "stream " << n << " call " << k;
        }
        // The MCU decoders, whole MCUs against dh, iq and the plain transform block by
        // block, in every reduction's steps.
        const int steps[] = {1, 2, 4, 8};
        int ystep = steps[rnd() % 4], cstep = steps[rnd() % 4];
        bool chroma = rnd() % 8 != 0;
        std::vector<mcu_snapshot> mcu_want;
        for (const kernel_table* fam : kernel_families()) {
            if (!fam->mcu_blocks) continue;
            if (mcu_want.empty())
                mcu_want = run_mcus(nullptr, data, ny, chroma, ystep, cstep, interval, 5000);
            auto got = run_mcus(fam->mcu_blocks, data, ny, chroma, ystep, cstep, interval, 5000);
            ASSERT_EQ(mcu_want.size(), got.size()) << fam->name << " stream " << n;
            for (std::size_t k = 0; k < got.size(); ++k)
                ASSERT_TRUE(mcu_want[k] == got[k]) << fam->name << " stream " << n << " MCU " << k;
        }
    }
    reset_program_state();
    f_mem_clear();
}

// --- Two restart intervals at once -----------------------------------------------------------

// Random bytes, an FF among them stuffed as FF 00 (now and then FF FF 00, one byte FF).
void random_stuffed(std::vector<u8>& d, u32 n) {
    for (u32 j = 0; j < n; ++j) {
        u8 b = u8(rnd());
        d.push_back(b);
        if (b == 0xff) {
            if (rnd() % 8 == 0) d.push_back(0xff);
            d.push_back(0x00);
        }
    }
}

// The bytes of stuffed data that decoding `mcus` MCUs takes from its start, as the
// sequential way takes them (0 if it fails or wants more than the data has).
u32 bytes_taken(const std::vector<u8>& stuffed, const mcu_plan& p, u32 mcus) {
    std::vector<u8> d{0x3f};
    d.insert(d.end(), stuffed.begin(), stuffed.end());
    d.push_back(0xff);
    d.push_back(0xd0);
    int h = open_stream(d);
    u8 header;
    next_byte(&header);
    // ap: the last byte taken, the first of d not counted.
    u32 got = sequential_mcus(p, 0, mcus, nullptr) && !rst_flg ? ap : 0;
    f_close(h);
    return got;
}

// Entropy-coded data in restart intervals: each interval mostly exactly the bytes its
// MCUs take, as an encoder writes it, else random bytes (none, a few, or more than its
// MCUs can take); then mostly a restart marker (some after fill bytes), now and then
// another marker, or none.
std::vector<u8> interval_data(int intervals, const mcu_plan& p, u32 mcus) {
    std::vector<u8> d;
    for (int k = 0; k < intervals; ++k) {
        std::vector<u8> iv;
        u32 kind = rnd() % 10;
        if (kind < 5) {
            random_stuffed(iv, 2000);
            iv.resize(bytes_taken(iv, p, mcus));
        } else {
            u32 sizes[] = {0, 1 + rnd() % 8, 1 + rnd() % 64, 1 + rnd() % 600};
            random_stuffed(iv, sizes[kind == 5 ? 0 : 1 + rnd() % 3]);
        }
        d.insert(d.end(), iv.begin(), iv.end());
        u32 m = rnd() % 40;
        if (m == 0) continue;   // no marker: the next interval's data runs on
        d.push_back(0xff);
        if (m == 1) d.push_back(0xff);
        static const u8 other[] = {0xd9, 0xda, 0xc4, 0x01, 0x00, 0xe1};
        d.push_back(m == 2 ? other[rnd() % sizeof other] : u8(0xd0 + rnd() % 8));
    }
    return d;
}

// Every family's restart_pair against the sequential way, from a stream's start or after
// an interval decoded before it: taken, it hands on the same blocks and leaves the same
// state; refused, it leaves the state as it was. Both outcomes must occur often.
TEST(Kernels, RestartPairsMatchSequential) {
    int taken = 0, refused = 0;
    for (int n = 0; n < 3000; ++n) {
        bool valid = n % 4 != 0;
        random_table(h_dc0_n, h_dc0_v, 16, true, valid);
        random_table(h_dc1_n, h_dc1_v, 16, true, valid);
        random_table(h_ac0_n, h_ac0_v, 162, false, valid);
        random_table(h_ac1_n, h_ac1_v, 162, false, valid);
        if (n % 7 == 0) reset_program_state();
        d_dc0_m = mk_d_d_tbl(h_dc0_n, h_dc0_v, d_dc0_c, d_dc0_i, d_dc0_s);
        d_ac0_m = mk_d_a_tbl(h_ac0_n, h_ac0_v, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s);
        d_dc1_m = mk_d_d_tbl(h_dc1_n, h_dc1_v, d_dc1_c, d_dc1_i, d_dc1_s);
        d_ac1_m = mk_d_a_tbl(h_ac1_n, h_ac1_v, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s);
        huff_tab dc0, ac0, dc1, ac1;
        huff_tab_make(&dc0, d_dc0_c, d_dc0_i, nullptr, d_dc0_s, d_dc0_m);
        huff_tab_make(&ac0, d_ac0_c, d_ac0_i, d_ac0_n, d_ac0_s, d_ac0_m);
        huff_tab_make(&dc1, d_dc1_c, d_dc1_i, nullptr, d_dc1_s, d_dc1_m);
        huff_tab_make(&ac1, d_ac1_c, d_ac1_i, d_ac1_n, d_ac1_s, d_ac1_m);
        for (auto& q : qt_z) for (s16& v : q) v = s16(rnd() % 256);
        bool chroma = rnd() % 4 != 0;
        int ny = chroma ? int(1 + rnd() % 4) : 1;
        u32 mcus = 1 + rnd() % 4;
        const mcu_plan p{ny, chroma, &dc0, &ac0, &dc1, &ac1, qt_z[0], qt_z[1], qt_z[2], 1, 1};
        // Now and then so much data that the intervals cross the end of a fill.
        std::vector<u8> data = interval_data(n % 100 == 0 ? 400 : 3 + int(rnd() % 4), p, mcus);
        data.insert(data.begin(), 0x3f);   // the byte that stands for the scan header
        bool after_one = rnd() % 2 != 0;
        for (const kernel_table* fam : kernel_families()) {
            if (!fam->restart_pair) continue;
            pair_check c = check_pair(fam->restart_pair, data, p, mcus, after_one);
            ASSERT_NE(c, pair_check::differs) << fam->name << " stream " << n;
            taken += c == pair_check::taken;
            refused += c == pair_check::refused;
        }
    }
    if (kern.restart_pair) {
        EXPECT_GT(taken, 500);
        EXPECT_GT(refused, 500);
    }
    reset_program_state();
    f_mem_clear();
}

}  // namespace
