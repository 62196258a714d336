// console.hpp - text on standard output. The system's texts are Shift-JIS bytes; when the
// console reads UTF-8 they are written in UTF-8 so that a person can read them, and
// otherwise they go out byte for byte. The console reads UTF-8 when the locale's character
// set is UTF-8 (on a terminal, through a pipe or in a file alike), and on a terminal when
// the locale names no character set at all (no locale, C or POSIX).
//
// Text is collected and written in few writes: on a terminal at the end of each line, else
// before a line on standard error, when a display takes the terminal (con_hold), before the
// final key wait (con_flush) and at the end of the run.
#pragma once
#include <cstddef>
#include <string>

// Decides on the conversion from the locale and standard output; call once at start.
void con_init();
// Writes Shift-JIS text as it stands (verbatim).
void con_text(const char* sjis);
// Writes Shift-JIS text followed by a line break (printed as one line).
void con_line(const char* sjis);
// Writes bytes that come from outside (a file name, a comment) unconverted. On a terminal
// control characters are shown as '?', so a file cannot send escape sequences to it.
void con_raw(const char* bytes, std::size_t n);
// While held, text is kept in order and written when the hold ends (a display in front of
// the console would hide it); what was collected before the hold is written first.
void con_hold(bool on);
// Writes out what is pending (unless held).
void con_flush();
// Writes the text not yet written (held, or collected and not yet being written) at once,
// for a signal handler that ends the run after the display was put back:
// async-signal-safe (write(2) of text already converted and in memory).
void con_write_held();

// For tests: collect everything written into a string instead of standard output.
void con_capture(std::string* sink);
// For tests: whether the run's text has needed the character set converter.
bool con_converter_loaded();
