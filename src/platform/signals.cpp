// signals.cpp - the handlers that put the terminal back when a signal ends or stops the
// run, and the registry of what they run.
#include "signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "console.hpp"

namespace {
constexpr int max_entries = 8;
constexpr int fatal_sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT};

struct entry {
    void (*leave)();
    void (*resume)();
};
struct signals_state {
    entry entries[max_entries];
    volatile sig_atomic_t n = 0;
    bool installed = false;   // the handlers are in place (once for the process)
};
signals_state ss;

void run_leaves() {
    for (int i = ss.n - 1; i >= 0; --i)
        if (ss.entries[i].leave) ss.entries[i].leave();
}

// Raises sig with its default action, unblocked (the handler runs with it blocked).
void raise_default(int sig) {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
}

void on_fatal(int sig) {
    run_leaves();
    // The text held while the picture was in front, now that the terminal shows the
    // console again; a closed output pipe would take none of it.
    if (sig != SIGPIPE) con_write_held();
    raise_default(sig);
    _exit(128 + sig);
}

void set_handler(int sig, void (*fn)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    for (int s : fatal_sigs) sigaddset(&sa.sa_mask, s);
    sigaddset(&sa.sa_mask, SIGTSTP);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void on_stop(int) {
    int e = errno;
    run_leaves();
    raise_default(SIGTSTP);       // stops here until SIGCONT
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTSTP);
    sigprocmask(SIG_BLOCK, &s, nullptr);
    set_handler(SIGTSTP, on_stop);
    for (int i = 0; i < ss.n; ++i)
        if (ss.entries[i].resume) ss.entries[i].resume();
    errno = e;
}

void install() {
    if (ss.installed) return;
    ss.installed = true;
    for (int s : fatal_sigs) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        set_handler(s, on_fatal);
    }
    struct sigaction old;
    if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        set_handler(SIGTSTP, on_stop);
}

void block_all(sigset_t* old) {
    sigset_t s;
    sigfillset(&s);
    sigprocmask(SIG_BLOCK, &s, old);
}
}  // namespace

void sig_restore_add(void (*leave)(), void (*resume)()) {
    sigset_t old;
    block_all(&old);
    install();
    bool there = false;
    for (int i = 0; i < ss.n; ++i) there = there || ss.entries[i].leave == leave;
    if (!there && ss.n < max_entries) {
        ss.entries[ss.n] = {leave, resume};
        ss.n = ss.n + 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void sig_restore_remove(void (*leave)()) {
    sigset_t old;
    block_all(&old);
    int j = 0;
    for (int i = 0; i < ss.n; ++i)
        if (ss.entries[i].leave != leave) ss.entries[j++] = ss.entries[i];
    ss.n = j;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void sig_reset() {
    sigset_t old;
    block_all(&old);
    ss.n = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
