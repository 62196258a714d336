// key.hpp - the one key press the viewer waits for at the end, and the putting back of the
// terminal when a signal ends or stops the run.
#pragma once

// Waits for one key on standard input: on a terminal one key read raw, without echo, the
// terminal's modes restored afterwards; otherwise one byte. At the end of input there is
// no key to wait for, and it returns at once.
void key_wait_console();

// The pieces, for display drivers that wait on their own events as well.
// Puts a terminal on standard input into raw mode without echo; false if it is none.
bool key_raw_begin();
// Restores the modes key_raw_begin found (also safe from a signal handler).
void key_raw_end();
// Waits up to timeout_ms (-1: no limit) for standard input. Returns 1 when a key or byte
// was read, 0 at the end of input, -1 when nothing came in time.
int key_read(int timeout_ms);

// What must be put back when a signal ends the run. On SIGINT, SIGTERM, SIGHUP, SIGQUIT
// and SIGPIPE every registered leave runs, the latest first, and the process then ends by
// the same signal with its default action. On SIGTSTP (Ctrl-Z) the leaves run, the process
// stops, and when it is continued every resume runs, the earliest first. Both run inside
// a signal handler: they may only call async-signal-safe functions (write, tcsetattr).
// A signal whose disposition was "ignore" when the first one was registered stays ignored.
void sig_restore_add(void (*leave)(), void (*resume)());
void sig_restore_remove(void (*leave)());
