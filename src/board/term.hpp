// term.hpp - the pieces of the terminal display driver: the picture's geometry on the
// terminal, the encoders that turn the screen into a terminal's sequences (half blocks in
// 24-bit or 256 colours, kitty graphics, sixel), the probe that asks the terminal what it
// can do, and the writer thread that draws while the decoding goes on.
//
// The encoders are plain functions of a screen and a geometry that append to a string, so
// that they can be checked without a terminal.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "board.hpp"

enum proto_t { p_kitty, p_sixel, p_blocks24, p_blocks256 };

// Where and how large the picture is drawn on a terminal of cols x rows cells.
struct term_geom {
    proto_t proto = p_blocks24;
    int cols = 80, rows = 24;
    int cell_w = 0, cell_h = 0;   // a cell in pixels; graphics: as assumed when unknown
    int pic_w = 0, pic_h = 0;     // target grid: pixels (graphics) or half cells (blocks)
    int col0 = 0, row0 = 0;       // top-left cell of the picture, 0-based
    int halves = 2;               // blocks: pixel rows a cell holds (1 without UTF-8)
    int band_h = 1;               // graphics: target rows sent as one image, one cell row
    int pic_cols = 0;             // kitty: the picture's width in cells (the terminal scales)
    int pic_rows = 0;             // cell rows the picture covers, from row0
    std::vector<int> xmap, ymap;  // first screen column (row) of each target column (row),
                                  // and one more at the end
};

// The picture fitted to the terminal, keeping the screen's 4:3 shape: cell_w and cell_h
// are the cell's size in pixels (0: unknown), utf8 whether half blocks can be drawn.
term_geom term_layout(proto_t proto, int cols, int rows, int cell_w, int cell_h, bool utf8);

// Where the encoders put their sequences. With spill set, it is called whenever the text
// grows past 64 KiB and must write and clear it, so that a draw starts reaching the
// terminal early and the text stays small.
struct term_out {
    std::string s;
    void (*spill)(term_out&) = nullptr;
    void room() {
        if (spill && s.size() > 1 << 16) spill(*this);
    }
};

// The cell rows of the picture that show screen rows [sy1, sy2] of scr, drawn.
void term_draw(const term_geom& g, const u16* scr, int sy1, int sy2, term_out& o);
// The terminal cleared (kitty: its images removed) and the whole picture drawn.
void term_redraw(const term_geom& g, const u16* scr, term_out& o);
// A dim "press a key" in a row the picture leaves free; false when there is none.
bool term_hint(const term_geom& g, term_out& o);
// The 256-colour palette entry nearest an 8-bit colour (the 6 x 6 x 6 cube or the greys).
unsigned term_256(const unsigned* rgb);

// Kitty image ids: one per cell row of the picture, from this one.
inline constexpr unsigned kitty_id = 0x4d4f0000u;

// ---- the probe

struct term_answers {
    bool kitty = false, sixel = false, truecolor = false;
    bool da = false;              // the device attributes came: every answer is in
    int cell_w = 0, cell_h = 0;   // the cell size the terminal reported, 0: none
};
// Sends one round of queries on fd (in raw mode), ended by a device attributes request,
// and reads the answers until that one comes or a short time is up.
term_answers term_probe(int fd, bool want_kitty);
// What the answers (everything read so far) say.
term_answers term_parse_answers(const std::string& in);
// The environment says the terminal has 24-bit colour.
bool term_truecolor_by_env();

// ---- the writer thread

// The writer's writes are stopped by a signal handler before it puts the terminal back:
// hold stops them, in_write says one is under way. resized asks for a full redraw; broken
// says the terminal stopped taking output.
extern std::atomic<int> tw_hold, tw_in_write, tw_resized;
extern std::atomic<bool> tw_broken;

// Starts drawing the screen on wfd (non-blocking); layout gives the geometry for every
// full redraw (the terminal's size may have changed).
void tw_start(int wfd, term_geom (*layout)());
// Stops the writer; with abort, the draw under way is cut short.
void tw_stop(bool abort);
// Screen rows [y1, y2] changed.
void tw_update(int y1, int y2);
// Draws everything not drawn yet, with the key hint when hint is set, and waits until it
// is written.
void tw_flush(bool hint);
// Wakes the writer to look at tw_resized (a signal handler cannot).
void tw_wake();
