// signals.hpp - what must be put back when a signal ends or stops the run: one registry
// for the whole process, which the key wait and the display drivers add to.
#pragma once

// On SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGABRT (an abort, such as an
// exception nothing caught) every registered leave runs, the latest first, then the
// console text held for later is written (except on SIGPIPE), and the process ends by the
// same signal with its default action. On SIGTSTP (Ctrl-Z) the leaves
// run, the process stops, and when it is continued every resume runs, the earliest first.
// Both run inside a signal handler: they may only call async-signal-safe functions (write,
// tcsetattr). A signal whose disposition was "ignore" when the first one was registered
// stays ignored.
void sig_restore_add(void (*leave)(), void (*resume)());
void sig_restore_remove(void (*leave)());
// Drops every entry (the handlers stay): for a new run in the same process.
void sig_reset();
