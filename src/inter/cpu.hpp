// cpu.hpp - what the processor offers, asked once. The vector kernels are chosen at run
// time, so one binary runs everywhere and uses AVX2 where the processor has it.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define MOXI_X86 1
#include <immintrin.h>
#endif

#ifdef MOXI_X86
#define MOXI_AVX2 __attribute__((target("avx2")))
// True when the processor runs AVX2 (and BMI1/BMI2) and the environment does not ask for the plain kernels
// (MOXI_PLAIN set: for comparisons and measurements).
bool cpu_avx2();
#endif
