// fuzz_block.cpp - libFuzzer target: the block decoder's optimised ways against the plain
// one, on tables, quantisation tables and data made from the input (block_one.cpp).
#include "block_one.hpp"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
    block_one(data, size);
    return 0;
}
