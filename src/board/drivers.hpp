// drivers.hpp - the display drivers the board can use.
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
// The driver used when GAINIT is not set: the window when a display server can be opened,
// else the terminal when the program has a controlling terminal, else null.
const board_driver* default_driver(const char** arg);
// Says on standard error that the value names no driver, and which values exist.
void unknown_driver(const char* value);

// A display server can be opened (SDL2 loaded and its video started).
bool window_possible();
// The program has a controlling terminal.
bool term_possible();
