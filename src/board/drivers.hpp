// drivers.hpp - the display drivers the board can use, and why none could be had.
#pragma once
#include <vector>

#include "board.hpp"

extern const board_driver window_driver;  // GAINIT=window[:SCALE] - a desktop window (SDL2)
extern const board_driver term_driver;    // GAINIT=term[:kitty|sixel|blocks|256] - terminal
extern const board_driver png_driver;     // GAINIT=png:FILE - a PNG snapshot at GAterm
extern const board_driver save_driver;    // GAINIT=save:FILE - the whole picture to a file
extern const board_driver null_driver;    // GAINIT=null - the screen in memory only
extern const board_driver none_driver;    // GAINIT=none - no resident driver

// Every driver GAINIT can name.
const std::vector<const board_driver*>& all_drivers();
// The driver used when GAINIT is not set: it opens the window when a display answers and
// the window maps on it, else the terminal when the program has a controlling terminal.
const board_driver* default_driver(const char** arg);
// Records that the value of GAINIT names no driver (main says so, and lists the values).
void unknown_driver(const char* value);
// The value unknown_driver was last given.
const char* unknown_value();
// The values GAINIT can take, for that line.
const char* driver_values();

// Why no display driver could be had: the a of a d_no_driver diagnostic.
enum board_why : u8 {
    bw_none,       // GAINIT=none
    bw_unknown,    // GAINIT names no driver (unknown_value)
    bw_scale,      // window:SCALE outside 1..16
    bw_png_name,   // png without a file name
    bw_auto,       // GAINIT unset: neither the window (window_last) nor the terminal
    bw_window,     // GAINIT=window: see window_last
    bw_other,      // the driver GAINIT names did not open (the terminal: no terminal)
    bw_said,       // the driver did not open and has written the reason itself
};

// What was found where a display server should be.
enum probe_state : u8 { ps_unset, ps_silent, ps_answers };
// How the last try of the window went.
enum win_why : u8 {
    ww_untried,
    ww_unset,      // neither DISPLAY nor WAYLAND_DISPLAY is set
    ww_silent,     // nothing answers where they point
    ww_no_sdl,     // libSDL2-2.0.so.0 cannot be loaded
    ww_init,       // SDL's video does not start (detail: SDL's words)
    ww_headless,   // SDL's video driver shows nothing (detail: its name)
    ww_create,     // the window or its renderer cannot be made (detail: SDL's words)
    ww_no_map,     // the window did not appear on the display within a second
    ww_shown,
};
struct window_report {
    probe_state x11, wayland;   // DISPLAY, WAYLAND_DISPLAY
    win_why why;
    const char* detail;         // see win_why; never null once tried
    int scale_asked, scale_used;
};
const window_report& window_last();
// The name the window's title shows ("NAME - MOXI").
void window_set_title(const char* name);

// A display server answers and SDL's video starts on a driver that shows something.
bool window_possible();
// The program has a controlling terminal.
bool term_possible();
