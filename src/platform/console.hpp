// console.hpp - text on standard output. The system's texts are Shift-JIS bytes; when
// standard output is a terminal whose locale uses UTF-8 they are converted so that a
// person can read them, and otherwise they go out byte for byte.
#pragma once
#include <cstddef>
#include <string>

// Decides on the conversion from what standard output is; call once at start.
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

// For tests: collect everything written into a string instead of standard output.
void con_capture(std::string* sink);
