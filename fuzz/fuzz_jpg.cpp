// fuzz_jpg.cpp - libFuzzer target: a whole run over a file named as a JPEG.
#include "run_one.hpp"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
    run_one(data, size, jpg_name);
    return 0;
}
