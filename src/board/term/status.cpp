// status.cpp - the status line on the terminal's last row: the picture's name and size
// and "press a key", as much of it as the row holds, with nothing in the name that a
// terminal would take as a control.
#include <cstdio>
#include <cstring>

#include "term.hpp"

namespace {
// The length of the character at s[i] and whether it is safe to show: control
// characters (C0, DEL and, as UTF-8 or bytes, C1) and broken UTF-8 are not.
std::size_t char_at(const std::string& s, std::size_t i, bool utf8, bool* safe) {
    unsigned c = static_cast<unsigned char>(s[i]);
    *safe = c >= 0x20 && c != 0x7f && (utf8 ? c < 0x80 : c < 0x80 || c >= 0xa0);
    if (!utf8 || c < 0x80) return 1;
    std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
    if (n == 0 || i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 1;
    unsigned c1 = static_cast<unsigned char>(s[i + 1]);
    *safe = !(c == 0xc2 && c1 < 0xa0);   // U+0080 to U+009F are controls
    return n;
}

// The characters of name (each one column), or, from the one at index `from`, appended
// to out with every unsafe one shown as '?'.
int name_chars(const std::string& name, bool utf8) {
    int n = 0;
    bool safe;
    for (std::size_t i = 0; i < name.size(); i += char_at(name, i, utf8, &safe)) ++n;
    return n;
}
void put_name(std::string& out, const std::string& name, int from, bool utf8) {
    int k = 0;
    bool safe;
    for (std::size_t i = 0; i < name.size(); ++k) {
        std::size_t n = char_at(name, i, utf8, &safe);
        if (k >= from) {
            if (safe) out.append(name, i, n);
            else out += '?';
        }
        i += n;
    }
}
}  // namespace

bool term_status(const term_geom& g, const std::string& name, int w, int h, term_out& o) {
    if (g.status_row < 0) return false;
    static const char key[] = "press a key";
    constexpr int key_n = sizeof key - 1, gap = 2;
    char size[32] = "";
    if (w > 0 && h > 0) std::snprintf(size, sizeof size, "%d x %d", w, h);
    int size_n = int(std::strlen(size)), name_n = name_chars(name, g.utf8);
    // As much as the row holds: the whole line, the name shortened from its left (its
    // end names the file), the size and the key, the key alone, or as much of it as fits.
    int fixed = key_n + (size_n ? size_n + gap : 0);
    int room = g.cols - fixed - gap;   // for the name
    int skip = 0;
    bool dots = false;
    if (name_n == 0 || room < 4) {
        name_n = 0;
    } else if (name_n > room) {
        skip = name_n - (room - 3);
        name_n = room;
        dots = true;
    }
    if (name_n == 0 && fixed > g.cols) size_n = 0;
    int len = (name_n ? name_n + gap : 0) + (size_n ? size_n + gap : 0) + key_n;
    if (len > g.cols) len = g.cols;
    term_cup(o.s, g.status_row, (g.cols - len) / 2);
    o.s += "\x1b[0;2m";
    if (name_n) {
        if (dots) o.s += "...";
        put_name(o.s, name, skip, g.utf8);
        o.s.append(gap, ' ');
    }
    if (size_n) {
        o.s += size;
        o.s.append(gap, ' ');
    }
    o.s.append(key, std::size_t(len < key_n ? len : key_n));
    o.s += "\x1b[0m";
    return true;
}
