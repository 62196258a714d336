// mem.cpp - memory blocks from the C library, with a countdown that lets a test make one
// request fail.
#include "mem.hpp"

#include <cstdlib>

namespace {
int fail_countdown = -1;
int live = 0;

bool fail_now() { return fail_countdown >= 0 && fail_countdown-- == 0; }
}  // namespace

void* m_alloc(std::size_t n) {
    if (fail_now()) return nullptr;
    void* p = std::malloc(n);
    if (p) ++live;
    return p;
}

void* m_grow(void* p, std::size_t n) {
    if (!p) return m_alloc(n);
    if (fail_now()) return nullptr;
    // A large block grows by remapping its pages, so the old and the new are not both held.
    return std::realloc(p, n);
}

void m_free(void* p) {
    if (!p) return;
    std::free(p);
    --live;
}

void m_fail_at(int k) { fail_countdown = k; }
int m_live() { return live; }
