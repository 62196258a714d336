// board.cpp - the board's five operations over the in-memory screen, and the choice of
// display driver from GAINIT.
#include "board.hpp"

#include <cstdlib>
#include <cstring>

#include "../platform/key.hpp"
#include "drivers.hpp"

namespace {
// The screen's pixels. A process starts with them zero (and with their pages not yet
// given to it), so a clear of a screen nothing has written touches nothing.
alignas(4096) u16 screen_px[scr_w * scr_h];
bool screen_written = false;   // a pixel may be other than zero
const board_driver* active = nullptr;   // the driver found by the first GAinit
bool started = false;                   // GAinit(ga_find) succeeded and GAterm has not run
bool lost = false;                      // the driver could not write what it keeps
board_picture box;                      // the picture being shown
std::string title;                      // the picture's name, see board_set_title

// GAINIT=name or name:argument. Returns the driver and its argument, or null when the
// value names none.
const board_driver* pick(const char* v, const char** arg) {
    *arg = "";
    if (!v) return default_driver(arg);
    for (const board_driver* d : all_drivers()) {
        std::size_t n = std::strlen(d->name);
        if (std::strncmp(v, d->name, n) == 0 && (v[n] == 0 || v[n] == ':')) {
            *arg = v[n] ? v + n + 1 : "";
            return d;
        }
    }
    unknown_driver(v);
    return nullptr;
}
}  // namespace

const u16 (&screen)[scr_w * scr_h] = screen_px;

int GAinit(int mode) {
    if (mode == ga_find) {
        if (started) return 0;
        const char* arg;
        const board_driver* d = pick(std::getenv("GAINIT"), &arg);
        if (!d || d->open(arg) != 0) return board_refuse(bw_other);
        active = d;
        started = true;
        return 0;
    }
    if (mode == ga_640x480) return started ? 0 : -1;
    return -1;
}

void GAclrScreen() {
    if (screen_written) std::memset(screen_px, 0, sizeof screen_px);
    screen_written = false;
    if (started && active->update) active->update(0, 0, scr_w - 1, scr_h - 1);
}

void GAcrtSel(int sel) {
    if (started && active->crt) active->crt(sel);
}

void GArestoreImage(int x1, int y1, int x2, int y2, int kind, const u16* buf) {
    if (kind != 1 || !buf || x2 < x1 || y2 < y1) return;
    if (started && active->image) active->image(x1, y1, x2, y2, buf);
    long stride = (long(x2) - x1 + 2) & ~1L;   // rows are padded to an even length
    long cx1 = x1 < 0 ? 0 : x1, cy1 = y1 < 0 ? 0 : y1;
    long cx2 = x2 >= scr_w ? scr_w - 1 : x2, cy2 = y2 >= scr_h ? scr_h - 1 : y2;
    if (cx1 > cx2 || cy1 > cy2) return;
    screen_written = true;
    for (long y = cy1; y <= cy2; ++y)
        std::memcpy(&screen_px[y * scr_w + cx1], buf + (y - y1) * stride + (cx1 - x1),
                    std::size_t(cx2 - cx1 + 1) * sizeof(u16));
    if (started && active->update) active->update(int(cx1), int(cy1), int(cx2), int(cy2));
}

void GAterm(int) {
    if (!started) return;
    if (active->close) active->close();
    started = false;
}

void board_wait_key() {
    if (started && active->shown) active->shown();
    if (active && active->wait_key) active->wait_key();
    else key_wait_console();
}

const board_driver* board_active() { return started ? active : nullptr; }

void board_output_lost() { lost = true; }
bool board_output_was_lost() { return lost; }

void board_set_picture(int w, int h, bool pict) { box = {w, h, pict}; }
const board_picture& board_picture_box() { return box; }

void board_set_title(const char* name) {
    title = name;
    for (char& c : title)
        if (u8(c) < 0x20 || c == 0x7f) c = '?';
}

const std::string& board_title() { return title; }

void board_reset() {
    if (started) GAterm(0);
    active = nullptr;
    lost = false;
    box = board_picture{};
    title.clear();
    drivers_reset();
    GAclrScreen();
}
