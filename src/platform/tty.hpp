// tty.hpp - the controlling terminal: opening it, the modes for reading one key at a time,
// and whether the locale's character set is UTF-8.
#pragma once
#include <termios.h>

// Opens the controlling terminal (/dev/tty) with open(2) flags besides O_NOCTTY and
// O_CLOEXEC; -1 when the program has none.
int tty_open(int flags);
// The modes t with line editing and echo off, a read returning at the first byte.
struct termios tty_raw_modes(const struct termios& t);
// True when the character set of the locale is UTF-8: the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty decides, as setlocale does. The program's locale is
// left as it was.
bool locale_utf8();
