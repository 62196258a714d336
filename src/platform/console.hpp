// console.hpp - text on standard output. The system's texts are Shift-JIS bytes; when the
// locale's character set is UTF-8 they are converted so that a person can read them
// (on a terminal, through a pipe or in a file alike), and otherwise they go out byte for
// byte.
#pragma once
#include <cstddef>
#include <string>

// Decides on the conversion from the locale; call once at start.
void con_init();
// Writes Shift-JIS text as it stands (verbatim).
void con_text(const char* sjis);
// Writes Shift-JIS text followed by a line break (printed as one line).
void con_line(const char* sjis);
// Writes bytes that come from outside (a file name, a comment) unconverted. On a terminal
// control characters are shown as '?', so a file cannot send escape sequences to it.
void con_raw(const char* bytes, std::size_t n);
// While held, text is kept in order and written when the hold ends (a display in front of
// the console would hide it).
void con_hold(bool on);
// Writes out what is pending (unless held).
void con_flush();
// Writes the held text at once, for a signal handler that ends the run after the display
// was put back: async-signal-safe (write(2) of text already converted and in memory).
void con_write_held();

// For tests: collect everything written into a string instead of standard output.
void con_capture(std::string* sink);
