// cpu.cpp - the processor check behind the choice of kernels.
#include "cpu.hpp"

#ifdef MOXI_X86
#include <cstdlib>

bool cpu_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("bmi2") && !std::getenv("MOXI_PLAIN");
    return yes;
}
#endif
