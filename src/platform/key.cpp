// key.cpp - reading the final key press from standard input, and the signal handlers that
// put the terminal back.
#include "key.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {
struct termios saved, raw_modes;
volatile sig_atomic_t raw_on = 0;

// ---- restoration on signals
constexpr int max_entries = 8;
struct entry {
    void (*leave)();
    void (*resume)();
};
entry entries[max_entries];
volatile sig_atomic_t n_entries = 0;
bool installed = false;
constexpr int fatal_sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void run_leaves() {
    for (int i = n_entries - 1; i >= 0; --i)
        if (entries[i].leave) entries[i].leave();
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
    raise_default(sig);
    _exit(128 + sig);
}

void on_stop(int);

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
    for (int i = 0; i < n_entries; ++i)
        if (entries[i].resume) entries[i].resume();
    errno = e;
}

void install() {
    if (installed) return;
    installed = true;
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

void raw_leave() {
    if (raw_on) tcsetattr(0, TCSANOW, &saved);
}
void raw_resume() {
    if (raw_on) tcsetattr(0, TCSANOW, &raw_modes);
}
}  // namespace

void sig_restore_add(void (*leave)(), void (*resume)()) {
    sigset_t old;
    block_all(&old);
    install();
    bool there = false;
    for (int i = 0; i < n_entries; ++i) there = there || entries[i].leave == leave;
    if (!there && n_entries < max_entries) {
        entries[n_entries] = {leave, resume};
        n_entries = n_entries + 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void sig_restore_remove(void (*leave)()) {
    sigset_t old;
    block_all(&old);
    int j = 0;
    for (int i = 0; i < n_entries; ++i)
        if (entries[i].leave != leave) entries[j++] = entries[i];
    n_entries = j;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool key_raw_begin() {
    if (raw_on) return true;
    if (!isatty(0) || tcgetattr(0, &saved) != 0) return false;
    raw_modes = saved;
    raw_modes.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw_modes.c_cc[VMIN] = 1;
    raw_modes.c_cc[VTIME] = 0;
    sig_restore_add(raw_leave, raw_resume);
    if (tcsetattr(0, TCSANOW, &raw_modes) != 0) return false;
    raw_on = 1;
    return true;
}

void key_raw_end() {
    if (!raw_on) return;
    tcsetattr(0, TCSANOW, &saved);
    raw_on = 0;
}

int key_read(int timeout_ms) {
    for (;;) {
        struct pollfd p = {0, POLLIN, 0};
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return 0;
        if (r == 0) return -1;
        char c;
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n == 1 ? 1 : 0;
    }
}

void key_wait_console() {
    bool raw = key_raw_begin();
    key_read(-1);
    if (raw) key_raw_end();
}
