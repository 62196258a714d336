// drivers.hpp - the display drivers the board can use.
#pragma once
#include <vector>

#include "board.hpp"

extern const board_driver png_driver;    // GAINIT=png:FILE - a PNG snapshot at GAterm
extern const board_driver null_driver;   // GAINIT=null - the screen in memory only
extern const board_driver none_driver;   // GAINIT=none - no resident driver

// Every driver GAINIT can name.
const std::vector<const board_driver*>& all_drivers();
// The driver used when GAINIT is not set; null when none can be had.
const board_driver* default_driver(const char** arg);
// Says on standard error that the value names no driver.
void unknown_driver(const char* value);
