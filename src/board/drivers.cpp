// drivers.cpp - the list of display drivers and the choice made without GAINIT.
#include "drivers.hpp"

#include <unistd.h>

#include <string>

namespace {
int none_open(const char*) { return -1; }
int null_open(const char*) { return 0; }
}  // namespace

const board_driver none_driver = {"none", none_open, nullptr, nullptr, nullptr, nullptr};
// The screen is kept in memory and shown nowhere: for scripts and measurements.
const board_driver null_driver = {"null", null_open, nullptr, nullptr, nullptr, nullptr};

const std::vector<const board_driver*>& all_drivers() {
    static const std::vector<const board_driver*> list = {
        &window_driver, &term_driver, &png_driver, &save_driver, &null_driver, &none_driver};
    return list;
}

const board_driver* default_driver(const char** arg) {
    *arg = "";
    if (window_possible()) return &window_driver;
    if (term_possible()) return &term_driver;
    return nullptr;
}

void unknown_driver(const char* value) {
    std::string s = "moxi: GAINIT=";
    s += value;
    s += " names no display driver; the values are: window, window:SCALE, term, term:kitty, "
         "term:sixel, term:blocks, term:256, png:FILE, null, none\n";
    for (char& c : s)
        if ((unsigned char)c < 0x20 && c != '\n') c = '?';
    ssize_t r = ::write(2, s.data(), s.size());
    (void)r;
}
