// drivers.cpp - the list of display drivers and the choice made without GAINIT.
#include "drivers.hpp"

#include <string>

#include "../diag.hpp"
#include "../platform/key.hpp"

namespace {
int none_open(const char*) { return diag(-1, d_no_driver, bw_none); }
int null_open(const char*) { return 0; }

// The automatic choice: the window, else the terminal, each given the chance to open;
// the board's operations then go to the one that did.
const board_driver* chosen = nullptr;

int auto_open(const char*) {
    chosen = nullptr;
    if (window_possible() && window_driver.open("") == 0) chosen = &window_driver;
    else if (term_possible() && term_driver.open("") == 0) chosen = &term_driver;
    if (!chosen) {
        diag_r.kind = d_none;   // what the window found is kept in window_last()
        return diag(-1, d_no_driver, bw_auto);
    }
    return 0;
}
void auto_crt(int sel) { if (chosen->crt) chosen->crt(sel); }
void auto_update(int x1, int y1, int x2, int y2) {
    if (chosen->update) chosen->update(x1, y1, x2, y2);
}
void auto_close() {
    if (chosen->close) chosen->close();
    chosen = nullptr;
}
void auto_wait_key() {
    if (chosen && chosen->wait_key) chosen->wait_key();
    else key_wait_console();
}

std::string bad_value;
}  // namespace

const board_driver none_driver = {"none", none_open, nullptr, nullptr, nullptr, nullptr};
// The screen is kept in memory and shown nowhere: for scripts and measurements.
const board_driver null_driver = {"null", null_open, nullptr, nullptr, nullptr, nullptr};
const board_driver auto_driver = {"auto", auto_open, auto_crt, auto_update, auto_close,
                                  auto_wait_key};

const std::vector<const board_driver*>& all_drivers() {
    static const std::vector<const board_driver*> list = {
        &window_driver, &term_driver, &png_driver, &save_driver, &null_driver, &none_driver};
    return list;
}

const board_driver* default_driver(const char** arg) {
    *arg = "";
    return &auto_driver;
}

void unknown_driver(const char* value) {
    bad_value = value;
    diag(-1, d_no_driver, bw_unknown);
}

const char* unknown_value() { return bad_value.c_str(); }

const char* driver_values() {
    return "window, window:SCALE, term, term:kitty, term:sixel, term:blocks, term:256, "
           "png:FILE, save:FILE, null, none";
}
