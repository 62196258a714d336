// mem.cpp - memory blocks from the C library, with a countdown that lets a test make one
// request fail.
#include "mem.hpp"

#include <cstdlib>

namespace {
int fail_countdown = -1;
int live = 0;
}  // namespace

void* m_alloc(std::size_t n) {
    if (fail_countdown >= 0 && fail_countdown-- == 0) return nullptr;
    void* p = std::malloc(n);
    if (p) ++live;
    return p;
}

void m_free(void* p) {
    if (!p) return;
    std::free(p);
    --live;
}

void m_fail_at(int k) { fail_countdown = k; }
int m_live() { return live; }
