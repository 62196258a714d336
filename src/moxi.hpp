// moxi.hpp - the viewer's driver: the run sequence, the PICT scan and one picture.
#pragma once
#include "board/board.hpp"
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

// The display mode the automatic mode (3) stands for with a picture w wide and h high: the
// first reduction that brings it near the screen's size. The reductions from the strongest,
// each with the screens' worth of picture (across or down) beyond which it is chosen.
inline s16 auto_mode(u16 w, u16 h) {
    struct step { int screens; s16 mode; };
    constexpr step steps[] = {{4, 5}, {2, 4}, {1, 2}};
    for (const step& st : steps)
        if (w > st.screens * scr_w || h > st.screens * scr_h) return st.mode;
    return 1;
}
// Reduces the strip of r rows of x_fit pixels in wbuf by 2^s in place.
void reduce(int r, int x_fit, int s);
