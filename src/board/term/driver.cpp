// driver.cpp - the terminal display driver (GAINIT=term, term:kitty, term:sixel,
// term:blocks, term:256): the 640 x 480 screen drawn on the alternate screen of the
// controlling terminal (/dev/tty), fitted to the terminal's size keeping its 4:3 shape,
// with the last row kept for a status line that says a key is awaited.
//
// term alone asks the terminal what it can do (probe.cpp) and believes the answer: the
// kitty graphics protocol when it answers the kitty query, else sixel when its attributes
// list sixel, else half-block characters in 24-bit colour, or in the 256-colour palette
// when nothing says the terminal has 24-bit colour. Answers that come after the probe gave
// up are read and dropped until the last of them arrives, at the latest before the
// terminal is given back, so that none reaches the shell.
//
// Everything that can fail for want of memory (the writer thread, the drawing buffers) is
// had when the driver opens, before the picture is put in front; should a later draw
// (a larger terminal) find no memory, the terminal is put back before the shortage is
// passed on as std::bad_alloc.
//
// GAcrtSel(1) enters the alternate screen, hides the cursor, and takes the terminal out of
// line mode and echo; console text is held meanwhile. GAcrtSel(0) puts everything back and
// writes the held text. A signal that ends or stops the run puts the terminal back too
// (sig_leave, sig_resume). Drawing runs in a thread of its own (writer.cpp); the last rows
// and the status line are drawn before the key wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "../../platform/clock.hpp"
#include "../../platform/console.hpp"
#include "../../platform/fdio.hpp"
#include "../../platform/key.hpp"
#include "../../platform/signals.hpp"
#include "../../platform/term_input.hpp"
#include "../../platform/tty.hpp"
#include "../drivers.hpp"
#include "term.hpp"

namespace {

// How far the terminal is taken over.
enum front_t {
    f_none,      // as found
    f_asking,    // raw modes only, while the probe's answers are due
    f_picture,   // the picture in front: alternate screen, raw modes
};

struct term_state {
    int tty = -1;                     // the controlling terminal
    int wfd = -1;                     // the same, non-blocking, for the writer thread
    struct termios saved, raw;        // as found, and while the picture is in front
    proto_t proto = p_blocks24;
    bool utf8 = true;                 // half blocks can be drawn (else one pixel a cell)
    volatile sig_atomic_t front = f_none;
    int wake[2] = {-1, -1};           // self-pipe: signals wake the key wait
    struct sigaction old_winch;
    term_answers ans;                 // the cell size and the largest sixel image
    // Answers to the probe still to come: until the device attributes, which come last,
    // are read (at the latest by the deadline), the terminal stays out of echo and line
    // mode.
    volatile sig_atomic_t replies_due = 0;
    double replies_deadline = 0;
};
term_state ts;

constexpr double replies_wait = 2.0;   // seconds after the queries, at most

// ---- leaving and entering, also from signal handlers (write and tcsetattr only)

constexpr char seq_enter[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J";
// Ends any sequence a signal interrupted (CAN, ST), ends a kitty transfer, removes the
// kitty images, then resets colours, wrap, cursor and leaves the alternate screen.
constexpr char seq_leave_kitty[] = "\x18\x1b\\\x1b_Gq=2,m=0;\x1b\\\x1b_Ga=d,d=A,q=2\x1b\\";
constexpr char seq_leave[] = "\x18\x1b\\\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

void raw_write(const char* s, std::size_t n) { fd_write_all(ts.tty, s, n); }

void put_leave() {
    if (ts.proto == p_kitty) raw_write(seq_leave_kitty, sizeof seq_leave_kitty - 1);
    raw_write(seq_leave, sizeof seq_leave - 1);
}

void poke_wake() {
    if (ts.wake[1] >= 0) { char c = 0; ssize_t r = ::write(ts.wake[1], &c, 1); (void)r; }
}

void sig_leave() {
    if (ts.front == f_none || ts.tty < 0) return;
    int e = errno;
    tw_hold = 1;
    // The writer's write under way, if any: one piece on a non-blocking descriptor, which
    // ends at once once the writer runs; on a loaded machine the writer may not run for a
    // while, and a piece written after this point would land inside the text below. Two
    // seconds at most, for a writer that can no longer run at all.
    for (int i = 0; i < 4000 && tw_in_write; ++i) {
        struct timespec t = {0, 500000};
        nanosleep(&t, nullptr);
    }
    if (ts.front == f_picture) put_leave();
    // Answers that came but were not read yet would go to the shell: dropped, with
    // whatever else is waiting unread.
    if (ts.replies_due) tcflush(ts.tty, TCIFLUSH);
    tcsetattr(ts.tty, TCSANOW, &ts.saved);
    errno = e;
}

void sig_resume() {
    if (ts.front == f_none || ts.tty < 0) return;
    int e = errno;
    tcsetattr(ts.tty, TCSANOW, &ts.raw);
    if (ts.front == f_asking) { errno = e; return; }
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

// The terminal's size now, with what the probe learnt.
term_size size_now() {
    term_size t;
    struct winsize w = {};
    if (ioctl(ts.tty, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) {
        t.cols = w.ws_col;
        t.rows = w.ws_row;
    }
    if (w.ws_xpixel > 0 && w.ws_ypixel > 0) {
        t.cell_w = w.ws_xpixel / t.cols;
        t.cell_h = w.ws_ypixel / t.rows;
    }
    if (t.cell_w <= 0 || t.cell_h <= 0) {
        t.cell_w = ts.ans.cell_w;
        t.cell_h = ts.ans.cell_h;
    }
    t.utf8 = ts.utf8;
    t.gfx_w = ts.ans.gfx_w;
    t.gfx_h = ts.ans.gfx_h;
    return t;
}

// Reads what the terminal sends; the last of the probe's answers ends their wait.
input_kind take_input() {
    bool da = false;
    input_kind k = key_take(ts.tty, &da);
    if (da) ts.replies_due = 0;
    return k;
}

// The answers still due are read and dropped, until the last one or the deadline.
void drain_replies() {
    while (ts.replies_due) {
        int ms = int((ts.replies_deadline - now_s()) * 1000);
        if (ms <= 0) break;
        struct pollfd p = {ts.tty, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
        if (take_input() == input_gone) break;
    }
    ts.replies_due = 0;
}

// Puts the terminal's modes back once the answers still due are in.
void give_back_modes() {
    drain_replies();
    tcsetattr(ts.tty, TCSANOW, &ts.saved);
    ts.front = f_none;
}

// Without it a resize during the key wait is drawn at the next key.
void make_wake_pipe() {
    if (ts.wake[0] >= 0) return;
    if (pipe(ts.wake) != 0) { ts.wake[0] = ts.wake[1] = -1; return; }
    for (int fd : ts.wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void close_fds() {
    if (ts.wfd >= 0) ::close(ts.wfd);
    if (ts.tty >= 0) ::close(ts.tty);
    ts.wfd = ts.tty = -1;
}

// The terminal, twice: for reading and the modes, and non-blocking for the writer.
bool open_fds() {
    ts.tty = tty_open(O_RDWR);
    if (ts.tty < 0) return false;
    if (tcgetattr(ts.tty, &ts.saved) == 0) ts.wfd = tty_open(O_WRONLY | O_NONBLOCK);
    if (ts.wfd < 0) { close_fds(); return false; }
    ts.raw = tty_raw_modes(ts.saved);
    return true;
}

// One round of questions, in raw mode so the answers are neither echoed nor held. The
// terminal is put back even if a signal comes meanwhile. When the answers are late, it
// stays in raw mode until they are read. A forced protocol needs no answer but the cell
// size, which the window size in pixels may already give, and sixel the largest image.
void ask(int forced) {
    struct winsize w = {};
    bool pixels = ioctl(ts.tty, TIOCGWINSZ, &w) == 0 && w.ws_xpixel > 0 && w.ws_ypixel > 0;
    if (forced >= 0 && forced != p_sixel && pixels) return;
    ts.front = f_asking;
    tcsetattr(ts.tty, TCSANOW, &ts.raw);
    double sent = now_s();
    ts.ans = term_probe(ts.tty, forced < 0);
    if (ts.ans.da) {
        tcsetattr(ts.tty, TCSANOW, &ts.saved);
        ts.front = f_none;
    } else {
        ts.replies_due = 1;
        ts.replies_deadline = sent + replies_wait;
    }
}

proto_t choose(int forced) {
    if (forced >= 0) return proto_t(forced);
    if (ts.ans.kitty) return p_kitty;
    if (ts.ans.sixel) return p_sixel;
    if (ts.ans.truecolor || term_truecolor_by_env()) return p_blocks24;
    return p_blocks256;
}

// Undoes a term_open that found no memory, the terminal as it was.
int open_failed(std::size_t asked) {
    if (ts.front != f_none) give_back_modes();
    sig_restore_remove(sig_leave);
    close_fds();
    return board_refuse_memory(asked);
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
    if (!open_fds()) return -1;
    tw_broken = false;
    tw_no_memory = false;
    ts.utf8 = locale_utf8();
    ts.ans = term_answers{};
    ts.front = f_none;
    ts.replies_due = 0;
    make_wake_pipe();
    std::size_t asked = 0;
    try {
        sig_restore_add(sig_leave, sig_resume);
        ask(forced);
        ts.proto = choose(forced);
        if (!tw_open(ts.proto, size_now(), &asked)) return open_failed(asked);
    } catch (const std::bad_alloc&) {
        return open_failed(asked);
    }
    struct sigaction sa = {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &ts.old_winch);
    tw_resized = 0;
    return 0;
}

void term_crt(int sel) {
    if (ts.tty < 0) return;
    if (sel && ts.front != f_picture) {
        con_hold(true);
        tcsetattr(ts.tty, TCSANOW, &ts.raw);
        ts.front = f_picture;
        tw_hold = 0;
        raw_write(seq_enter, sizeof seq_enter - 1);
        tw_start(ts.wfd, size_now);
    } else if (!sel && ts.front == f_picture) {
        tw_stop(true);
        put_leave();   // the full sequences: a cut-short draw may have left one open
        give_back_modes();
        con_hold(false);
    }
}

// A draw found no memory: the terminal is put back, and the shortage ends the run.
void check_memory() {
    if (!tw_no_memory) return;
    term_crt(0);
    throw std::bad_alloc();
}

void term_update(int, int y1, int, int y2) {
    check_memory();
    tw_update(y1, y2);
}

void term_close() {
    if (ts.tty < 0) return;
    term_crt(0);
    if (ts.front != f_none) give_back_modes();
    tw_close();
    sig_restore_remove(sig_leave);
    sigaction(SIGWINCH, &ts.old_winch, nullptr);
    close_fds();
}

void term_wait_key() {
    if (ts.tty < 0 || ts.front != f_picture) { key_wait_console(); return; }
    const board_picture& box = board_picture_box();
    tw_flush(true, board_title(), box.w, box.h);   // the last rows, and the status line
    check_memory();
    // Only the terminal counts: standard input is left to whoever gave it.
    for (;;) {
        struct pollfd p[2] = {{ts.tty, POLLIN, 0}, {ts.wake[0], POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;   // a resize: the wake pipe says so
        if (r < 0) break;
        if (p[1].revents) {
            char c[64];
            while (::read(ts.wake[0], c, sizeof c) > 0) {}
            tw_wake();
        }
        if (p[0].revents & POLLIN) {
            if (take_input() != input_answers) break;   // a key, or the terminal is gone
        } else if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            break;
        }
    }
    check_memory();
}
}  // namespace

bool term_possible() {
    int fd = tty_open(O_RDWR);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void term_reset() {
    term_close();
    tw_close();
}

const board_driver term_driver = {"term", term_open, term_crt, term_update, term_close,
                                  term_wait_key};
