// errline.cpp - lines on standard error, written whole with one write.
#include "errline.hpp"

#include <unistd.h>

#include "../types.hpp"
#include "console.hpp"

namespace {
std::string* capture = nullptr;
std::string last;   // the last line, for err_last
}

const std::string& err_last() { return last; }

void err_capture(std::string* sink) { capture = sink; }

namespace {

// Writes s whole, after the console text written so far, with every control character
// but a line break shown as '?'.
void put(std::string s) {
    for (char& c : s)
        if ((u8(c) < 0x20 && c != '\n') || c == 0x7f) c = '?';
    con_flush();
    if (capture) { *capture += s; return; }
    ssize_t r = ::write(2, s.data(), s.size());
    (void)r;
}

}  // namespace

void err_say(const std::string& name, const std::string& text) {
    std::string s = "moxi: ";
    if (!name.empty()) s += name + ": ";
    s += text;
    for (char& c : s)
        if (u8(c) < 0x20 || c == 0x7f) c = '?';
    last = s;
    put(s + '\n');
}

void err_block(const std::string& text) { put(text); }
