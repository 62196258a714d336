// cpu.hpp - what the processor offers, asked once. The vector kernels are chosen at run
// time, so one binary runs everywhere: SSE2 as the baseline, AVX2 where the processor has it.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define MOXI_X86 1
#include <immintrin.h>
#endif

#ifdef MOXI_X86
#define MOXI_SSE2 __attribute__((target("sse2")))
#define MOXI_AVX2 __attribute__((target("avx2")))
// The kernel family in use, from plain C++ to the widest vectors.
enum class simd { plain, sse2, avx2 };
// The widest family the processor runs (AVX2 needs BMI1 and BMI2 as well), lowered by the
// environment for comparisons and measurements: MOXI_SIMD=plain or MOXI_SIMD=sse2, and
// MOXI_PLAIN set, which means plain. A family the processor lacks is never chosen.
simd cpu_simd();
// True when the AVX2 kernels are chosen.
bool cpu_avx2();
#endif
