// diag.hpp - why a run failed: one record beside the result code. The stage that finds a
// failure stores a kind and a few numbers (never text); the run's end turns the record
// into the one English line on standard error, "moxi: NAME: reason".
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
    // A field of the frame or scan header that must hold one value: a = the value
    // required, b = the value found, part = the component (1..3) the field belongs to.
    d_precision,       // the frame's sample precision (8)
    d_comp_id,         // a frame component's id (its number)
    d_chroma,          // a chroma component's sampling (0x11)
    d_scan_count,      // the scan's component count (the frame's)
    d_scan_id,         // a scan component's id
    d_scan_tables,     // a scan component's Huffman table selectors
    d_scan_ss,         // the spectral selection start (0)
    d_scan_se,         // the spectral selection end (63)
    d_scan_approx,     // the successive approximation byte (0)
    d_size,            // a = what is over (size_* bits), b = the width limit (4096 or 1280)
    d_height_0,        // the frame header gives height 0
    d_components,      // a = the component count of the frame
    d_sampling,        // a = the sampling byte of component 1
    d_qsel,            // a = component 1..3, b = its quantisation table number
    // Found by the bit reader and the restart step.
    d_marker_in_data,  // a = the marker code found inside the entropy-coded data
    d_rst_missing,     // a restart marker is due: a = the byte there, or 0xFF00 + a marker
                       // code; b = bits the window held (whole bytes of it were read ahead)
    // Found by the viewer driver and the board.
    d_open,            // a = errno of the open that failed (0: every name was missing),
                       // b = the name tried (0 as typed, 1 with .jpg, 2 with .pic)
    d_refused,         // a name opened but holds no file to read: a = its f_why (a
                       // terminal, another character device, no handle free), b as d_open
    d_stdin_tty,       // "-" names standard input, and it is a terminal
    d_stdin_read,      // a = errno of a failed read of standard input
    d_stream_long,     // a stream longer than f_stream_max: a = 1 standard input, 0 a file
    d_nomem,           // a = bytes asked for, b = what for (nomem_*)
    d_thrown,          // an exception reached the run: a = what (thrown_*), b = its error code
    d_pict_read,       // a = the PICT scan's message number (6..14), b = errno
    d_first_read,      // a = errno of the first fill
    d_read,            // a = errno of a refill
    d_params,          // a = 1 too many arguments, 2 an unknown option, 3 an unknown option
                       // that names a path (b = errno of its open)
    d_no_driver,       // no display driver: the board says why (board_failure)
};

// The limits a picture's size is over (d_size).
inline constexpr u32 size_wide = 1;        // wider than the width limit
inline constexpr u32 size_tall = 2;        // taller than 3840 rows in all
inline constexpr u32 size_band_tall = 4;   // a band of a PICT picture taller than 3840 rows

// What memory was asked for (d_nomem).
inline constexpr u32 nomem_block = 0;      // one of the three blocks
inline constexpr u32 nomem_stdin = 1;      // to hold standard input
inline constexpr u32 nomem_pipe = 2;       // to hold a named pipe or other stream

// What was thrown (d_thrown).
inline constexpr u32 thrown_alloc = 0;     // std::bad_alloc: an allocation failed
inline constexpr u32 thrown_system = 1;    // std::system_error (a thread, a lock): b = code
inline constexpr u32 thrown_other = 2;     // anything else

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
    u8 part;         // the component a failing header field belongs to (1..3), or 0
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
// A header field of component `part` held b where a is required: code -2.
s16 diag_field(diag_kind kind, u32 a, u32 b, u8 part);
// The parser enters the segment with marker code seg (or one of the places above).
void diag_seg(u16 seg);
// The MCU loop begins the row after `done` of `total`.
void diag_rows(u32 done, u32 total);
// Empties the record; the run starts with it empty.
void diag_clear();

// The offset in the file of the byte last taken by the next-byte step.
u32 input_offset();

// For main and the tests only: the reason for a run that ended with result val (a
// result code of decode, or the run's own failures recorded above) after `band` bands
// (0: the first), in English, without the "moxi: NAME: " in front. `head` is the start
// of the file (up to 16 bytes) for telling what a file that is no JPEG is.
std::string diag_reason(s16 val, int band, const u8* head, int head_n);
