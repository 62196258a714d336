// console.cpp - the console layer: Shift-JIS text, converted with iconv when the locale
// uses UTF-8, collected while held, written with write(2) so nothing is buffered at exit.
#include "console.hpp"

#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../types.hpp"
#include "fdio.hpp"
#include "tty.hpp"

namespace {
bool to_utf8 = false;     // converting: the locale's character set is UTF-8
bool on_tty = false;      // standard output is a terminal
volatile sig_atomic_t held = 0;
std::string pending;      // bytes not yet written
std::string* sink = nullptr;

void emit(const char* p, std::size_t n) {
    if (held) {
        // A signal handler may write the held text (con_write_held): it must never find
        // the string half grown.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        pending.append(p, n);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return;
    }
    pending.append(p, n);
    con_flush();
}

// Converts Shift-JIS to UTF-8; a byte that does not convert passes through unchanged.
std::string sjis_to_utf8(const char* s, std::size_t n) {
    // One descriptor serves the whole run; each text starts from its initial state.
    static iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1)) return std::string(s, n);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char* in = const_cast<char*>(s);
    std::size_t inleft = n;
    char buf[256];
    while (inleft > 0) {
        char* o = buf;
        std::size_t oleft = sizeof buf;
        std::size_t r = iconv(cd, &in, &inleft, &o, &oleft);
        out.append(buf, std::size_t(o - buf));
        if (r == std::size_t(-1) && errno != E2BIG) {
            out.push_back(*in);
            ++in;
            --inleft;
        }
    }
    return out;
}
}  // namespace

void con_init() {
    on_tty = isatty(1) == 1;
    // The locale decides, wherever the text goes (a terminal, a pipe, a file): a UTF-8
    // locale reads UTF-8; the C locale and Shift-JIS locales get the bytes as they are.
    to_utf8 = locale_utf8();
}

void con_text(const char* sjis) {
    std::size_t n = std::strlen(sjis);
    if (to_utf8 && !sink) {
        std::string u = sjis_to_utf8(sjis, n);
        emit(u.data(), u.size());
    } else {
        emit(sjis, n);
    }
}

void con_line(const char* sjis) {
    con_text(sjis);
    emit("\n", 1);
}

void con_raw(const char* bytes, std::size_t n) {
    if (!on_tty || sink) { emit(bytes, n); return; }
    std::string s(bytes, n);
    for (char& c : s)
        if (u8(c) < 0x20 || u8(c) == 0x7f) c = '?';
    emit(s.data(), s.size());
}

void con_hold(bool on) {
    held = on;
    if (!held) con_flush();
}

void con_write_held() {
    if (!held || sink) return;
    held = 0;
    fd_write_all(1, pending.data(), pending.size());
}

void con_flush() {
    if (held || pending.empty()) return;
    if (sink) { sink->append(pending); pending.clear(); return; }
    fd_write_all(1, pending.data(), pending.size());   // nowhere to write: dropped
    pending.clear();
}

void con_capture(std::string* s) {
    pending.clear();
    held = false;
    sink = s;
    if (s) { on_tty = false; to_utf8 = false; }
}
