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

#include "../board.hpp"

enum proto_t { p_kitty, p_sixel, p_blocks24, p_blocks256 };

// The largest sixel image a terminal is assumed to take when it does not say (xterm's
// default maximum graphic size).
inline constexpr int sixel_max_default = 1000;

// What the layout needs to know of the terminal.
struct term_size {
    int cols = 80, rows = 24;
    int cell_w = 0, cell_h = 0;   // a cell in pixels, 0: unknown
    bool utf8 = true;             // half blocks can be drawn (else one pixel a cell)
    int gfx_w = 0, gfx_h = 0;     // the largest sixel image, 0: sixel_max_default
};

// Where and how large the picture is drawn on a terminal of cols x rows cells.
struct term_geom {
    proto_t proto = p_blocks24;
    int cols = 80, rows = 24;
    int cell_w = 0, cell_h = 0;   // a cell in pixels; graphics: as assumed when unknown
    int pic_w = 0, pic_h = 0;     // target grid: pixels (graphics) or half cells (blocks)
    int col0 = 0, row0 = 0;       // top-left cell of the picture, 0-based
    int halves = 2;               // blocks: pixel rows a cell holds (1 without UTF-8)
    int band_h = 1;               // graphics: target rows sent as one image
    int pic_cols = 0;             // kitty: the picture's width in cells (the terminal scales)
    int pic_rows = 0;             // cell rows the picture covers, from row0
    int status_row = -1;          // the row kept for the status line (the last), or -1
    bool utf8 = true;
    std::vector<int> xmap, ymap;  // first screen column (row) of each target column (row),
                                  // and one more at the end
};

// The picture fitted to the terminal, keeping the screen's 4:3 shape, clear of the last
// row (kept for the status line) whenever the terminal has more than one.
term_geom term_layout(proto_t proto, const term_size& t);
// The same for a terminal of cols x rows cells of cell_w x cell_h pixels (0: unknown).
term_geom term_layout(proto_t proto, int cols, int rows, int cell_w, int cell_h, bool utf8);

// Where the encoders put their sequences. With spill set, it is called whenever the text
// grows past 64 KiB and must write and clear it, so that a draw starts reaching the
// terminal early and the text stays small.
struct term_out {
    static constexpr std::size_t spill_at = 1 << 16;
    std::string s;
    void (*spill)(term_out&) = nullptr;
    void room() {
        if (spill && s.size() > spill_at) spill(*this);
    }
};

// The memory a draw with the geometry g takes, had beforehand so that drawing allocates
// nothing more: the scratch rows of the graphics encoders and room in the text. Throws
// std::bad_alloc when it cannot be had.
struct term_scratch {
    std::vector<unsigned char> rgb, idx, bits;
    std::string enc;
};
void term_reserve(const term_geom& g, term_scratch& sc, term_out& o);
// The bytes term_reserve asks for.
std::size_t term_reserve_bytes(const term_geom& g);

// The cell rows of the picture that show screen rows [sy1, sy2] of scr, drawn.
void term_draw(const term_geom& g, const u16* scr, int sy1, int sy2, term_scratch& sc, term_out& o);
// The terminal cleared (kitty: its images removed) and the whole picture drawn.
void term_redraw(const term_geom& g, const u16* scr, term_scratch& sc, term_out& o);
// The status line on the row kept for it: the picture's name and size and "press a key",
// dim; false when the geometry keeps no row.
bool term_status(const term_geom& g, const std::string& name, int w, int h, term_out& o);
// Moves the cursor to row, col (0-based).
void term_cup(std::string& out, int row, int col);
// The 256-colour palette entry nearest an 8-bit colour (the 6 x 6 x 6 cube or the greys).
unsigned term_256(const unsigned* rgb);

// Closes the driver and ends its thread: for a new run in the same process.
void term_reset();

// Kitty image ids: one per cell row of the picture, from this one.
inline constexpr unsigned kitty_id = 0x4d4f0000u;

// ---- the probe

struct term_answers {
    bool kitty = false, sixel = false, truecolor = false;
    bool da = false;              // the device attributes came: every answer is in
    int cell_w = 0, cell_h = 0;   // the cell size the terminal reported, 0: none
    int gfx_w = 0, gfx_h = 0;     // the largest sixel image it reported, 0: none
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
// says the terminal stopped taking output, or the memory for a draw could not be had
// (no_memory).
extern std::atomic<int> tw_hold, tw_in_write, tw_resized;
extern std::atomic<bool> tw_broken, tw_no_memory;

// Makes the writer thread, idle, and the memory for drawing in the protocol proto on a
// terminal of size t (the writer's two copies of the screen with it); false when any of
// it cannot be had (the bytes asked for in *asked), and then nothing is kept. Nothing is
// written.
bool tw_open(proto_t proto, const term_size& t, std::size_t* asked);
// Starts drawing the screen on wfd (non-blocking); size_now gives the terminal's size for
// every full redraw (it may have changed).
void tw_start(int wfd, term_size (*size_now)());
// Stops drawing; with abort, the draw under way is cut short.
void tw_stop(bool abort);
// Ends the writer thread and gives its copies of the screen back.
void tw_close();
// Screen rows [y1, y2] changed.
void tw_update(int y1, int y2);
// Draws everything not drawn yet, with the status line (name, w x h) when status is set,
// and waits until it is written.
void tw_flush(bool status, const std::string& name = "", int w = 0, int h = 0);
// Wakes the writer to look at tw_resized (a signal handler cannot).
void tw_wake();
