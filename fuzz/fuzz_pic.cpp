// fuzz_pic.cpp - libFuzzer target: a whole run over a file named as a PICT, so that the
// PICT scan, the band loop and the PICT messages are reached.
#include "run_one.hpp"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
    run_one(data, size, pic_name);
    return 0;
}
