// term.cpp - the terminal display driver (GAINIT=term, term:kitty, term:sixel, term:blocks,
// term:256): the 640 x 480 screen drawn on the alternate screen of the controlling
// terminal (/dev/tty), fitted to the terminal's size keeping its 4:3 shape.
//
// term alone asks the terminal what it can do (one round of queries ended by a Primary
// Device Attributes request, with a short timeout) and believes the answer: the kitty
// graphics protocol when it answers the kitty query, else sixel when its attributes list
// sixel, else half-block characters (two pixels a cell, each the average of the area it
// covers) in 24-bit colour, or in the 256-colour palette when nothing says the terminal
// has 24-bit colour.
//
// GAcrtSel(1) enters the alternate screen, hides the cursor, and takes the terminal out of
// line mode and echo; console text is held meanwhile. GAcrtSel(0) puts everything back and
// writes the held text. A signal that ends or stops the run puts the terminal back too
// (see sig_restore_add). Drawing runs in a thread of its own, so the decoding never waits
// for the terminal: at most one draw a frame, only of the rows that changed, and the
// writer busy at most about a third of the time; the last rows are drawn before the key
// wait. Kitty images go at no more than the screen's resolution (the terminal scales
// them); sixel and half blocks are made at the terminal's size, each target pixel the
// average of the screen pixels it covers.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../platform/console.hpp"
#include "../platform/key.hpp"
#include "drivers.hpp"

namespace {

enum proto_t { p_kitty, p_sixel, p_blocks24, p_blocks256 };

int tty = -1;                       // the controlling terminal
int wfd = -1;                       // the same, non-blocking, for the writer thread
struct termios tty_saved, tty_raw;  // as found, and while the picture is in front
proto_t proto = p_blocks24;
bool utf8 = true;                   // half blocks can be drawn (else one pixel a cell)
volatile sig_atomic_t in_front = 0;   // 1: raw modes only (asking), 2: picture in front
std::atomic<int> resized{0};        // SIGWINCH or a continue after a stop came: redraw all
std::atomic<bool> broken{false};    // the terminal is gone (write failed)
int wake[2] = {-1, -1};             // self-pipe: signals wake the key wait
struct sigaction old_winch;

// Terminal and picture geometry.
int cols = 80, rows = 24, cell_w = 0, cell_h = 0;   // cell size in pixels, 0: unknown
int q_cell_w = 0, q_cell_h = 0;                     // as the terminal answered
int pic_w = 0, pic_h = 0;      // target grid: pixels (graphics) or half cells (blocks)
int col0 = 0, row0 = 0;        // top-left cell of the picture, 0-based
int halves = 2;                // pixel rows a cell holds (blocks)
int band_h = 1;                // graphics: target rows sent as one image, one cell row
int pic_cols = 0;              // kitty: the picture's width in cells (the terminal scales)
// Objects with destructors are made on the heap and never destroyed: their destructors
// would run at every exit, and their code, kept apart (see display_code_start), would
// then be paged in by a run that uses another driver.
std::vector<int>& xmap = *new std::vector<int>;   // source start of each target column
std::vector<int>& ymap = *new std::vector<int>;   // and row (one more)

// Drawing runs in a thread of its own, so that neither encoding nor a slow terminal (over
// ssh, say) holds up the decoding: update() copies the changed rows to `shadow` and marks
// them; the writer takes them into `view`, from which it draws, at most once a frame.
u16 shadow[scr_w * scr_h];     // the screen as updates left it (guarded by mu)
u16 view[scr_w * scr_h];       // what the writer draws from (writer only)
std::mutex mu;
// Made on first use, so that a run with another driver constructs nothing here.
std::condition_variable& cv() {
    static std::condition_variable& c = *new std::condition_variable;
    return c;
}
std::thread& writer = *new std::thread;
bool w_run = false;            // the writer keeps going (mu)
bool w_busy = false;           // the writer is drawing (mu)
bool w_flush = false;          // draw now, whatever the frame limit (mu)
std::atomic<bool> w_abort{false};   // drop the rest of the draw: the picture goes away
int dy1 = scr_h, dy2 = -1;     // rows of shadow changed since the writer took them (mu)
double frame = 1.0 / 60;
double next_draw = 0;          // (writer)
// A signal handler (the main thread's: the writer blocks the signals) stops the writer's
// writes before it puts the terminal back: hold stops them, in_write says one is on.
std::atomic<int> hold{0};
std::atomic<int> in_write{0};
constexpr unsigned kitty_id = 0x4d4f0000u;   // image ids: one a cell row of the picture

std::string& out = *new std::string;

double now_s() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The writer's writes: in pieces, on a non-blocking descriptor of its own, so that the
// writer never sleeps inside write(2) holding the terminal's write lock (a signal
// handler's write on the main thread would wait for it forever when the terminal stops
// taking output); gives up when the terminal is gone, a signal handler holds the writes,
// or the draw is aborted.
void put_all(const char* p, std::size_t n) {
    while (n > 0 && !broken) {
        in_write = 1;
        if (hold || w_abort) { in_write = 0; break; }
        ssize_t r = ::write(wfd, p, n < 4096 ? n : 4096);
        in_write = 0;
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN) {
                struct pollfd f = {wfd, POLLOUT, 0};
                poll(&f, 1, 50);
            }
            continue;
        }
        if (r <= 0) { broken = true; break; }
        p += r;
        n -= std::size_t(r);
    }
}

void flush_out() {
    put_all(out.data(), out.size());
    out.clear();
}

void put_num(unsigned v) {
    char b[12];
    int n = 0;
    do { b[n++] = char('0' + v % 10); v /= 10; } while (v);
    while (n) out.push_back(b[--n]);
}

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

void sig_leave() {
    if (!in_front || tty < 0) return;
    int e = errno;
    hold = 1;
    for (int i = 0; i < 200 && in_write; ++i) {   // the writer's write under way, if any
        struct timespec ts = {0, 500000};
        nanosleep(&ts, nullptr);
    }
    if (in_front == 2) {
        if (proto == p_kitty) raw_write(seq_leave_kitty, sizeof seq_leave_kitty - 1);
        raw_write(seq_leave, sizeof seq_leave - 1);
    }
    tcsetattr(tty, TCSANOW, &tty_saved);
    errno = e;
}

void sig_resume() {
    if (!in_front || tty < 0) return;
    int e = errno;
    tcsetattr(tty, TCSANOW, &tty_raw);
    if (in_front == 1) { errno = e; return; }
    raw_write(seq_enter, sizeof seq_enter - 1);
    resized = 1;
    hold = 0;
    if (wake[1] >= 0) { char c = 0; ssize_t r = ::write(wake[1], &c, 1); (void)r; }
    errno = e;
}

void on_winch(int) {
    int e = errno;
    resized = 1;
    if (wake[1] >= 0) { char c = 0; ssize_t r = ::write(wake[1], &c, 1); (void)r; }
    errno = e;
}

// ---- geometry

void read_size() {
    struct winsize ws = {};
    if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    cell_w = cell_h = 0;
    if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
        cell_w = ws.ws_xpixel / cols;
        cell_h = ws.ws_ypixel / rows;
    }
    if (cell_w <= 0 || cell_h <= 0) { cell_w = q_cell_w; cell_h = q_cell_h; }
}

// Target pixel i takes source pixels [m[i], max(m[i + 1], m[i] + 1)): an area when the
// picture is made smaller, one pixel when it is made larger.
void make_map(std::vector<int>& m, int n, int src) {
    m.resize(std::size_t(n) + 1);
    for (int i = 0; i <= n; ++i) m[i] = int(long(i) * src / n);
    for (int i = 0; i < n; ++i)
        if (m[i] >= src) m[i] = src - 1;
}

void layout() {
    read_size();
    bool graphics = proto == p_kitty || proto == p_sixel;
    if (graphics) {
        int cw = cell_w > 0 ? cell_w : 10, ch = cell_h > 0 ? cell_h : 20;
        cell_w = cw;
        cell_h = ch;
        int avail_rows = rows > 1 ? rows - 1 : 1;   // no image on the last row: no scroll
        long aw = long(cols) * cw, ah = long(avail_rows) * ch;
        long w = aw, h = aw * 3 / 4;
        if (h > ah) { h = ah; w = ah * 4 / 3; }
        if (w < 1) w = 1;
        if (h < 1) h = 1;
        col0 = int((aw - w) / 2 / cw);
        row0 = int((ah - h) / 2 / ch);
        if (proto == p_sixel) {   // sixel pixels are the terminal's pixels
            pic_w = int(w);
            pic_h = int(h);
            band_h = ch;
        } else {
            // Kitty scales an image to the cells it is placed on: each cell row of the
            // picture goes at no more than the screen's own resolution, so that a large
            // terminal costs no more data than the screen holds.
            int hc = int((h + ch / 2) / ch), wc = int((w + cw / 2) / cw);
            if (hc < 1) hc = 1;
            if (wc < 1) wc = 1;
            pic_cols = wc;
            pic_w = int(w < scr_w ? w : scr_w);
            band_h = (scr_h + hc - 1) / hc;
            if (band_h > ch) band_h = ch;
            pic_h = hc * band_h;
        }
    } else {
        halves = utf8 ? 2 : 1;
        // The shape of a cell: a terminal that says nothing has cells twice as high as wide.
        double cw = cell_w > 0 ? cell_w : 1, ch = cell_h > 0 ? cell_h : 2;
        double px_h = ch / halves;                       // height of one target pixel
        long w = cols, h = long(cols * cw * 3 / (4 * px_h) + 0.5);
        long hmax = long(rows) * halves;
        if (h > hmax) { h = hmax; w = long(double(h) * px_h * 4 / (3 * cw) + 0.5); }
        if (w > cols) w = cols;
        if (halves == 2) h &= ~1L;
        if (w < 1) w = 1;
        if (h < halves) h = halves;
        pic_w = int(w);
        pic_h = int(h);
        col0 = (cols - pic_w) / 2;
        row0 = (rows - pic_h / halves) / 2;
    }
    make_map(xmap, pic_w, scr_w);
    make_map(ymap, pic_h, scr_h);
}

// The average colour of the source area of target pixel (tx, ty), 8 bits a channel, the
// screen's channels widened by bit replication as the PNG driver does.
inline void avg(int tx, int ty, unsigned* rgb) {
    int x0 = xmap[tx], x1 = xmap[tx + 1], y0 = ymap[ty], y1 = ymap[ty + 1];
    if (x1 <= x0) x1 = x0 + 1;
    if (y1 <= y0) y1 = y0 + 1;
    unsigned long r = 0, g = 0, b = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            unsigned p = view[y * scr_w + x];
            unsigned r5 = p >> 11, g6 = (p >> 5) & 63, b5 = p & 31;
            r += r5 << 3 | r5 >> 2;
            g += g6 << 2 | g6 >> 4;
            b += b5 << 3 | b5 >> 2;
        }
    unsigned long n = (unsigned long)(x1 - x0) * (unsigned long)(y1 - y0);
    rgb[0] = unsigned((r + n / 2) / n);
    rgb[1] = unsigned((g + n / 2) / n);
    rgb[2] = unsigned((b + n / 2) / n);
}

// Target rows whose source rows meet [sy1, sy2].
void target_rows(int sy1, int sy2, int* t1, int* t2) {
    auto end = [](int t) { return ymap[t + 1] > ymap[t] ? ymap[t + 1] : ymap[t] + 1; };
    int a = 0;
    while (a + 1 < pic_h && end(a) <= sy1) ++a;
    int b = a;
    while (b + 1 < pic_h && ymap[b + 1] <= sy2) ++b;
    *t1 = a;
    *t2 = b;
}

void cup(int row, int col) {   // 0-based
    out += "\x1b[";
    put_num(unsigned(row + 1));
    out += ';';
    put_num(unsigned(col + 1));
    out += 'H';
}

// ---- half blocks

unsigned to256(const unsigned* c) {
    auto lvl = [](unsigned v) { return v < 48 ? 0u : v < 115 ? 1u : (v - 35) / 40; };
    static const unsigned steps[6] = {0, 95, 135, 175, 215, 255};
    unsigned r = lvl(c[0]), g = lvl(c[1]), b = lvl(c[2]);
    auto d2 = [&](unsigned a0, unsigned a1, unsigned a2) {
        long e0 = long(a0) - long(c[0]), e1 = long(a1) - long(c[1]), e2 = long(a2) - long(c[2]);
        return e0 * e0 + e1 * e1 + e2 * e2;
    };
    long dc = d2(steps[r], steps[g], steps[b]);
    unsigned avg3 = (c[0] + c[1] + c[2]) / 3;
    unsigned gi = avg3 > 238 ? 23 : avg3 < 8 ? 0 : (avg3 - 8) / 10;
    unsigned gv = 8 + gi * 10;
    long dg = d2(gv, gv, gv);
    return dg < dc ? 232 + gi : 16 + 36 * r + 6 * g + b;
}

void colour(bool fg, const unsigned* c) {
    if (proto == p_blocks24) {
        out += fg ? "38;2;" : "48;2;";
        put_num(c[0]); out += ';';
        put_num(c[1]); out += ';';
        put_num(c[2]);
    } else {
        out += fg ? "38;5;" : "48;5;";
        put_num(to256(c));
    }
}

void draw_blocks(int r1, int r2) {   // cell rows of the picture
    for (int r = r1; r <= r2; ++r) {
        cup(row0 + r, col0);
        unsigned pf[3] = {999, 0, 0}, pb[3] = {999, 0, 0};
        for (int x = 0; x < pic_w; ++x) {
            unsigned top[3], bot[3];
            avg(x, r * halves, top);
            if (halves == 2) avg(x, r * halves + 1, bot);
            bool same_f = halves == 1 || std::memcmp(top, pf, sizeof top) == 0;
            const unsigned* bg = halves == 2 ? bot : top;
            bool same_b = std::memcmp(bg, pb, sizeof top) == 0;
            if (proto == p_blocks256) {   // compare the palette entries, not the colours
                same_f = halves == 1 || (pf[0] != 999 && to256(top) == to256(pf));
                same_b = pb[0] != 999 && to256(bg) == to256(pb);
            }
            if (!same_f || !same_b) {
                out += "\x1b[";
                if (!same_f) colour(true, top);
                if (!same_f && !same_b) out += ';';
                if (!same_b) colour(false, bg);
                out += 'm';
            }
            if (halves == 2) { std::memcpy(pf, top, sizeof top); std::memcpy(pb, bot, sizeof bot); }
            else std::memcpy(pb, top, sizeof top);
            out += halves == 2 ? "\xe2\x96\x80" : " ";
        }
        out += "\x1b[0m";
        if (out.size() > 1 << 16) flush_out();
    }
}

// ---- pixels for the graphics protocols: one cell row of the picture at a time

std::vector<unsigned char>& rgb = *new std::vector<unsigned char>;   // pic_w x band rows, RGB

// Fills rgb with target rows [y0, y1); returns the row count.
int band_pixels(int y0, int y1) {
    rgb.resize(std::size_t(pic_w) * std::size_t(y1 - y0) * 3);
    unsigned char* p = rgb.data();
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < pic_w; ++x) {
            unsigned c[3];
            avg(x, y, c);
            *p++ = (unsigned char)c[0];
            *p++ = (unsigned char)c[1];
            *p++ = (unsigned char)c[2];
        }
    return y1 - y0;
}

void draw_kitty_band(int band, int y0, int y1) {
    int h = band_pixels(y0, y1);
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    std::size_t n = rgb.size();
    enc.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        unsigned v = unsigned(rgb[i]) << 16 | (i + 1 < n ? unsigned(rgb[i + 1]) << 8 : 0) |
                     (i + 2 < n ? rgb[i + 2] : 0);
        enc.push_back(b64[v >> 18 & 63]);
        enc.push_back(b64[v >> 12 & 63]);
        enc.push_back(i + 1 < n ? b64[v >> 6 & 63] : '=');
        enc.push_back(i + 2 < n ? b64[v & 63] : '=');
    }
    cup(row0 + band, col0);
    constexpr std::size_t chunk = 4096;
    for (std::size_t i = 0; i < enc.size(); i += chunk) {
        bool first = i == 0, more = i + chunk < enc.size();
        out += "\x1b_G";
        if (first) {
            out += "a=T,f=24,q=2,C=1,p=1,s=";
            put_num(unsigned(pic_w));
            out += ",v=";
            put_num(unsigned(h));
            out += ",c=";
            put_num(unsigned(pic_cols));
            out += ",r=1";
            out += ",i=";
            put_num(kitty_id + unsigned(band));
            out += ',';
        } else {
            out += "q=2,";
        }
        out += more ? "m=1;" : "m=0;";
        out.append(enc, i, more ? chunk : enc.size() - i);
        out += "\x1b\\";
        if (out.size() > 1 << 16) flush_out();
    }
}

// Sixel: a fixed palette of 6 x 7 x 6 levels with ordered dithering.
constexpr int lr = 6, lg = 7, lb = 6;
const unsigned char bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

inline int quant(unsigned v, int levels, int d) {
    // v in 0..255 to a level, the threshold moved by the dither value d (0..15).
    int q = int((v * unsigned(levels - 1) * 16 + unsigned(d) * 255 + 8) / (255 * 16));
    return q >= levels ? levels - 1 : q;
}

void draw_sixel_band(int band, int y0, int y1) {
    int h = band_pixels(y0, y1);
    std::vector<unsigned char> idx(std::size_t(pic_w) * std::size_t(h));
    bool used[lr * lg * lb] = {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < pic_w; ++x) {
            const unsigned char* c = &rgb[(std::size_t(y) * pic_w + x) * 3];
            int d = bayer[(y0 + y) & 3][x & 3];
            int i = (quant(c[0], lr, d) * lg + quant(c[1], lg, d)) * lb + quant(c[2], lb, d);
            idx[std::size_t(y) * pic_w + x] = (unsigned char)i;
            used[i] = true;
        }
    cup(row0 + band, col0);
    out += "\x1bP9;1q\"1;1;";
    put_num(unsigned(pic_w));
    out += ';';
    put_num(unsigned(h));
    for (int i = 0; i < lr * lg * lb; ++i) {
        if (!used[i]) continue;
        int r = i / (lg * lb), g = i / lb % lg, b = i % lb;
        out += '#';
        put_num(unsigned(i));
        out += ";2;";
        put_num(unsigned(r * 100 / (lr - 1)));
        out += ';';
        put_num(unsigned(g * 100 / (lg - 1)));
        out += ';';
        put_num(unsigned(b * 100 / (lb - 1)));
    }
    // For each colour of a band of six rows: its sixels, and the columns it spans.
    constexpr int nc = lr * lg * lb;
    static std::vector<unsigned char>& bits = *new std::vector<unsigned char>;
    bits.resize(std::size_t(nc) * std::size_t(pic_w));
    int x_lo[nc], x_hi[nc], used_list[nc];
    for (int s = 0; s < h; s += 6) {
        int sh = h - s < 6 ? h - s : 6;
        int n_used = 0;
        bool band_used[nc] = {};
        for (int y = 0; y < sh; ++y) {
            const unsigned char* row = &idx[std::size_t(s + y) * pic_w];
            for (int x = 0; x < pic_w; ++x) {
                int c = row[x];
                unsigned char* m = &bits[std::size_t(c) * pic_w];
                if (!band_used[c]) {
                    band_used[c] = true;
                    used_list[n_used++] = c;
                    std::memset(m, 0, std::size_t(pic_w));
                    x_lo[c] = x_hi[c] = x;
                }
                m[x] = (unsigned char)(m[x] | 1 << y);
                if (x < x_lo[c]) x_lo[c] = x;
                if (x > x_hi[c]) x_hi[c] = x;
            }
        }
        for (int k = 0; k < n_used; ++k) {
            int i = used_list[k];
            const unsigned char* m = &bits[std::size_t(i) * pic_w];
            if (k) out += '$';
            out += '#';
            put_num(unsigned(i));
            if (x_lo[i] > 0) {   // empty sixels up to the first column of this colour
                out += '!';
                put_num(unsigned(x_lo[i]));
                out += '?';
            }
            for (int x = x_lo[i]; x <= x_hi[i];) {
                int run = 1;
                while (x + run <= x_hi[i] && m[x + run] == m[x]) ++run;
                char ch = char(63 + m[x]);
                if (run > 3) {
                    out += '!';
                    put_num(unsigned(run));
                    out += ch;
                } else {
                    out.append(std::size_t(run), ch);
                }
                x += run;
            }
        }
        if (s + 6 < h) out += '-';
        if (out.size() > 1 << 16) flush_out();
    }
    out += "\x1b\\";
}

// Draws the cell rows of the picture that show source rows [sy1, sy2].
void draw_rows(int sy1, int sy2) {
    if (pic_w <= 0 || broken) return;
    int t1, t2;
    target_rows(sy1, sy2, &t1, &t2);
    if (proto == p_blocks24 || proto == p_blocks256) {
        draw_blocks(t1 / halves, t2 / halves);
    } else {
        for (int band = t1 / band_h; band <= t2 / band_h; ++band) {
            int y0 = band * band_h, y1 = y0 + band_h > pic_h ? pic_h : y0 + band_h;
            if (proto == p_kitty) draw_kitty_band(band, y0, y1);
            else draw_sixel_band(band, y0, y1);
        }
    }
    flush_out();
}

void redraw_all() {
    if (proto == p_kitty) out += "\x1b_Ga=d,d=A,q=2\x1b\\";
    out += "\x1b[0m\x1b[2J";
    layout();
    draw_rows(0, scr_h - 1);
}

// The writer: draws what changed, at most once a frame (or at once when asked to flush),
// and spends at most about a third of its time drawing.
void writer_loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lk(mu);
    while (w_run) {
        bool full = resized.exchange(0) != 0;
        bool dirty = full || dy2 >= dy1;
        double t = now_s();
        if (!dirty && w_flush) {   // nothing left to draw
            w_flush = false;
            cv().notify_all();
        }
        if (!dirty || (!w_flush && t < next_draw)) {
            if (full) resized = 1;
            double wait = dirty ? next_draw - t : 0.05;
            cv().wait_for(lk, std::chrono::duration<double>(wait > 0.05 ? 0.05 : wait));
            continue;
        }
        int a = full ? 0 : dy1, b = full ? scr_h - 1 : dy2;
        if (full) std::memcpy(view, shadow, sizeof view);
        else std::memcpy(&view[a * scr_w], &shadow[a * scr_w], std::size_t(b - a + 1) * scr_w * sizeof(u16));
        dy1 = scr_h;
        dy2 = -1;
        w_flush = false;
        w_busy = true;
        lk.unlock();
        double t0 = now_s();
        if (full) redraw_all();
        else draw_rows(a, b);
        out.clear();
        double t1 = now_s();
        double gap = 3 * (t1 - t0);
        next_draw = t1 + (gap > frame ? gap : frame);
        lk.lock();
        w_busy = false;
        cv().notify_all();
    }
}

void writer_start() {
    std::lock_guard<std::mutex> lk(mu);
    w_run = true;
    w_busy = false;
    w_flush = false;
    w_abort = false;
    next_draw = 0;
    writer = std::thread(writer_loop);
}

// Stops the writer; with abort, the draw under way is cut short.
void writer_stop(bool abort) {
    if (!writer.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(mu);
        w_run = false;
        if (abort) w_abort = true;
        cv().notify_all();
    }
    writer.join();
    w_abort = false;
}

// Draws everything not drawn yet and waits until it is written.
void writer_flush() {
    std::unique_lock<std::mutex> lk(mu);
    if (!w_run) return;
    w_flush = true;
    cv().notify_all();
    cv().wait(lk, [] { return broken || (!w_busy && dy2 < dy1 && !w_flush && !resized); });
}

// ---- asking the terminal

struct answers {
    bool kitty = false, sixel = false, truecolor = false, da = false;
};

// Sends the queries and reads the answers until the device attributes come or the time
// is up. Bytes that are no answer are dropped: they are typed ahead of the picture.
answers ask(bool want_kitty) {
    answers a;
    std::string q;
    if (want_kitty) q += "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    q += "\x1b[16t";                                       // cell size in pixels
    q += "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m";          // does SGR keep 24-bit colour?
    q += "\x1b[c";                                         // primary device attributes
    raw_write(q.data(), q.size());
    std::string in;
    double end = now_s() + 0.35;
    while (!a.da) {
        int ms = int((end - now_s()) * 1000);
        if (ms <= 0) break;
        struct pollfd p = {tty, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[512];
        ssize_t n = ::read(tty, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, std::size_t(n));
        // Primary device attributes: ESC [ ? params c.
        std::size_t d = in.find("\x1b[?");
        while (d != std::string::npos) {
            std::size_t e = d + 3;
            while (e < in.size() && (std::isdigit((unsigned char)in[e]) || in[e] == ';')) ++e;
            if (e < in.size() && in[e] == 'c') {
                a.da = true;
                std::string params(1, ';');
                params.append(in, d + 3, e - d - 3);
                params.push_back(';');
                a.sixel = params.find(";4;") != std::string::npos;
                break;
            }
            d = in.find("\x1b[?", d + 1);
        }
    }
    if (in.find("\x1b_Gi=31;OK") != std::string::npos) a.kitty = true;
    if (in.find("2;1;2;3m") != std::string::npos || in.find("2:1:2:3m") != std::string::npos ||
        in.find("2::1:2:3m") != std::string::npos)
        a.truecolor = true;
    std::size_t t = in.find("\x1b[6;");
    if (t != std::string::npos) {
        int h = 0, w = 0;
        if (std::sscanf(in.c_str() + t, "\x1b[6;%d;%dt", &h, &w) == 2 && h > 0 && w > 0) {
            q_cell_w = w;
            q_cell_h = h;
        }
    }
    return a;
}

bool env_has(const char* name, const char* const* values) {
    const char* v = std::getenv(name);
    if (!v) return false;
    for (; *values; ++values)
        if (std::strcmp(v, *values) == 0) return true;
    return false;
}

bool truecolor_by_env() {
    static const char* const ct[] = {"truecolor", "24bit", nullptr};
    static const char* const tp[] = {"iTerm.app", "WezTerm", "vscode", "ghostty", nullptr};
    static const char* const tm[] = {"xterm-kitty", "alacritty", "foot", "wezterm",
                                     "xterm-ghostty", "contour", nullptr};
    if (env_has("COLORTERM", ct) || env_has("TERM_PROGRAM", tp) || env_has("TERM", tm))
        return true;
    const char* term = std::getenv("TERM");
    return term && std::strstr(term, "direct");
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
    tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return -1;
    if (tcgetattr(tty, &tty_saved) != 0) {
        ::close(tty);
        tty = -1;
        return -1;
    }
    wfd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (wfd < 0) {
        ::close(tty);
        tty = -1;
        return -1;
    }
    tty_raw = tty_saved;
    tty_raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    tty_raw.c_cc[VMIN] = 1;
    tty_raw.c_cc[VTIME] = 0;
    broken = false;
    std::setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    utf8 = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);

    // One round of questions, in raw mode so the answers are neither echoed nor held.
    // The terminal is put back even if a signal comes meanwhile.
    q_cell_w = q_cell_h = 0;
    in_front = 0;
    // A forced protocol needs no answer but the cell size, which the window size in
    // pixels may already give.
    answers ans;
    sig_restore_add(sig_leave, sig_resume);
    struct winsize ws = {};
    bool pixels = ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0;
    if (forced < 0 || !pixels) {
        in_front = 1;
        tcsetattr(tty, TCSANOW, &tty_raw);
        ans = ask(forced < 0);
        tcsetattr(tty, TCSANOW, &tty_saved);
        in_front = 0;
    }
    if (forced >= 0) proto = proto_t(forced);
    else if (ans.kitty) proto = p_kitty;
    else if (ans.sixel) proto = p_sixel;
    else if (ans.truecolor || truecolor_by_env()) proto = p_blocks24;
    else proto = p_blocks256;

    ensure_wake_pipe();
    struct sigaction sa = {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &old_winch);
    resized = 0;
    dy1 = scr_h;
    dy2 = -1;
    layout();
    return 0;
}

void term_crt(int sel) {
    if (tty < 0) return;
    if (sel && !in_front) {
        con_hold(true);
        tcsetattr(tty, TCSANOW, &tty_raw);
        in_front = 2;
        hold = 0;
        raw_write(seq_enter, sizeof seq_enter - 1);
        {
            std::lock_guard<std::mutex> lk(mu);
            std::memcpy(shadow, screen, sizeof shadow);
            dy1 = scr_h;
            dy2 = -1;
        }
        resized = 1;
        writer_start();
    } else if (!sel && in_front) {
        writer_stop(true);
        // The full sequences: a cut-short draw may have left one open.
        if (proto == p_kitty) raw_write(seq_leave_kitty, sizeof seq_leave_kitty - 1);
        raw_write(seq_leave, sizeof seq_leave - 1);
        tcsetattr(tty, TCSANOW, &tty_saved);
        in_front = 0;
        con_hold(false);
    }
}

void term_update(int, int y1, int, int y2) {
    std::lock_guard<std::mutex> lk(mu);
    std::memcpy(&shadow[y1 * scr_w], &screen[y1 * scr_w], std::size_t(y2 - y1 + 1) * scr_w * sizeof(u16));
    if (y1 < dy1) dy1 = y1;
    if (y2 > dy2) dy2 = y2;
    cv().notify_all();
}

void term_close() {
    if (tty < 0) return;
    term_crt(0);
    sig_restore_remove(sig_leave);
    sigaction(SIGWINCH, &old_winch, nullptr);
    ::close(wfd);
    ::close(tty);
    wfd = -1;
    tty = -1;
}

// Drops answers to the queries that came late; true when a key press is left.
bool key_in(const char* b, std::size_t n) {
    std::size_t i = 0;
    bool key = false;
    while (i < n) {
        if (b[i] == 0x1b && i + 1 < n && (b[i + 1] == '_' || b[i + 1] == 'P')) {
            std::size_t j = i + 2;   // APC or DCS up to ST
            while (j + 1 < n && !(b[j] == 0x1b && b[j + 1] == '\\')) ++j;
            i = j + 2;
            continue;
        }
        if (b[i] == 0x1b && i + 2 < n && b[i + 1] == '[' &&
            (b[i + 2] == '?' || std::isdigit((unsigned char)b[i + 2]))) {
            std::size_t j = i + 2;
            while (j < n && (b[j] == '?' || b[j] == ';' || std::isdigit((unsigned char)b[j]))) ++j;
            if (j < n && (b[j] == 'c' || b[j] == 't')) { i = j + 1; continue; }
        }
        key = true;
        break;
    }
    return key;
}

void term_wait_key() {
    if (tty < 0 || !in_front) { key_wait_console(); return; }
    writer_flush();   // the last rows
    // Standard input counts as well, unless it is this same terminal.
    struct stat a, b;
    bool same = isatty(0) && fstat(0, &a) == 0 && fstat(tty, &b) == 0 && a.st_rdev == b.st_rdev;
    bool raw = !same && key_raw_begin();
    for (;;) {
        struct pollfd p[3] = {{tty, POLLIN, 0}, {wake[0], POLLIN, 0}, {same ? -1 : 0, POLLIN, 0}};
        int r = poll(p, 3, -1);
        if (r < 0 && errno == EINTR) continue;   // a resize: the writer redraws
        if (r < 0) break;
        if (p[1].revents) {
            char c[64];
            while (::read(wake[0], c, sizeof c) > 0) {}
            cv().notify_all();
        }
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        if (p[0].revents & POLLIN) {
            char buf[256];
            ssize_t n = ::read(tty, buf, sizeof buf);
            if (n <= 0) break;
            if (key_in(buf, std::size_t(n))) break;
        }
        if (p[2].revents) {
            char c;
            ssize_t n = ::read(0, &c, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            break;   // a key, or the end of input: no key to wait for
        }
    }
    if (raw) key_raw_end();
}
}  // namespace

bool term_possible() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

const board_driver term_driver = {"term", term_open, term_crt, term_update, term_close,
                                  term_wait_key};
