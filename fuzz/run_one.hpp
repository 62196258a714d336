// run_one.hpp - one whole run of the viewer over bytes held in memory, shared by the fuzz
// targets and the regression replay so that both drive exactly the same path.
#pragma once
#include <cstddef>

#include "types.hpp"

// Byte 0 of data picks the options and the reads that fail, the rest is the file, opened under name ("x.jpg", or
// a ".pic" name long enough to select the PICT messages). After the run every way out
// must have released the board, the file handles and the memory blocks and returned one
// of the defined statuses; anything else aborts, so a fuzzer reports it as a crash.
void run_one(const u8* data, std::size_t size, const char* name);

inline constexpr char jpg_name[] = "x.jpg";
inline constexpr char pic_name[] = "xy.pic";
