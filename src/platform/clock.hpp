// clock.hpp - the monotonic clock, in seconds, for frame limits and short timeouts.
#pragma once
#include <time.h>

inline double now_s() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
