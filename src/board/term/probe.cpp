// probe.cpp - asking the terminal what it can do: one round of queries (the kitty
// graphics query, the cell size, whether a 24-bit colour is kept, the largest sixel image)
// ended by a Primary Device Attributes request, which every terminal answers, last; and
// what the answers and the environment say.
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../platform/clock.hpp"
#include "../../platform/fdio.hpp"
#include "term.hpp"

namespace {

// Reads n numbers separated by ';' from in at pos, then the final byte f; each at most
// a million (a larger one counts as a million).
bool csi_numbers(const std::string& in, std::size_t pos, int* v, int n, char f) {
    for (int k = 0; k < n; ++k) {
        if (k > 0) {
            if (pos >= in.size() || in[pos] != ';') return false;
            ++pos;
        }
        if (pos >= in.size() || !std::isdigit(static_cast<unsigned char>(in[pos]))) return false;
        long x = 0;
        for (; pos < in.size() && std::isdigit(static_cast<unsigned char>(in[pos])); ++pos)
            if (x < 1000000) x = x * 10 + (in[pos] - '0');
        v[k] = int(x < 1000000 ? x : 1000000);
    }
    return pos < in.size() && in[pos] == f;
}

bool env_has(const char* name, const char* const* values) {
    const char* v = std::getenv(name);
    if (!v) return false;
    for (; *values; ++values)
        if (std::strcmp(v, *values) == 0) return true;
    return false;
}
}  // namespace

term_answers term_parse_answers(const std::string& in) {
    term_answers a;
    // Primary device attributes: ESC [ ? params c; a 4 among them is sixel.
    std::size_t d = in.find("\x1b[?");
    while (d != std::string::npos) {
        std::size_t e = d + 3;
        while (e < in.size() && (std::isdigit((unsigned char)in[e]) || in[e] == ';')) ++e;
        if (e < in.size() && in[e] == 'c') {
            a.da = true;
            std::string params(1, ';');
            params.append(in, d + 3, e - d - 3);
            params.push_back(';');
            a.sixel = params.find(";4;") != std::string::npos;
            break;
        }
        d = in.find("\x1b[?", d + 1);
    }
    if (in.find("\x1b_Gi=31;OK") != std::string::npos) a.kitty = true;
    if (in.find("2;1;2;3m") != std::string::npos || in.find("2:1:2:3m") != std::string::npos ||
        in.find("2::1:2:3m") != std::string::npos)
        a.truecolor = true;
    // The graphics attributes: ESC [ ? 2 ; status ; width ; height S, status 0 for success.
    int v[4];
    for (std::size_t s = in.find("\x1b[?"); s != std::string::npos; s = in.find("\x1b[?", s + 1))
        if (csi_numbers(in, s + 3, v, 4, 'S') && v[0] == 2 && v[1] == 0 && v[2] > 0 && v[3] > 0) {
            a.gfx_w = v[2];
            a.gfx_h = v[3];
            break;
        }
    // The cell size: ESC [ 6 ; height ; width t.
    for (std::size_t t = in.find("\x1b["); t != std::string::npos; t = in.find("\x1b[", t + 1))
        if (csi_numbers(in, t + 2, v, 3, 't') && v[0] == 6 && v[1] > 0 && v[2] > 0) {
            a.cell_w = v[2];
            a.cell_h = v[1];
            break;
        }
    return a;
}

// Bytes that are no answer are dropped: they are typed ahead of the picture.
term_answers term_probe(int fd, bool want_kitty) {
    std::string q;
    if (want_kitty) q += "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    q += "\x1b[16t";                                       // cell size in pixels
    q += "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m";          // does SGR keep 24-bit colour?
    q += "\x1b[?2;1;0S";                                   // the largest sixel image
    q += "\x1b[c";                                         // primary device attributes
    fd_write_all(fd, q.data(), q.size());
    std::string in;
    term_answers a;
    double end = now_s() + 0.35;
    while (!a.da) {
        int ms = int((end - now_s()) * 1000);
        if (ms <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, std::size_t(n));
        a = term_parse_answers(in);
    }
    return term_parse_answers(in);
}

bool term_truecolor_by_env() {
    static const char* const ct[] = {"truecolor", "24bit", nullptr};
    static const char* const tp[] = {"iTerm.app", "WezTerm", "vscode", "ghostty", nullptr};
    static const char* const tm[] = {"xterm-kitty", "alacritty", "foot", "wezterm",
                                     "xterm-ghostty", "contour", nullptr};
    if (env_has("COLORTERM", ct) || env_has("TERM_PROGRAM", tp) || env_has("TERM", tm))
        return true;
    const char* term = std::getenv("TERM");
    return term && std::strstr(term, "direct");
}
