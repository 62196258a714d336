// board.hpp - the display board: a 640 x 480 screen of RGB565 pixels and the five
// operations the viewer calls. What the screen is shown on is a display driver, chosen by
// the environment variable GAINIT, which stands for the board's resident driver.
#pragma once
#include <cstddef>
#include <string>

#include "../scale.hpp"
#include "../types.hpp"

// The modes of GAinit: ga_find only looks for the driver; ga_640x480 is the board's mode
// of 640 x 480 16-bit pixels.
inline constexpr int ga_find = 13, ga_640x480 = 15;
// 0 when a display driver is there and the board takes the mode; -1 otherwise. The first
// call (ga_find) finds the driver.
int GAinit(int mode);
void GAclrScreen();
// 1 puts the board's picture in front, 0 gives the display back.
void GAcrtSel(int sel);
// Copies the rectangle (x1, y1)-(x2, y2), corners inclusive, from buf to the screen. Kind 1:
// RGB565 pixels, rows of the width rounded up to even. Clipped to the screen on every side.
void GArestoreImage(int x1, int y1, int x2, int y2, int kind, const u16* buf);
// Ends the board's use and puts back what the first GAinit found.
void GAterm(int flag);

// The screen, row-major, row y at screen + y * scr_w; written only by GArestoreImage and
// GAclrScreen, which know whether it holds anything but zero.
extern const u16 (&screen)[scr_w * scr_h];

// A display driver. Every entry but name and open may be null.
struct board_driver {
    const char* name;
    int (*open)(const char* arg);            // 0 when the display can be had
    void (*crt)(int sel);                    // picture in front (1) or display back (0)
    void (*update)(int x1, int y1, int x2, int y2);  // this part of the screen changed
    void (*close)();                         // the board's use ends
    // Waits for a key press on the display or the console; null: the console alone.
    void (*wait_key)();
    // Every rectangle GArestoreImage receives, in full and in order, before it is clipped
    // to the screen (it may lie partly or wholly beyond it): for drivers that keep the
    // whole picture rather than the screen.
    void (*image)(int x1, int y1, int x2, int y2, const u16* buf) = nullptr;
    // The picture is complete: the run has reached its final key wait.
    void (*shown)() = nullptr;
};

// The picture is complete: tells the driver in use, then waits for the key press that
// ends the run, through that driver or the console.
void board_wait_key();
// The driver in use, or null; for tests.
const board_driver* board_active();
// A driver that writes the picture to a file reports here that it could not: the run then
// fails although every band was shown.
void board_output_lost();
bool board_output_was_lost();
// The picture's box as the driver module places it, told before each band's strips: its
// width and height at the display mode's scale (a PICT file's total height, for every
// band) and whether the file is a PICT file. Zero sizes until the first band.
struct board_picture {
    int w = 0, h = 0;
    bool pict = false;
};
void board_set_picture(int w, int h, bool pict);
const board_picture& board_picture_box();
// The picture's name as it was given, for the drivers' titles and notes (control
// characters shown as '?'); "" until it is set.
void board_set_title(const char* name);
const std::string& board_title();
// After GAinit(ga_find) failed: the bytes a driver could not have to draw with (the run
// is short of memory), or 0.
std::size_t board_memory_wanted();
// After GAinit(ga_find) failed: why no display driver could be had, in English; "" when
// the driver has written its own line (save: names a file it cannot create).
std::string board_failure();
// A run failed with this line on standard error. Without a controlling terminal (started
// from a file manager or a desktop menu) and with a display that answers, the line is
// also shown in a message box, and the call returns once the box is closed.
// MOXI_MESSAGE_BOX=0 turns the box off.
void board_tell_failure(const std::string& line);
// Returns the board to its not-started state (a test or fuzz run may start it again).
void board_reset();
