// key.hpp - the one key press the viewer waits for at the end, read from the controlling
// terminal.
//
// The console of the viewer is the user's terminal: the key comes from /dev/tty, read raw
// and without echo, and standard input is never read (so that a shell loop feeding file
// names to the viewer keeps its lines). A key is taken whole (term_input.hpp): the rest of
// its escape sequence, and whatever else arrives with it within a few tens of
// milliseconds, is read and dropped. Answers a terminal sends to queries are no key; they
// are dropped too.
#pragma once

// Waits for one key on the controlling terminal, its modes put back afterwards. With no
// controlling terminal there is no key to wait for, and it returns at once. When standard
// error is a terminal, one line there says that a key is expected.
void key_wait_console();

// The pieces, for display drivers that wait on their own events as well.
// Puts the terminal into raw mode without echo; false if there is no terminal.
bool key_raw_begin();
// Restores the modes key_raw_begin found (also safe from a signal handler).
void key_raw_end();
// Waits up to timeout_ms (-1: no limit) for a key. Returns 1 when a key was taken, 0 when
// there is no terminal or it is gone, -1 when no key came in time.
int key_read(int timeout_ms);

// The terminal the key comes from, opened on first use; -1 when there is none.
int key_fd();

// Puts the modes back and forgets the terminal: for a new run in the same process.
void key_reset();
