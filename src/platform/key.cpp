// key.cpp - reading the final key press from standard input.
#include "key.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {
struct termios saved;
volatile bool raw_on = false;
}  // namespace

bool key_raw_begin() {
    if (raw_on) return true;
    if (!isatty(0) || tcgetattr(0, &saved) != 0) return false;
    struct termios t = saved;
    t.c_lflag &= tcflag_t(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) != 0) return false;
    raw_on = true;
    return true;
}

void key_raw_end() {
    if (!raw_on) return;
    tcsetattr(0, TCSANOW, &saved);
    raw_on = false;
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
