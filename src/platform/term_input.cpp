// term_input.cpp - keys and answers to queries, told apart in what a terminal sends.
#include "term_input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clock.hpp"

namespace {
constexpr char esc = 0x1b;
// A sequence cut short waits this long for its next byte; after a key, whatever arrives
// within this long of the last byte belongs to it.
constexpr int gap_ms = 40;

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

// What has been read from the terminal and not yet taken apart, in a buffer of its own:
// reading the terminal while the picture is in front allocates nothing.
struct input_buf {
    char b[16384];
    std::size_t n = 0, pos = 0;   // bytes held; the first not taken yet

    // Appends what fd has, after dropping what was taken; false at its end, on an error,
    // or when a single unit fills the buffer (it is then taken as it stands).
    bool more(int fd) {
        if (pos > 0) {
            std::memmove(b, b + pos, n - pos);
            n -= pos;
            pos = 0;
        }
        if (n == sizeof b) return false;
        for (;;) {
            ssize_t r = ::read(fd, b + n, sizeof b - n);
            if (r > 0) { n += std::size_t(r); return true; }
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
    }
    // The next unit: its length (0: more bytes are needed to tell).
    std::size_t unit(bool complete, bool* answer, bool* da) const {
        return key_unit(b + pos, n - pos, complete, answer, da);
    }
};

unsigned ub(char c) { return static_cast<unsigned char>(c); }

// Control strings (DCS, APC, OSC, PM, SOS) end with ST or, for OSC, BEL.
bool string_intro(char c) { return c == 'P' || c == '_' || c == ']' || c == '^' || c == 'X'; }

std::size_t csi_unit(const char* b, std::size_t n, bool complete, bool* answer, bool* da) {
    // Parameters 0x30-0x3F, intermediates 0x20-0x2F, a final byte.
    std::size_t j = 2;
    while (j < n && ub(b[j]) >= 0x30 && ub(b[j]) <= 0x3f) ++j;
    while (j < n && ub(b[j]) >= 0x20 && ub(b[j]) <= 0x2f) ++j;
    if (j == n) return complete ? n : 0;
    char f = b[j];
    if (ub(f) < 0x40 || ub(f) > 0x7e) return j;   // broken: up to the odd byte
    bool priv = j > 2 && b[2] == '?';
    *da = priv && f == 'c';
    // The answers to the queries this program sends: device attributes, the graphics
    // size (CSI ? 2 ; status ; w ; h S), and window reports such as the cell size
    // (CSI 6 ; h ; w t). No key ends in 't' or in '?' ... 'S'.
    *answer = *da || (priv && f == 'S') || f == 't';
    return j + 1;
}
}  // namespace

std::size_t key_unit(const char* b, std::size_t n, bool complete, bool* answer, bool* da) {
    *answer = false;
    *da = false;
    if (n == 0) return 0;
    if (b[0] != esc) return 1;
    if (n == 1) return complete ? 1 : 0;   // ESC alone: the Escape key, or a sequence begins
    char c = b[1];
    if (c == '[') return csi_unit(b, n, complete, answer, da);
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

input_kind key_take(int fd, bool* da) {
    input_buf in;
    if (!in.more(fd)) return input_gone;
    bool key = false, complete = false;
    while (in.pos < in.n && !key) {
        bool ans, d;
        std::size_t len = in.unit(complete, &ans, &d);
        if (len == 0) {   // the sequence goes on: wait a little for the rest
            if (ready(fd, gap_ms) && in.more(fd)) continue;
            complete = true;
            continue;
        }
        complete = false;
        if (d) *da = true;
        if (!ans) key = true;
        in.pos += len;
    }
    if (!key) return input_answers;
    // What comes with the key within a few tens of milliseconds is part of it (the rest
    // of a sequence a slow link split, a key repeat); it is read and dropped, looking for
    // the device attributes among it.
    for (bool last = false;;) {
        bool ans, d;
        std::size_t len = in.pos < in.n ? in.unit(last, &ans, &d) : 0;
        if (len > 0) {
            if (d) *da = true;
            in.pos += len;
            continue;
        }
        if (last) break;
        last = !(ready(fd, gap_ms) && in.more(fd));
    }
    return input_key;
}
