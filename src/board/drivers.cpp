// drivers.cpp - the list of display drivers, the choice made without GAINIT, and the
// English reason when no driver could be had.
#include "drivers.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "../platform/key.hpp"

namespace {
// The drivers' own state for one run.
struct drivers_state {
    const board_driver* chosen = nullptr;   // the automatic choice's driver once it opened
    bool refused = false;                   // why holds the run's reason
    board_why why = bw_other;
    bool tty = false;                       // a controlling terminal was there when refused
    std::string bad_value;                  // the GAINIT value that names no driver
    std::size_t memory_asked = 0;           // bytes a driver's open could not have
};
drivers_state ds;

int none_open(const char*) { return board_refuse(bw_none); }
int null_open(const char*) { return 0; }

// The automatic choice: the window, else the terminal, each given the chance to open;
// the board's operations then go to the one that did. Its reason replaces the window's.
int auto_open(const char*) {
    ds.chosen = nullptr;
    if (window_possible() && window_driver.open("") == 0) ds.chosen = &window_driver;
    else if (term_possible() && term_driver.open("") == 0) ds.chosen = &term_driver;
    if (ds.chosen) return 0;
    ds.refused = false;
    return board_refuse(bw_auto);
}
void auto_crt(int sel) { if (ds.chosen->crt) ds.chosen->crt(sel); }
void auto_update(int x1, int y1, int x2, int y2) {
    if (ds.chosen->update) ds.chosen->update(x1, y1, x2, y2);
}
void auto_close() {
    if (ds.chosen->close) ds.chosen->close();
    ds.chosen = nullptr;
}
void auto_wait_key() {
    if (ds.chosen && ds.chosen->wait_key) ds.chosen->wait_key();
    else key_wait_console();
}

constexpr char hint[] = "; GAINIT=png:FILE writes the picture to FILE instead";

std::string gainit() {
    const char* g = std::getenv("GAINIT");
    return g ? g : "";
}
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
    ds.bad_value = value;
    board_refuse(bw_unknown);
}

const char* driver_values() {
    return "window, window:SCALE, term, term:kitty, term:sixel, term:blocks, term:256, "
           "png:FILE, save:FILE, null, none";
}

int board_refuse(board_why why) {
    if (ds.refused) return -1;
    ds.refused = true;
    ds.why = why;
    // Whether the terminal was there is looked up now, not when the line is written.
    if (why == bw_auto || why == bw_other) ds.tty = term_possible();
    return -1;
}

int board_refuse_memory(std::size_t asked) {
    if (!ds.memory_asked) ds.memory_asked = asked ? asked : 1;
    return -1;
}

std::size_t board_memory_wanted() { return ds.memory_asked; }

void drivers_reset() {
    ds = drivers_state{};
    window_reset();
    term_reset();
    png_reset();
    save_reset();
}

std::string board_failure() {
    switch (ds.why) {
        case bw_none: return "no display driver: GAINIT=none";
        case bw_unknown:
            return "GAINIT=" + ds.bad_value + " names no display driver; the values are: " +
                   driver_values();
        case bw_scale: return "GAINIT=" + gainit() + ": the scale must be 1 to 16";
        case bw_png_name: return "GAINIT=png needs a file name: GAINIT=png:FILE";
        case bw_window: return "no display driver: window: " + window_failure() + hint;
        case bw_said: return "";
        case bw_other:
            if (!gainit().compare(0, 4, "term"))
                return std::string("no display driver: term: ") +
                       (ds.tty ? "the terminal cannot be used" : "no terminal") + hint;
            return "no display driver: GAINIT=" + gainit() + " does not start";
        default:
            return "no display driver: " + window_failure() +
                   (ds.tty ? ", the terminal cannot be used" : ", no terminal") + hint;
    }
}

void board_tell_failure(const std::string& line) {
    const char* box = std::getenv("MOXI_MESSAGE_BOX");
    if (line.empty() || (box && !std::strcmp(box, "0")) || term_possible()) return;
    window_message("MOXI", line);
}
