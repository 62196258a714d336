// block_one.hpp - one differential check of the block decoder, for the block fuzz target
// and the corpus replay: tables, quantisation tables and a stream made from the input,
// decoded plainly and by every optimised way; any difference in the state after a call
// aborts.
#pragma once
#include <cstddef>

#include "types.hpp"

void block_one(const u8* data, std::size_t size);
