// term.cpp - the terminal display driver (GAINIT=term, term:kitty, term:sixel, term:blocks,
// term:256): the 640 x 480 screen drawn on the alternate screen of the controlling
// terminal (/dev/tty), fitted to the terminal's size keeping its 4:3 shape.
//
// term alone asks the terminal what it can do (term_probe.cpp) and believes the answer:
// the kitty graphics protocol when it answers the kitty query, else sixel when its
// attributes list sixel, else half-block characters in 24-bit colour, or in the
// 256-colour palette when nothing says the terminal has 24-bit colour. Answers that come
// after the probe gave up are read and dropped until the last of them arrives, at the
// latest before the terminal is given back, so that none reaches the shell.
//
// GAcrtSel(1) enters the alternate screen, hides the cursor, and takes the terminal out of
// line mode and echo; console text is held meanwhile. GAcrtSel(0) puts everything back and
// writes the held text. A signal that ends or stops the run puts the terminal back too
// (sig_leave, sig_resume). Drawing runs in a thread of its own (term_writer.cpp); the
// last rows and a hint are drawn before the key wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "../platform/clock.hpp"
#include "../platform/console.hpp"
#include "../platform/key.hpp"
#include "../platform/tty.hpp"
#include "drivers.hpp"
#include "term.hpp"

namespace {

int tty = -1;                       // the controlling terminal
int wfd = -1;                       // the same, non-blocking, for the writer thread
struct termios tty_saved, tty_raw;  // as found, and while the picture is in front
proto_t proto = p_blocks24;
bool utf8 = true;                   // half blocks can be drawn (else one pixel a cell)
volatile sig_atomic_t in_front = 0;   // 1: raw modes only (asking), 2: picture in front
int wake[2] = {-1, -1};             // self-pipe: signals wake the key wait
struct sigaction old_winch;
int q_cell_w = 0, q_cell_h = 0;     // the cell size as the terminal answered
// Answers to the probe still to come: until the device attributes, which come last,
// are read (at the latest by the deadline), the terminal stays out of echo and line mode.
volatile sig_atomic_t replies_due = 0;
double replies_deadline = 0;
constexpr double replies_wait = 2.0;   // seconds after the queries, at most

// ---- leaving and entering, also from signal handlers (write and tcsetattr only)

constexpr char seq_enter[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
// Ends any sequence a signal interrupted (CAN, ST), ends a kitty transfer, removes the
// kitty images, then resets colours, wrap, cursor and leaves the alternate screen.
constexpr char seq_leave_kitty[] = "\x18\x1b\\\x1b_Gq=2,m=0;\x1b\\\x1b_Ga=d,d=A,q=2\x1b\\";
constexpr char seq_leave[] = "\x18\x1b\\\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

void raw_write(const char* s, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::write(tty, s, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        s += r;
        n -= std::size_t(r);
    }
}

void poke_wake() {
    if (wake[1] >= 0) { char c = 0; ssize_t r = ::write(wake[1], &c, 1); (void)r; }
}

void sig_leave() {
    if (!in_front || tty < 0) return;
    int e = errno;
    tw_hold = 1;
    for (int i = 0; i < 200 && tw_in_write; ++i) {   // the writer's write under way, if any
        struct timespec ts = {0, 500000};
        nanosleep(&ts, nullptr);
    }
    if (in_front == 2) {
        if (proto == p_kitty) raw_write(seq_leave_kitty, sizeof seq_leave_kitty - 1);
        raw_write(seq_leave, sizeof seq_leave - 1);
    }
    // Answers that came but were not read yet would go to the shell: dropped, with
    // whatever else is waiting unread.
    if (replies_due) tcflush(tty, TCIFLUSH);
    tcsetattr(tty, TCSANOW, &tty_saved);
    errno = e;
}

void sig_resume() {
    if (!in_front || tty < 0) return;
    int e = errno;
    tcsetattr(tty, TCSANOW, &tty_raw);
    if (in_front == 1) { errno = e; return; }
    raw_write(seq_enter, sizeof seq_enter - 1);
    tw_resized = 1;
    tw_hold = 0;
    poke_wake();
    errno = e;
}

void on_winch(int) {
    int e = errno;
    tw_resized = 1;
    poke_wake();
    errno = e;
}

// The picture's geometry for the terminal's size now.
term_geom layout_now() {
    int cols = 80, rows = 24, cw = 0, ch = 0;
    struct winsize ws = {};
    if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
        cw = ws.ws_xpixel / cols;
        ch = ws.ws_ypixel / rows;
    }
    if (cw <= 0 || ch <= 0) { cw = q_cell_w; ch = q_cell_h; }
    return term_layout(proto, cols, rows, cw, ch, utf8);
}

// Reads what the terminal sends while the probe's answers are due; a key pressed meanwhile
// is taken too. Returns 1 for a key, 0 when the terminal is gone, -1 when only answers came.
int take_input() {
    bool da = false;
    int k = key_take(tty, &da);
    if (da) replies_due = 0;
    return k == 2 ? -1 : k;
}

// The answers still due are read and dropped, until the last one or the deadline.
void drain_replies() {
    while (replies_due) {
        int ms = int((replies_deadline - now_s()) * 1000);
        if (ms <= 0) break;
        struct pollfd p = {tty, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
        if (take_input() == 0) break;
    }
    replies_due = 0;
}

void ensure_wake_pipe() {
    if (wake[0] >= 0) return;
    if (pipe(wake) != 0) { wake[0] = wake[1] = -1; return; }
    for (int fd : wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

int term_open(const char* arg) {
    std::string a = arg ? arg : "";
    int forced = -1;
    if (a == "kitty") forced = p_kitty;
    else if (a == "sixel") forced = p_sixel;
    else if (a == "blocks") forced = p_blocks24;
    else if (a == "256") forced = p_blocks256;
    else if (!a.empty()) {
        unknown_driver(("term:" + a).c_str());
        return -1;
    }
    tty = tty_open(O_RDWR);
    if (tty < 0) return -1;
    if (tcgetattr(tty, &tty_saved) != 0) {
        ::close(tty);
        tty = -1;
        return -1;
    }
    wfd = tty_open(O_WRONLY | O_NONBLOCK);
    if (wfd < 0) {
        ::close(tty);
        tty = -1;
        return -1;
    }
    tty_raw = tty_raw_modes(tty_saved);
    tw_broken = false;
    utf8 = locale_utf8();

    // One round of questions, in raw mode so the answers are neither echoed nor held.
    // The terminal is put back even if a signal comes meanwhile. When the answers are
    // late, it stays in raw mode until they are read.
    q_cell_w = q_cell_h = 0;
    in_front = 0;
    replies_due = 0;
    // A forced protocol needs no answer but the cell size, which the window size in
    // pixels may already give.
    term_answers ans;
    sig_restore_add(sig_leave, sig_resume);
    struct winsize ws = {};
    bool pixels = ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0;
    if (forced < 0 || !pixels) {
        in_front = 1;
        tcsetattr(tty, TCSANOW, &tty_raw);
        double sent = now_s();
        ans = term_probe(tty, forced < 0);
        q_cell_w = ans.cell_w;
        q_cell_h = ans.cell_h;
        if (ans.da) {
            tcsetattr(tty, TCSANOW, &tty_saved);
            in_front = 0;
        } else {
            replies_due = 1;
            replies_deadline = sent + replies_wait;
        }
    }
    if (forced >= 0) proto = proto_t(forced);
    else if (ans.kitty) proto = p_kitty;
    else if (ans.sixel) proto = p_sixel;
    else if (ans.truecolor || term_truecolor_by_env()) proto = p_blocks24;
    else proto = p_blocks256;

    ensure_wake_pipe();
    struct sigaction sa = {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &old_winch);
    tw_resized = 0;
    return 0;
}

// Puts the terminal's modes back once the answers still due are in.
void give_back_modes() {
    drain_replies();
    tcsetattr(tty, TCSANOW, &tty_saved);
    in_front = 0;
}

void term_crt(int sel) {
    if (tty < 0) return;
    if (sel && in_front != 2) {
        con_hold(true);
        tcsetattr(tty, TCSANOW, &tty_raw);
        in_front = 2;
        tw_hold = 0;
        raw_write(seq_enter, sizeof seq_enter - 1);
        tw_start(wfd, layout_now);
    } else if (!sel && in_front == 2) {
        tw_stop(true);
        // The full sequences: a cut-short draw may have left one open.
        if (proto == p_kitty) raw_write(seq_leave_kitty, sizeof seq_leave_kitty - 1);
        raw_write(seq_leave, sizeof seq_leave - 1);
        give_back_modes();
        con_hold(false);
    }
}

void term_update(int, int y1, int, int y2) { tw_update(y1, y2); }

void term_close() {
    if (tty < 0) return;
    term_crt(0);
    if (in_front) give_back_modes();
    sig_restore_remove(sig_leave);
    sigaction(SIGWINCH, &old_winch, nullptr);
    ::close(wfd);
    ::close(tty);
    wfd = -1;
    tty = -1;
}

void term_wait_key() {
    if (tty < 0 || in_front != 2) { key_wait_console(); return; }
    tw_flush(true);   // the last rows, and the hint
    // Only the terminal counts: standard input is left to whoever gave it.
    for (;;) {
        struct pollfd p[2] = {{tty, POLLIN, 0}, {wake[0], POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;   // a resize: the wake pipe says so
        if (r < 0) break;
        if (p[1].revents) {
            char c[64];
            while (::read(wake[0], c, sizeof c) > 0) {}
            tw_wake();
        }
        if (p[0].revents & POLLIN) {
            if (take_input() >= 0) break;   // a key, or the terminal is gone
        } else if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            break;
        }
    }
}
}  // namespace

bool term_possible() {
    int fd = tty_open(O_RDWR);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

const board_driver term_driver = {"term", term_open, term_crt, term_update, term_close,
                                  term_wait_key};
