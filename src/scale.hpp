// scale.hpp - the rules of scale every layer shares: the screen's size, the display mode
// the automatic mode stands for, the shift of each reduction, and the height by which a
// picture is sized and placed.
#pragma once
#include "types.hpp"

inline constexpr int scr_w = 640, scr_h = 480;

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

// The shift by which a display mode divides the picture's size: 1/2, 1/4 and 1/8.
inline int reduce_shift(s16 m) { return m == 2 ? 1 : m == 4 ? 2 : m == 5 ? 3 : 0; }

// The height that limits, sizes and places a picture: a PICT file's total height (given
// by the container, for every band), else the height of the stream's own frame.
inline u16 picture_height(bool pict, u16 own, s16 total) { return pict ? u16(total) : own; }

// The rows the whole picture covers, for the drivers that keep it: a PICT file's total
// height, except that a container that gives no rows (a frame bottom of 0) shows its first
// band alone, whose own height it then is.
inline u16 whole_height(bool pict, u16 own, s16 total) { return pict && total > 0 ? u16(total) : own; }
