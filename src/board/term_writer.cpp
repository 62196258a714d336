// term_writer.cpp - the terminal driver's drawing thread. Neither encoding nor a slow
// terminal (over ssh, say) holds up the decoding: an update copies the changed rows to
// `shadow` and marks them; the writer takes them into `view`, from which it draws, at most
// once a frame and busy at most about a third of the time. With nothing to draw it sleeps
// until it is woken: it costs nothing while the viewer waits for its key.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "../platform/clock.hpp"
#include "term.hpp"

std::atomic<int> tw_hold{0}, tw_in_write{0}, tw_resized{0};
std::atomic<bool> tw_broken{false};

namespace {
u16 shadow[scr_w * scr_h];     // the screen as updates left it (mu)
u16 view[scr_w * scr_h];       // what the writer draws from (writer only)
std::mutex mu;
std::condition_variable cv;
std::thread writer;
bool w_run = false;            // the writer keeps going (mu)
bool w_busy = false;           // the writer is drawing (mu)
bool w_flush = false;          // draw now, whatever the frame limit (mu)
bool w_hint = false;           // the key hint belongs on the terminal (mu)
bool w_hint_due = false;       // and is not drawn yet (mu)
std::atomic<bool> w_abort{false};   // drop the rest of the draw: the picture goes away
int dy1 = scr_h, dy2 = -1;     // rows of shadow changed since the writer took them (mu)
constexpr double frame = 1.0 / 60;
double next_draw = 0;          // (writer)
int wfd = -1;                  // the terminal, non-blocking
term_geom (*relayout)() = nullptr;
term_geom geom;                // (writer)
term_out out;                  // (writer)

// The writes: in pieces, on a non-blocking descriptor of the writer's own, so that the
// writer never sleeps inside write(2) holding the terminal's write lock (a signal
// handler's write on the main thread would wait for it forever when the terminal stops
// taking output); gives up when the terminal is gone, a signal handler holds the writes,
// or the draw is aborted.
void put_all(const char* p, std::size_t n) {
    while (n > 0 && !tw_broken) {
        tw_in_write = 1;
        if (tw_hold || w_abort) { tw_in_write = 0; break; }
        ssize_t r = ::write(wfd, p, n < 4096 ? n : 4096);
        tw_in_write = 0;
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN) {
                struct pollfd f = {wfd, POLLOUT, 0};
                poll(&f, 1, 50);
            }
            continue;
        }
        if (r <= 0) { tw_broken = true; break; }
        p += r;
        n -= std::size_t(r);
    }
}

void spill(term_out& o) {
    put_all(o.s.data(), o.s.size());
    o.s.clear();
}

void writer_loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lk(mu);
    while (w_run) {
        bool full = tw_resized.exchange(0) != 0;
        bool dirty = full || dy2 >= dy1 || w_hint_due;
        double t = now_s();
        if (!dirty && w_flush) {   // nothing left to draw
            w_flush = false;
            cv.notify_all();
        }
        if (!dirty) {
            cv.wait(lk);
            continue;
        }
        if (!w_flush && t < next_draw) {
            if (full) tw_resized = 1;
            cv.wait_for(lk, std::chrono::duration<double>(next_draw - t));
            continue;
        }
        int a = full ? 0 : dy1, b = full ? scr_h - 1 : dy2;
        bool rows = full || dy2 >= dy1;
        if (full) std::memcpy(view, shadow, sizeof view);
        else if (rows) std::memcpy(&view[a * scr_w], &shadow[a * scr_w], std::size_t(b - a + 1) * scr_w * sizeof(u16));
        bool hint = w_hint && (full || w_hint_due);
        dy1 = scr_h;
        dy2 = -1;
        w_flush = false;
        w_hint_due = false;
        w_busy = true;
        lk.unlock();
        double t0 = now_s();
        if (!tw_broken) {
            if (full) {
                geom = relayout();
                term_redraw(geom, view, out);
            } else if (rows) {
                term_draw(geom, view, a, b, out);
            }
            if (hint) term_hint(geom, out);
            spill(out);
        }
        out.s.clear();
        double t1 = now_s();
        double gap = 3 * (t1 - t0);
        next_draw = t1 + (gap > frame ? gap : frame);
        lk.lock();
        w_busy = false;
        cv.notify_all();
    }
}
}  // namespace

void tw_start(int fd, term_geom (*layout)()) {
    std::lock_guard<std::mutex> lk(mu);
    wfd = fd;
    relayout = layout;
    geom = layout();
    out.spill = spill;
    std::memcpy(shadow, screen, sizeof shadow);
    dy1 = scr_h;
    dy2 = -1;
    tw_resized = 1;
    w_run = true;
    w_busy = false;
    w_flush = false;
    w_hint = w_hint_due = false;
    w_abort = false;
    tw_hold = 0;
    next_draw = 0;
    writer = std::thread(writer_loop);
}

void tw_stop(bool abort) {
    if (!writer.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(mu);
        w_run = false;
        if (abort) w_abort = true;
        cv.notify_all();
    }
    writer.join();
    w_abort = false;
}

void tw_update(int y1, int y2) {
    std::lock_guard<std::mutex> lk(mu);
    std::memcpy(&shadow[y1 * scr_w], &screen[y1 * scr_w], std::size_t(y2 - y1 + 1) * scr_w * sizeof(u16));
    if (y1 < dy1) dy1 = y1;
    if (y2 > dy2) dy2 = y2;
    cv.notify_all();
}

void tw_flush(bool hint) {
    std::unique_lock<std::mutex> lk(mu);
    if (!w_run) return;
    w_flush = true;
    if (hint && !w_hint) w_hint = w_hint_due = true;
    cv.notify_all();
    cv.wait(lk, [] { return tw_broken || (!w_busy && dy2 < dy1 && !w_flush && !w_hint_due && !tw_resized); });
}

void tw_wake() {
    std::lock_guard<std::mutex> lk(mu);
    cv.notify_all();
}
