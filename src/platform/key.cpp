// key.cpp - the final key press, read whole from the controlling terminal, and the signal
// handlers that put the terminal back.
#include "key.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "clock.hpp"
#include "console.hpp"
#include "tty.hpp"

namespace {
constexpr char esc = 0x1b;
// A sequence cut short waits this long for its next byte; after a key, whatever arrives
// within this long of the last byte belongs to it.
constexpr int gap_ms = 40;

int src_fd = -1;              // the terminal the key comes from
bool src_known = false;       // src_fd was opened (or found missing)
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
    // The text held while the picture was in front, now that the terminal shows the
    // console again; a closed output pipe would take none of it.
    if (sig != SIGPIPE) con_write_held();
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
    if (raw_on) tcsetattr(src_fd, TCSANOW, &saved);
}
void raw_resume() {
    if (raw_on) tcsetattr(src_fd, TCSANOW, &raw_modes);
}

// Waits up to ms for fd; true when it has something to read (or is gone).
bool ready(int fd, int ms) {
    double end = now_s() + ms / 1000.0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
        ms = int((end - now_s()) * 1000);
        if (ms < 0) ms = 0;
    }
}

// Appends what fd has to in; false at its end or on an error.
bool read_more(int fd, std::string& in) {
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) { in.append(buf, std::size_t(n)); return true; }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

unsigned ub(char c) { return static_cast<unsigned char>(c); }

// Control strings (DCS, APC, OSC, PM, SOS) end with ST or, for OSC, BEL.
bool string_intro(char c) { return c == 'P' || c == '_' || c == ']' || c == '^' || c == 'X'; }
}  // namespace

std::size_t key_unit(const char* b, std::size_t n, bool complete, bool* answer, bool* da) {
    *answer = false;
    *da = false;
    if (n == 0) return 0;
    if (b[0] != esc) return 1;
    if (n == 1) return complete ? 1 : 0;   // ESC alone: the Escape key, or a sequence begins
    char c = b[1];
    if (c == '[') {   // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final byte
        std::size_t j = 2;
        while (j < n && ub(b[j]) >= 0x30 && ub(b[j]) <= 0x3f) ++j;
        while (j < n && ub(b[j]) >= 0x20 && ub(b[j]) <= 0x2f) ++j;
        if (j == n) return complete ? n : 0;
        char f = b[j];
        if (ub(f) < 0x40 || ub(f) > 0x7e) return j;   // broken: up to the odd byte
        bool priv = j > 2 && b[2] == '?';
        *da = priv && f == 'c';
        // The answers to the queries this program sends: device attributes, and window
        // reports such as the cell size (CSI 6 ; h ; w t). No key ends in 't'.
        *answer = *da || f == 't';
        return j + 1;
    }
    if (c == 'O') {   // SS3 and one byte: keypad and function keys
        if (n >= 3) return 3;
        return complete ? n : 0;
    }
    if (string_intro(c)) {
        for (std::size_t j = 2; j < n; ++j) {
            if (b[j] == 0x07 && c == ']') { *answer = true; return j + 1; }
            if (b[j] == esc && j + 1 < n && b[j + 1] == '\\') { *answer = true; return j + 2; }
        }
        if (!complete) return 0;
        *answer = n > 2;   // ESC and the letter alone: Alt with that key
        return n;
    }
    return 2;   // Alt with a key
}

int key_take(int fd, bool* da) {
    std::string in;
    if (!read_more(fd, in)) return 0;
    std::size_t pos = 0;
    bool key = false, complete = false;
    while (pos < in.size() && !key) {
        bool ans, d;
        std::size_t len = key_unit(in.data() + pos, in.size() - pos, complete, &ans, &d);
        if (len == 0) {   // the sequence goes on: wait a little for the rest
            if (ready(fd, gap_ms) && read_more(fd, in)) continue;
            complete = true;
            continue;
        }
        complete = false;
        if (d) *da = true;
        if (!ans) key = true;
        pos += len;
    }
    if (!key) return 2;
    // What comes with the key within a few tens of milliseconds is part of it (the rest
    // of a sequence a slow link split, a key repeat); it is read and dropped.
    while (ready(fd, gap_ms) && read_more(fd, in)) {}
    while (pos < in.size()) {
        bool ans, d;
        std::size_t len = key_unit(in.data() + pos, in.size() - pos, true, &ans, &d);
        if (d) *da = true;
        pos += len;
    }
    return 1;
}

int key_fd() {
    if (!src_known) {
        src_fd = tty_open(O_RDWR);
        src_known = true;
    }
    return src_fd;
}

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
    int fd = key_fd();
    if (fd < 0 || tcgetattr(fd, &saved) != 0) return false;
    raw_modes = tty_raw_modes(saved);
    sig_restore_add(raw_leave, raw_resume);
    if (tcsetattr(fd, TCSANOW, &raw_modes) != 0) return false;
    raw_on = 1;
    return true;
}

void key_raw_end() {
    if (!raw_on) return;
    tcsetattr(src_fd, TCSANOW, &saved);
    raw_on = 0;
}

int key_read(int timeout_ms) {
    int fd = key_fd();
    if (fd < 0) return 0;
    double end = now_s() + timeout_ms / 1000.0;
    for (;;) {
        int ms = -1;
        if (timeout_ms >= 0) {
            ms = int((end - now_s()) * 1000);
            if (ms < 0) ms = 0;
        }
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p.revents & POLLNVAL)) return 0;
        if (r == 0) return -1;
        bool da = false;
        int k = key_take(fd, &da);
        if (k != 2) return k;   // a key, or the terminal is gone; answers are no key
    }
}

void key_wait_console() {
    if (key_fd() < 0) return;
    if (isatty(2)) {
        static const char hint[] = "moxi: press a key\n";
        ssize_t r = ::write(2, hint, sizeof hint - 1);
        (void)r;
    }
    bool raw = key_raw_begin();
    while (key_read(-1) == -1) {}
    if (raw) key_raw_end();
}
