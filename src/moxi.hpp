// moxi.hpp - the viewer's driver: the run sequence, the PICT scan and one picture.
#pragma once
#include "scale.hpp"
#include "types.hpp"

// The whole run; returns the exit status (-2, -1 or 1).
int moxi_main(int argc, char** argv);
// Decodes and shows one JPEG stream (one band) from the current input position.
s16 decode();
// Looks for QuickTime JPEG PICT fields in fname: -1 when there are none, else the total
// height. When the file cannot be read it has ended the run through err1 and returns
// mac_failed.
int mac();
inline constexpr int mac_failed = 0x10000;

// Reduces the strip of r rows of x_fit pixels in wbuf by 2^s in place.
void reduce(int r, int x_fit, int s);
