// drivers.cpp - the list of display drivers and the choice made without GAINIT.
#include "drivers.hpp"

namespace {
int none_open(const char*) { return -1; }
int null_open(const char*) { return 0; }
}  // namespace

const board_driver none_driver = {"none", none_open, nullptr, nullptr, nullptr, nullptr};
// The screen is kept in memory and shown nowhere: for scripts and measurements.
const board_driver null_driver = {"null", null_open, nullptr, nullptr, nullptr, nullptr};

const std::vector<const board_driver*>& all_drivers() {
    static const std::vector<const board_driver*> list = {&png_driver, &null_driver,
                                                          &none_driver};
    return list;
}

const board_driver* default_driver(const char** arg) {
    *arg = "";
    return nullptr;
}

void unknown_driver(const char*) {}
