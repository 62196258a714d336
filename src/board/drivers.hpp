// drivers.hpp - the display drivers the board can use, and why none could be had. For the
// board and its drivers only; main sees board.hpp.
#pragma once
#include <string>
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
// Records that the value of GAINIT names no driver.
void unknown_driver(const char* value);
// The values GAINIT can take, for the line that lists them.
const char* driver_values();

// Why no display driver could be had.
enum board_why : u8 {
    bw_none,       // GAINIT=none
    bw_unknown,    // GAINIT names no driver
    bw_scale,      // window:SCALE outside 1..16
    bw_png_name,   // png without a file name
    bw_auto,       // GAINIT unset: neither the window nor the terminal
    bw_window,     // GAINIT=window: the window says why (window_failure)
    bw_other,      // the driver GAINIT names did not open (the terminal: no terminal)
    bw_said,       // the driver did not open and has written the reason itself
};
// A driver's open records why it cannot be had; the first reason of a run holds. Returns
// -1, the open's result.
int board_refuse(board_why why);
// A driver's open could not have the `asked` bytes it draws with: the run ends as a
// memory shortage rather than as no driver. Returns -1, the open's result.
int board_refuse_memory(std::size_t asked);
// Forgets the drivers' state between runs: the automatic choice, the reason, and each
// driver's own state through its reset below.
void drivers_reset();
void png_reset();
void save_reset();
void term_reset();

// The window (window/): a display server answers and SDL's video starts on a driver that
// shows something.
bool window_possible();
// What was tried for the window and how it went, in English: "DISPLAY=:0 answers, but the
// window cannot be made (...)", for the line that says why no driver could be had.
std::string window_failure();
// Shows text in SDL's simple message box titled title, on a display that answers, and
// returns when it is closed; false when no box could be shown.
bool window_message(const std::string& title, const std::string& text);
void window_reset();

// The program has a controlling terminal.
bool term_possible();
