// diag.hpp - why a run failed: one record beside the result code. The stage that finds a
// failure stores a kind and a few numbers (never text); main alone turns the record into
// the one English line on standard error, "moxi: NAME: reason".
#pragma once
#include <string>

#include "types.hpp"

enum diag_kind : u8 {
    d_none = 0,
    // Found by the marker parser.
    d_soi_no_marker,   // a = the byte after FF D8
    d_no_marker,       // a = the byte where FF should begin the next segment
    d_length,          // a = a segment length field below 2
    d_dqt_table,       // a = the DQT table byte (precision nibble and number)
    d_dqt_past,        // a DQT table runs past its segment's end
    d_dht_class,       // a = the DHT class and number byte
    d_dht_past,        // a DHT table runs past its segment's end
    d_dht_counts,      // a = codes counted, b = what the table's store holds
    d_dht_dc_value,    // a = a DC size above 16
    d_byte,            // a = the byte required, b = the byte found (frame and scan headers)
    d_height_0,        // the frame header gives height 0
    d_components,      // a = the component count of the frame
    d_sampling,        // a = the sampling byte of component 1
    d_qsel,            // a = component 1..3, b = its quantisation table number
    // Found by the bit reader and the restart step.
    d_marker_in_data,  // a = the marker code found inside the entropy-coded data
    d_rst_missing,     // a restart marker is due: a = the byte there, or 0xFF00 + a marker
                       // code; b = bits the window held (whole bytes of it were read ahead)
    // Found by the viewer driver and the board.
    d_open,            // a = errno of the open that failed (0: every name was missing)
    d_stdin_tty,       // "-" names standard input, and it is a terminal
    d_stdin_read,      // a = errno of a failed read of standard input
    d_nomem,           // a = bytes asked for
    d_pict_read,       // a = the PICT scan's message number (6..14), b = errno
    d_first_read,      // a = errno of the first fill
    d_read,            // a = errno of a refill
    d_params,          // a = 1 too many arguments, 2 an unknown option (b = its argv index)
    d_no_driver,       // no display driver: the board says why (board_failure)
};

// Where the parser is, kept up to date as it goes (not a failure).
inline constexpr u16 seg_front = 0;      // looking for the start of image
inline constexpr u16 seg_soi = 0xd8;     // just after FF D8
inline constexpr u16 seg_data = 0x100;   // inside the entropy-coded data
inline constexpr u16 seg_next = 0x101;   // after a segment, before the next marker

struct diag_rec {
    diag_kind kind;
    u32 a, b;
    u32 at;          // file offset of the byte concerned (the last byte taken)
    u16 seg;         // the segment being read: its marker code, or seg_front, seg_soi,
                     // seg_data, seg_next
    u16 prev;        // the segment before seg
    u32 seg_at;      // file offset of that segment's marker code
    u8 frame;        // a frame header other than SOF0 seen in the stream, or 0
    u32 row, rows;   // MCU rows finished and in all, of the picture being decoded
};

inline diag_rec diag_r;

// Records kind with a and b at the current input position unless the record already holds
// a kind (the first stage to see a failure knows most).
void diag_note(diag_kind kind, u32 a, u32 b);
// The same, returning code, so that a failing check reads `return diag(-2, d_length, v);`.
inline s16 diag(s16 code, diag_kind kind, u32 a = 0, u32 b = 0) {
    diag_note(kind, a, b);
    return code;
}
// The parser enters the segment with marker code seg (or one of the places above).
void diag_seg(u16 seg);
// The MCU loop begins the row after `done` of `total`.
void diag_rows(u32 done, u32 total);
// Empties the record; the run starts with it empty.
void diag_clear();

// The offset in the file of the byte last taken by the next-byte step.
u32 input_offset();

// Writes "moxi: NAME: reason" as one line on standard error (NAME left out when empty),
// after the console text written so far.
void diag_say(const std::string& name, const std::string& reason);
// For tests: collect the lines in *sink instead (null: standard error again).
void diag_capture(std::string* sink);

// For main and the tests only: the reason for a run that ended with result val (a
// result code of decode, or the run's own failures recorded above) after `band` bands
// (0: the first), in English, without the "moxi: NAME: " in front. `head` is the start
// of the file (up to 16 bytes) for telling what a file that is no JPEG is.
std::string diag_reason(s16 val, int band, const u8* head, int head_n);
