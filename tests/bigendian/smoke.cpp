// smoke.cpp - the plain routines on a machine of the other byte order: prints a hash of
// what each gives on fixed pseudo-random inputs, and of what the marker parser makes of
// each picture named on the command line (frame fields, quantisation and Huffman decode
// tables). Built natively and for a big-endian processor by tools/test.d/bigendian.sh,
// which runs both and compares their lines.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "inter/ct.hpp"
#include "inter/dct.hpp"
#include "inter/huffman.hpp"
#include "platform/file.hpp"
#include "state.hpp"

namespace {
u32 seed = 1;
u32 rnd() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
}
s16 any16() { return s16(u16(rnd() >> 8)); }

// FNV-1a over values, byte by byte from the value itself (not its memory), so that the
// hash does not depend on the byte order.
struct hash {
    std::uint64_t h = 14695981039346656037ull;
    void add(u32 v, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            h ^= (v >> (8 * k)) & 0xff;
            h *= 1099511628211ull;
        }
    }
    template <class T, std::size_t N>
    void add(const T (&a)[N]) {
        for (const T& v : a) add(u32(v), int(sizeof(T)));
    }
};

void fill_samples() {
    for (s16& v : ya) v = any16();
    for (int k = 0; k < 64; ++k) {
        cb[k] = any16();
        cr[k] = any16();
    }
}

void kernels() {
    hash hi, hc, hp;
    for (int n = 0; n < 20000; ++n) {
        for (s16& d : ded) d = n % 2 ? any16() : s16(s32(rnd() % 2048) - 1024);
        s16 out[64];
        idct(out);
        hi.add(out);
    }
    void (*const convert[])() = {ctd1, ctd2, ctd4, ctd41};
    for (int n = 0; n < 4000; ++n) {
        fill_samples();
        convert[n % 4]();
        hc.add(rbuf);
        hc.add(gbuf);
        hc.add(bbuf);
    }
    static u16 strip[40 * 64];
    wbuf = strip;
    void (*const pack[])(u32, s16) = {vtd1w, vtd2w, vtd4w, vtd41w};
    for (int n = 0; n < 4000; ++n) {
        for (int k = 0; k < 256; ++k) {
            rbuf[k] = any16();
            gbuf[k] = any16();
            bbuf[k] = any16();
        }
        u32 p = rnd() % 64;
        s16 xadd = s16(rnd() % 8);
        pack[n % 4](p, xadd);
        hp.add(strip);
    }
    std::printf("idct %016llx\n", static_cast<unsigned long long>(hi.h));
    std::printf("colour %016llx\n", static_cast<unsigned long long>(hc.h));
    std::printf("packing %016llx\n", static_cast<unsigned long long>(hp.h));
}

void headers(const char* name) {
    static u8 input[cbuf_size];
    reset_program_state();
    cbuf = input;
    int h = f_open(name);
    if (h < 1) {
        std::printf("%s does not open\n", name);
        return;
    }
    handle = s16(h);
    s16 r = marker();
    hash t;
    t.add(u32(r), 2);
    for (u32 v : {u32(xsize), u32(ysize), u32(comp), u32(sample), u32(rst), u32(ap)}) t.add(v, 2);
    t.add(q_sel);
    for (const auto& q : qt_z) t.add(q);
    t.add(d_dc0_c); t.add(d_dc0_i); t.add(d_dc0_s); t.add(d_dc1_c); t.add(d_dc1_i); t.add(d_dc1_s);
    t.add(d_ac0_c); t.add(d_ac0_i); t.add(d_ac1_c); t.add(d_ac1_i);
    t.add(d_ac0_n); t.add(d_ac0_s); t.add(d_ac1_n); t.add(d_ac1_s);
    for (u32 v : {u32(d_dc0_m), u32(d_ac0_m), u32(d_dc1_m), u32(d_ac1_m)}) t.add(v, 2);
    f_close(h);
    const char* base = std::strrchr(name, '/');
    std::printf("%s %d %016llx\n", base ? base + 1 : name, r,
                static_cast<unsigned long long>(t.h));
}
}  // namespace

int main(int argc, char** argv) {
    // The parser prints comments straight to the descriptor: every line goes out at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("%s-endian\n", std::endian::native == std::endian::big ? "big" : "little");
    kernels();
    for (int k = 1; k < argc; ++k) headers(argv[k]);
    return 0;
}
