// cpu.cpp - the processor check behind the choice of kernels.
#include "cpu.hpp"

#ifdef MOXI_X86
#include <cstdlib>
#include <cstring>

namespace {
simd ask() {
    simd best = simd::plain;
    if (__builtin_cpu_supports("sse2")) best = simd::sse2;
    if (best == simd::sse2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2"))
        best = simd::avx2;
    simd want = simd::avx2;
    if (const char* s = std::getenv("MOXI_SIMD")) {
        if (std::strcmp(s, "plain") == 0) want = simd::plain;
        else if (std::strcmp(s, "sse2") == 0) want = simd::sse2;
    }
    if (std::getenv("MOXI_PLAIN")) want = simd::plain;
    return want < best ? want : best;
}
}  // namespace

simd cpu_simd() {
    static const simd s = ask();
    return s;
}

bool cpu_avx2() { return cpu_simd() == simd::avx2; }
#endif
