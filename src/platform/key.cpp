// key.cpp - the final key press, read whole from the controlling terminal.
#include "key.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "clock.hpp"
#include "errline.hpp"
#include "signals.hpp"
#include "term_input.hpp"
#include "tty.hpp"

namespace {
enum source_t { src_unknown, src_none, src_open };

struct key_state {
    int fd = -1;                      // the terminal the key comes from
    source_t source = src_unknown;    // whether fd was opened, or found missing
    struct termios saved, raw_modes;  // as found, and while a key is awaited
    volatile sig_atomic_t raw_on = 0;
};
key_state ks;

void raw_leave() {
    if (ks.raw_on) tcsetattr(ks.fd, TCSANOW, &ks.saved);
}
void raw_resume() {
    if (ks.raw_on) tcsetattr(ks.fd, TCSANOW, &ks.raw_modes);
}
}  // namespace

int key_fd() {
    if (ks.source == src_unknown) {
        ks.fd = tty_open(O_RDWR);
        ks.source = ks.fd >= 0 ? src_open : src_none;
    }
    return ks.fd;
}

bool key_raw_begin() {
    if (ks.raw_on) return true;
    int fd = key_fd();
    if (fd < 0 || tcgetattr(fd, &ks.saved) != 0) return false;
    ks.raw_modes = tty_raw_modes(ks.saved);
    sig_restore_add(raw_leave, raw_resume);
    if (tcsetattr(fd, TCSANOW, &ks.raw_modes) != 0) return false;
    ks.raw_on = 1;
    return true;
}

void key_raw_end() {
    if (!ks.raw_on) return;
    tcsetattr(ks.fd, TCSANOW, &ks.saved);
    ks.raw_on = 0;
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
        input_kind k = key_take(fd, &da);
        if (k != input_answers) return k == input_key ? 1 : 0;   // answers are no key
    }
}

void key_wait_console() {
    if (key_fd() < 0) return;
    if (isatty(2)) err_say("", "press a key");
    bool raw = key_raw_begin();
    while (key_read(-1) == -1) {}
    if (raw) key_raw_end();
}

void key_reset() {
    key_raw_end();
    sig_restore_remove(raw_leave);
    if (ks.fd >= 0) ::close(ks.fd);
    ks.fd = -1;
    ks.source = src_unknown;
}
