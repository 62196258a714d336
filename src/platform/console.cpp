// console.cpp - the console layer: Shift-JIS text, written in UTF-8 when the console reads
// UTF-8 (the system's own texts converted when the program was compiled, anything else
// with iconv, opened only then), collected and written with write(2) in few calls, held
// while a display is in front.
#include "console.hpp"

#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "../msg.hpp"
#include "../types.hpp"
#include "fdio.hpp"
#include "tty.hpp"

namespace {
bool to_utf8 = false;     // converting: the console reads UTF-8
bool on_tty = false;      // standard output is a terminal
bool iconv_used = false;  // the converter was opened
std::string* sink = nullptr;

// Text not held is collected here until it is written; a signal handler may write what
// is there (con_write_held), so the length grows only after the bytes are in place, and
// text that is being written is not written again by the handler.
constexpr std::size_t out_cap = 4096;
char out_buf[out_cap];
volatile sig_atomic_t out_len = 0;
volatile sig_atomic_t out_busy = 0;   // flush_out is writing out_buf

// Text held while a display is in front: kept whole, however long (comments).
volatile sig_atomic_t held = 0;
std::string held_text;

// Standard output; nowhere to write, the text is dropped.
void write_all(const char* p, std::size_t n) { fd_write_all(1, p, n); }

void flush_out() {
    if (out_len == 0) return;
    out_busy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    write_all(out_buf, std::size_t(out_len));
    out_len = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    out_busy = 0;
}

void emit(const char* p, std::size_t n) {
    if (sink) { sink->append(p, n); return; }
    if (held) {
        // A signal handler may write the held text (con_write_held): it must never find
        // the string half grown.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        held_text.append(p, n);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return;
    }
    if (n > out_cap - std::size_t(out_len)) {
        flush_out();
        if (n > out_cap) { write_all(p, n); return; }
    }
    std::memcpy(out_buf + out_len, p, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    out_len = sig_atomic_t(std::size_t(out_len) + n);
    // A person reading a terminal sees each line as it is complete.
    if (on_tty && std::memchr(p, '\n', n)) flush_out();
}

// Converts Shift-JIS to UTF-8 with the system's converter; a byte that does not convert
// passes through unchanged.
std::string sjis_to_utf8(const char* s, std::size_t n) {
    // One descriptor serves the whole run; each text starts from its initial state.
    static iconv_t cd = iconv_open("UTF-8", "CP932");
    iconv_used = true;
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

// The locale's name as the C library takes it: the first of LC_ALL, LC_CTYPE and LANG
// that is set and not empty; null when none is.
const char* locale_name() {
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* s = std::getenv(v);
        if (s && *s) return s;
    }
    return nullptr;
}

// Whether the console reads UTF-8. A name that spells its character set
// (language_TERRITORY.CODESET@modifier) answers without loading the locale; one that does
// not is looked up (an alias, or a locale defined with a character set of its own).
bool reads_utf8(bool tty) {
    const char* name = locale_name();
    // No locale, or the C locale: the name says nothing of the terminal, which is UTF-8
    // nearly everywhere; a terminal that expects Shift-JIS runs in a Shift-JIS locale.
    if (!name || !std::strcmp(name, "C") || !std::strcmp(name, "POSIX")) return tty;
    if (const char* dot = std::strchr(name, '.')) {
        std::size_t n = std::strcspn(dot + 1, "@");
        return (n == 5 && !strncasecmp(dot + 1, "UTF-8", 5)) ||
               (n == 4 && !strncasecmp(dot + 1, "utf8", 4));
    }
    return locale_utf8();
}
}  // namespace

void con_init() {
    on_tty = isatty(1) == 1;
    to_utf8 = reads_utf8(on_tty);
}

void con_text(const char* sjis) {
    if (to_utf8 && !sink) {
        for (const msg_form& m : msg_forms)
            if (m.sjis == sjis) { emit(m.utf8, m.utf8_n); return; }
        std::size_t n = std::strlen(sjis);
        bool ascii = true;
        for (std::size_t i = 0; i < n && ascii; ++i) ascii = u8(sjis[i]) < 0x80;
        if (ascii) { emit(sjis, n); return; }
        std::string u = sjis_to_utf8(sjis, n);
        emit(u.data(), u.size());
    } else {
        emit(sjis, std::strlen(sjis));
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
    if (on && !held) flush_out();
    held = on;
    if (!held) con_flush();
}

void con_write_held() {
    if (sink) return;
    if (!held) {
        // Text collected and not yet being written (a write under way is not repeated).
        if (!out_busy && out_len > 0) write_all(out_buf, std::size_t(out_len));
        out_len = 0;
        return;
    }
    held = 0;
    write_all(held_text.data(), held_text.size());
}

void con_flush() {
    if (held || sink) return;
    if (!held_text.empty()) {
        write_all(held_text.data(), held_text.size());
        held_text.clear();
    }
    flush_out();
}

void con_capture(std::string* s) {
    out_len = 0;
    held_text.clear();
    held = false;
    sink = s;
    if (s) { on_tty = false; to_utf8 = false; }
}

bool con_converter_loaded() { return iconv_used; }
