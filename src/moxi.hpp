// moxi.hpp - the viewer's driver: the run sequence (run.cpp), the PICT scan (open.cpp) and
// one picture (moxi.cpp).
#pragma once
#include "scale.hpp"
#include "types.hpp"

// The whole run; returns the exit status (0 for a shown picture, 1, -2 or -1). No
// exception leaves it.
int moxi_main(int argc, char** argv);
// Puts every module back as the program starts, for another run in the same process (the
// in-process tests and the fuzz targets): the decoder state and its failure record, the
// board with the screen and every driver's state, the file layer, the key and the signal
// registry.
void reset_run();
// Decodes and shows one JPEG stream (one band) from the current input position.
s16 decode();
// Looks for QuickTime JPEG PICT fields in the open file: -1 when there are none, else the
// total height. When the file cannot be read it returns mac_failed, with the number of the
// message in the diagnostic record (d_pict_read).
int mac();
inline constexpr int mac_failed = 0x10000;

// Reduces the strip of r rows of x_fit pixels in wbuf by 2^s in place.
void reduce(int r, int x_fit, int s);
