// writer.cpp - the terminal driver's drawing thread. Neither encoding nor a slow terminal
// (over ssh, say) holds up the decoding: an update copies the changed rows to `shadow` and
// marks them; the writer takes them into `view`, from which it draws, at most once a frame
// and busy at most about a third of the time. With nothing to draw it sleeps until it is
// woken: it costs nothing while the viewer waits for its key.
//
// The thread and the memory a draw needs (the two screens too, which a run that uses
// another driver never maps) are had when the driver opens, before the terminal is
// touched, and given back when it closes; a draw never allocates unless the terminal
// grows, and when that memory cannot be had the writer stops and says so (tw_no_memory).
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "../../platform/clock.hpp"
#include "../../platform/fdio.hpp"
#include "term.hpp"

std::atomic<int> tw_hold{0}, tw_in_write{0}, tw_resized{0};
std::atomic<bool> tw_broken{false}, tw_no_memory{false};

namespace {
// The writer's stack: the encoders keep their rows on the heap, so a small one does, and
// it leaves the address space to the picture.
constexpr std::size_t stack_size = 512 * 1024;
constexpr double frame = 1.0 / 60;
// The status line keeps at most the end of a name this long (a path's length).
constexpr std::size_t name_max = 4096;

enum writer_run { wr_none, wr_idle, wr_drawing, wr_ending };

// Fields marked (mu) are shared with the main thread under mu; the others belong to the
// writer while it draws, and to the main thread while it is idle.
constexpr std::size_t screen_bytes = sizeof(u16) * scr_w * scr_h;

struct writer_state {
    // scr_w * scr_h pixels each, from tw_open to tw_close.
    std::unique_ptr<u16[]> shadow;   // the screen as updates left it (mu)
    std::unique_ptr<u16[]> view;     // what the writer draws from
    std::mutex mu;
    std::condition_variable cv;
    pthread_t thread;
    writer_run run = wr_none;      // (mu)
    bool busy = false;             // the writer is drawing (mu)
    bool flush = false;            // draw now, whatever the frame limit (mu)
    bool status = false;           // the status line belongs on the terminal (mu)
    bool status_due = false;       // and is not drawn yet (mu)
    std::string name;              // what the status line says (mu)
    int pic_w = 0, pic_h = 0;
    int dy1 = scr_h, dy2 = -1;     // rows of shadow changed since the writer took them (mu)
    std::atomic<bool> abort{false};   // drop the rest of the draw: the picture goes away
    double next_draw = 0;
    int wfd = -1;                  // the terminal, non-blocking
    term_size (*size_now)() = nullptr;
    term_size size;                // what geom was laid out for
    term_geom geom;
    term_scratch scratch;
    term_out out;
};
writer_state ws;

bool same_size(const term_size& a, const term_size& b) {
    return a.cols == b.cols && a.rows == b.rows && a.cell_w == b.cell_w && a.cell_h == b.cell_h &&
           a.utf8 == b.utf8 && a.gfx_w == b.gfx_w && a.gfx_h == b.gfx_h;
}

// The writes: in pieces, on a non-blocking descriptor of the writer's own, so that the
// writer never sleeps inside write(2) holding the terminal's write lock (a signal
// handler's write on the main thread would wait for it forever when the terminal stops
// taking output); gives up when the terminal is gone, a signal handler holds the writes,
// or the draw is aborted.
bool write_may_go() {
    tw_in_write = 1;
    if (!tw_hold && !ws.abort && !tw_broken) return true;
    tw_in_write = 0;
    return false;
}
void write_done() { tw_in_write = 0; }

void spill(term_out& o) {
    static const fd_watch watch = {write_may_go, write_done, 4096};
    if (!tw_broken && fd_write_all(ws.wfd, o.s.data(), o.s.size(), &watch) == fd_failed)
        tw_broken = true;
    o.s.clear();
}

// What one wake-up of the writer draws, taken from the shared fields under mu.
struct draw_job {
    bool full, rows, status;
    int a, b;
};

// A full redraw lays the picture out again when the terminal's size changed.
void draw(const draw_job& j) {
    if (j.full) {
        term_size t = ws.size_now();
        if (!same_size(t, ws.size)) {
            ws.geom = term_layout(ws.geom.proto, t);
            ws.size = t;
            term_reserve(ws.geom, ws.scratch, ws.out);
        }
        term_redraw(ws.geom, ws.view.get(), ws.scratch, ws.out);
    } else if (j.rows) {
        term_draw(ws.geom, ws.view.get(), j.a, j.b, ws.scratch, ws.out);
    }
    if (j.status) term_status(ws.geom, ws.name, ws.pic_w, ws.pic_h, ws.out);
    spill(ws.out);
}

// Takes the next job; false when there is none yet (then it has waited).
bool next_job(std::unique_lock<std::mutex>& lk, draw_job* j) {
    bool full = tw_resized.exchange(0) != 0;
    bool dirty = full || ws.dy2 >= ws.dy1 || ws.status_due;
    double t = now_s();
    if (!dirty && ws.flush) {   // nothing left to draw
        ws.flush = false;
        ws.cv.notify_all();
    }
    if (!dirty) {
        ws.cv.wait(lk);
        return false;
    }
    if (!ws.flush && t < ws.next_draw) {
        if (full) tw_resized = 1;
        ws.cv.wait_for(lk, std::chrono::duration<double>(ws.next_draw - t));
        return false;
    }
    j->full = full;
    j->rows = full || ws.dy2 >= ws.dy1;
    j->a = full ? 0 : ws.dy1;
    j->b = full ? scr_h - 1 : ws.dy2;
    j->status = ws.status && (full || ws.status_due);
    if (full) std::memcpy(ws.view.get(), ws.shadow.get(), screen_bytes);
    else if (j->rows)
        std::memcpy(&ws.view[j->a * scr_w], &ws.shadow[j->a * scr_w],
                    std::size_t(j->b - j->a + 1) * scr_w * sizeof(u16));
    ws.dy1 = scr_h;
    ws.dy2 = -1;
    ws.flush = false;
    ws.status_due = false;
    return true;
}

void* writer_main(void*) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lk(ws.mu);
    while (ws.run != wr_ending) {
        draw_job j;
        if (ws.run != wr_drawing || !next_job(lk, &j)) {
            if (ws.run == wr_idle) ws.cv.wait(lk);
            continue;
        }
        ws.busy = true;
        lk.unlock();
        double t0 = now_s();
        if (!tw_broken) {
            try {
                draw(j);
            } catch (const std::bad_alloc&) {
                tw_no_memory = true;
                tw_broken = true;
            }
        }
        ws.out.s.clear();
        double t1 = now_s(), gap = 3 * (t1 - t0);
        ws.next_draw = t1 + (gap > frame ? gap : frame);
        lk.lock();
        ws.busy = false;
        ws.cv.notify_all();
    }
    return nullptr;
}

// The two screens, or false (nothing kept) when either cannot be had.
bool get_screens() {
    if (!ws.shadow) ws.shadow.reset(new (std::nothrow) u16[scr_w * scr_h]);
    if (ws.shadow && !ws.view) ws.view.reset(new (std::nothrow) u16[scr_w * scr_h]);
    if (ws.view) return true;
    ws.shadow.reset();
    return false;
}

void free_screens() {
    ws.shadow.reset();
    ws.view.reset();
}
}  // namespace

bool tw_open(proto_t proto, const term_size& t, std::size_t* asked) {
    *asked = 0;
    if (!get_screens()) {
        *asked = screen_bytes;
        return false;
    }
    try {
        ws.geom = term_geom{};
        ws.geom = term_layout(proto, t);
        ws.size = t;
        term_reserve(ws.geom, ws.scratch, ws.out);
        ws.name.reserve(name_max);
    } catch (const std::bad_alloc&) {
        *asked = term_reserve_bytes(ws.geom);
        free_screens();
        return false;
    }
    if (ws.run != wr_none) return true;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        free_screens();
        return false;
    }
    pthread_attr_setstacksize(&attr, stack_size);
    ws.run = wr_idle;
    int e = pthread_create(&ws.thread, &attr, writer_main, nullptr);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        ws.run = wr_none;
        *asked = stack_size;
        free_screens();
        return false;
    }
    return true;
}

void tw_start(int fd, term_size (*size_now)()) {
    std::lock_guard<std::mutex> lk(ws.mu);
    ws.wfd = fd;
    ws.size_now = size_now;
    ws.out.spill = spill;
    std::memcpy(ws.shadow.get(), screen, screen_bytes);
    ws.dy1 = scr_h;
    ws.dy2 = -1;
    tw_resized = 1;
    ws.busy = ws.flush = false;
    ws.status = ws.status_due = false;
    ws.abort = false;
    tw_hold = 0;
    ws.next_draw = 0;
    ws.run = wr_drawing;
    ws.cv.notify_all();
}

void tw_stop(bool abort) {
    std::unique_lock<std::mutex> lk(ws.mu);
    if (ws.run != wr_drawing) return;
    ws.run = wr_idle;
    if (abort) ws.abort = true;
    ws.cv.notify_all();
    ws.cv.wait(lk, [] { return !ws.busy; });
    ws.abort = false;
}

void tw_close() {
    bool running;
    {
        std::lock_guard<std::mutex> lk(ws.mu);
        running = ws.run != wr_none;
        if (running) {
            ws.run = wr_ending;
            ws.cv.notify_all();
        }
    }
    if (running) pthread_join(ws.thread, nullptr);
    ws.run = wr_none;
    free_screens();
}

void tw_update(int y1, int y2) {
    std::lock_guard<std::mutex> lk(ws.mu);
    if (!ws.shadow) return;
    std::memcpy(&ws.shadow[y1 * scr_w], &screen[y1 * scr_w],
                std::size_t(y2 - y1 + 1) * scr_w * sizeof(u16));
    if (y1 < ws.dy1) ws.dy1 = y1;
    if (y2 > ws.dy2) ws.dy2 = y2;
    ws.cv.notify_all();
}

void tw_flush(bool status, const std::string& name, int w, int h) {
    std::unique_lock<std::mutex> lk(ws.mu);
    if (ws.run != wr_drawing) return;
    ws.flush = true;
    if (status && !ws.status) {
        // The end of a long name, from the start of a character: no allocation here.
        std::size_t from = name.size() > name_max ? name.size() - name_max : 0;
        while (from > 0 && from < name.size() && (static_cast<unsigned char>(name[from]) & 0xc0) == 0x80)
            ++from;
        ws.name.assign(name, from, std::string::npos);
        ws.pic_w = w;
        ws.pic_h = h;
        ws.status = ws.status_due = true;
    }
    ws.cv.notify_all();
    ws.cv.wait(lk, [] {
        bool drawn = !ws.busy && ws.dy2 < ws.dy1 && !ws.flush && !ws.status_due && !tw_resized;
        return tw_broken || drawn;
    });
}

void tw_wake() {
    std::lock_guard<std::mutex> lk(ws.mu);
    ws.cv.notify_all();
}
