// key.hpp - the one key press the viewer waits for at the end, read from the controlling
// terminal, and the putting back of the terminal when a signal ends or stops the run.
//
// The console of the viewer is the user's terminal: the key comes from /dev/tty, read raw
// and without echo, and standard input is never read (so that a shell loop feeding file
// names to the viewer keeps its lines). A key is taken whole: the rest of its escape
// sequence, and whatever else arrives with it within a few tens of milliseconds, is read
// and dropped. Answers a terminal sends to queries are no key; they are dropped too.
#pragma once
#include <cstddef>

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

// Reads what fd (ready for reading) has sent: a key with the whole of its sequence, or
// one or more answers to queries. Returns 1 when a key was taken, 2 when only answers
// came (dropped), 0 when fd is at its end or gone. *da is set when the answers included a
// Primary Device Attributes report (ESC [ ? ... c), which ends every round of queries.
int key_take(int fd, bool* da);

// How the bytes b[0..n) begin: the length of the first unit (a key or an answer), 0 when
// more bytes are needed to tell. *answer says whether the unit is an answer to a query,
// *da whether it is a device attributes report. With complete set, whatever is there is
// taken as it stands (a lone ESC is the Escape key). For key_take and its tests.
std::size_t key_unit(const char* b, std::size_t n, bool complete, bool* answer, bool* da);

// What must be put back when a signal ends the run. On SIGINT, SIGTERM, SIGHUP, SIGQUIT
// and SIGPIPE every registered leave runs, the latest first, then the console text held
// for later is written (except on SIGPIPE), and the process ends by the same signal with
// its default action. On SIGTSTP (Ctrl-Z) the leaves run, the process stops, and when it
// is continued every resume runs, the earliest first. Both run inside a signal handler:
// they may only call async-signal-safe functions (write, tcsetattr).
// A signal whose disposition was "ignore" when the first one was registered stays ignored.
void sig_restore_add(void (*leave)(), void (*resume)());
void sig_restore_remove(void (*leave)());
