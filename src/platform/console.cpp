// console.cpp - the console layer: Shift-JIS text, converted with iconv for a UTF-8
// terminal, collected while held, written with write(2) so nothing is buffered at exit.
#include "console.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "../types.hpp"

namespace {
bool to_utf8 = false;     // converting for a UTF-8 terminal
bool on_tty = false;      // standard output is a terminal
bool held = false;
std::string pending;      // bytes not yet written
std::string* sink = nullptr;

void emit(const char* p, std::size_t n) {
    pending.append(p, n);
    if (!held) con_flush();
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
    to_utf8 = false;
    if (on_tty) {
        std::setlocale(LC_CTYPE, "");
        const char* cs = nl_langinfo(CODESET);
        to_utf8 = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
    }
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

void con_flush() {
    if (held || pending.empty()) return;
    if (sink) { sink->append(pending); pending.clear(); return; }
    const char* p = pending.data();
    std::size_t left = pending.size();
    while (left > 0) {
        ssize_t r = ::write(1, p, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // nowhere to write: the text is dropped
        p += r;
        left -= std::size_t(r);
    }
    pending.clear();
}

void con_capture(std::string* s) {
    pending.clear();
    held = false;
    sink = s;
    if (s) { on_tty = false; to_utf8 = false; }
}
