// cpu.cpp - the kernel families and the choice among them.
#include "cpu.hpp"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ct.hpp"
#include "dct.hpp"
#include "huffman.hpp"

#ifdef MOXI_X86
#include <cpuid.h>
#endif

namespace {
// Conversion followed by packing, for the plain family, which has no routine doing both.
template <void (*C)(), void (*V)(u32, s16)>
void then(u32 p, s16 xadd) {
    C();
    V(p, xadd);
}

constexpr kernel_table plain_family = {
    simd::plain, "plain", dh_iq_plain, nullptr, nullptr, nullptr, nullptr, idct, idct_rows,
    ctd1, ctd1, ctd2, ctd4, ctd41,
    vtd1w, vtd2w, vtd4w, vtd41w,
    then<ctd1, vtd1w>, then<ctd1, vtd1w>, then<ctd2, vtd2w>, then<ctd4, vtd4w>,
    then<ctd41, vtd41w>};

#ifdef MOXI_X86
constexpr kernel_table sse2_family = {
    simd::sse2, "sse2", dh_iq_sse2, nullptr, restart_pair_sse2, nullptr, nullptr, idct_sse2, idct_rows_sse2,
    ctd1_sse2, ctd1_grey_sse2, ctd2_sse2, ctd4_sse2, ctd41_sse2,
    vtd1w_sse2, vtd2w_sse2, vtd4w_sse2, vtd41w_sse2,
    ctd1_vtd1w_sse2, ctd1_grey_vtd1w_sse2, ctd2_vtd2w_sse2, ctd4_vtd4w_sse2, ctd41_vtd41w_sse2};

// Over 64 samples or eight-pixel rows, eight lanes are as fast as sixteen: the greyscale
// conversion and the 8 x 8 packing on their own keep their SSE2 routines.
constexpr kernel_table avx2_family = {
    simd::avx2, "avx2", dh_iq_avx2, mcu_avx2, restart_pair_avx2, dh_iq_into_avx2, idct_from_avx2, idct_avx2, idct_rows_avx2,
    ctd1_avx2, ctd1_grey_sse2, ctd2_avx2, ctd4_avx2, ctd41_avx2,
    vtd1w_sse2, vtd2w_avx2, vtd4w_avx2, vtd41w_avx2,
    ctd1_vtd1w_avx2, ctd1_grey_vtd1w_avx2, ctd2_vtd2w_avx2, ctd4_vtd4w_avx2, ctd41_vtd41w_avx2};

// What the x86 families need, read from the processor the first time a family is chosen.
// Only CPUID leaves 1 and 7 and XCR0 are read: a general feature probe (such as the one the
// compiler's runtime runs at start-up for its processor checks) executes a dozen or more CPUID
// instructions, each of which can cost microseconds under a hypervisor.
struct x86_features {
    bool sse2 = false, popcnt = false, avx2 = false, bmi1 = false, bmi2 = false;
};

x86_features read_features() {
    x86_features f;
    // Leaf 0 gives the highest leaf; read once (__get_cpuid reads it before every leaf).
    const unsigned top = __get_cpuid_max(0, nullptr);
    if (top < 1) return f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    f.sse2 = (d & bit_SSE2) != 0;
    f.popcnt = (c & bit_POPCNT) != 0;
    // The YMM registers are usable only where the operating system saves them on a context
    // switch: it has enabled XGETBV (OSXSAVE) and sets the SSE and AVX state bits of XCR0.
    bool ymm_saved = false;
    if (c & bit_OSXSAVE) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
        ymm_saved = (lo & 0x6u) == 0x6u;
    }
    if (top >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        f.avx2 = ymm_saved && (b & bit_AVX2) != 0;
        f.bmi1 = (b & bit_BMI) != 0;
        f.bmi2 = (b & bit_BMI2) != 0;
    }
    return f;
}

bool runs(simd fam) {
    static const x86_features f = read_features();
    switch (fam) {
        case simd::plain: return true;
        case simd::neon: return false;
        case simd::sse2: return f.sse2;
        // The AVX2 block decoder uses BMI1 and BMI2 as well.
        case simd::avx2: return f.avx2 && f.bmi1 && f.bmi2 && f.popcnt;
    }
    return false;
}
#elif defined(__aarch64__)
// NEON is part of every 64-bit ARM processor: the family always runs.
constexpr kernel_table neon_family = {
    simd::neon, "neon", dh_iq_neon, nullptr, restart_pair_neon, nullptr, nullptr, idct_neon, idct_rows_neon,
    ctd1_neon, ctd1_grey_neon, ctd2_neon, ctd4_neon, ctd41_neon,
    vtd1w_neon, vtd2w_neon, vtd4w_neon, vtd41w_neon,
    ctd1_vtd1w_neon, ctd1_grey_vtd1w_neon, ctd2_vtd2w_neon, ctd4_vtd4w_neon, ctd41_vtd41w_neon};

bool runs(simd f) { return f == simd::plain || f == simd::neon; }
#else
bool runs(simd f) { return f == simd::plain; }
#endif

// Every family of this build, narrowest first.
const kernel_table* const families[] = {
    &plain_family,
#ifdef MOXI_X86
    &sse2_family, &avx2_family,
#elif defined(__aarch64__)
    &neon_family,
#endif
};

struct runnable {
    const kernel_table* list[std::size(families)];
    std::size_t n = 0;
    runnable() {
        for (const kernel_table* t : families)
            if (runs(t->family)) list[n++] = t;
    }
};
const runnable& usable() {
    static const runnable r;
    return r;
}

// The widest family the processor runs, unless MOXI_SIMD names a narrower one it runs.
kernel_table choose() {
    const runnable& r = usable();
    const kernel_table* best = r.list[r.n - 1];
    if (const char* want = std::getenv("MOXI_SIMD"))
        for (std::size_t k = 0; k < r.n; ++k)
            if (std::strcmp(want, r.list[k]->name) == 0) best = r.list[k];
    return *best;
}
}  // namespace

const kernel_table kern = choose();

std::span<const kernel_table* const> kernel_families() {
    const runnable& r = usable();
    return {r.list, r.n};
}

const kernel_table* kernel_family(simd f) {
    for (const kernel_table* t : kernel_families())
        if (t->family == f) return t;
    return nullptr;
}
