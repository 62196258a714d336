// mem.hpp - reserving and releasing the viewer's memory blocks.
#pragma once
#include <cstddef>

// Returns a block of n bytes, or nullptr when it cannot be had.
void* m_alloc(std::size_t n);
// Makes the block p (from m_alloc, or null for a new one) n bytes long, keeping its
// contents; returns the block, or nullptr when it cannot be had (p is then kept as it was).
void* m_grow(void* p, std::size_t n);
void m_free(void* p);
// Makes the k-th request from now (0 = the next) fail; -1 turns that off. For tests.
void m_fail_at(int k);
// Blocks reserved and not yet released.
int m_live();
