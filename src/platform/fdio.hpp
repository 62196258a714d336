// fdio.hpp - the one loop that writes a whole buffer to a descriptor, for every writer in
// the program: the console, the terminal driver and its drawing thread. It calls write(2)
// and poll(2) alone, so a signal handler may use it too.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

enum fd_end {
    fd_all,       // everything was written
    fd_stopped,   // the watch said stop
    fd_failed,    // the descriptor takes no more (an error, or it is gone)
};

// For a writer whose writes another party may hold: go is asked before every write(2)
// and done told after it; a write takes at most piece bytes (0: as many as there are).
struct fd_watch {
    bool (*go)() = nullptr;
    void (*done)() = nullptr;
    std::size_t piece = 0;
};

// Writes the n bytes at p to fd, through interruptions and, on a non-blocking descriptor,
// through a full buffer (waiting up to 50 ms at a time for room, asking the watch again).
inline fd_end fd_write_all(int fd, const void* p, std::size_t n, const fd_watch* w = nullptr) {
    const char* s = static_cast<const char*>(p);
    while (n > 0) {
        if (w && w->go && !w->go()) return fd_stopped;
        std::size_t k = w && w->piece && w->piece < n ? w->piece : n;
        ssize_t r = ::write(fd, s, k);
        int e = errno;
        if (w && w->done) w->done();
        if (r < 0 && e == EINTR) continue;
        if (r < 0 && (e == EAGAIN || e == EWOULDBLOCK)) {
            struct pollfd f = {fd, POLLOUT, 0};
            poll(&f, 1, 50);
            continue;
        }
        if (r <= 0) return fd_failed;
        s += r;
        n -= std::size_t(r);
    }
    return fd_all;
}
