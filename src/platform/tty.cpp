// tty.cpp - the controlling terminal's descriptor and modes, and the locale's character set.
#include "tty.hpp"

#include <fcntl.h>
#include <langinfo.h>

#include <clocale>
#include <initializer_list>
#include <string>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int tty_open(int flags) { return ::open("/dev/tty", flags | O_NOCTTY | O_CLOEXEC); }

struct termios tty_raw_modes(const struct termios& t) {
    struct termios r = t;
    r.c_lflag &= tcflag_t(~(ICANON | ECHO));
    r.c_cc[VMIN] = 1;
    r.c_cc[VTIME] = 0;
    return r;
}

namespace {
bool utf8_name(const char* cs) {
    return strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "utf8") == 0;
}
}  // namespace

bool locale_utf8() {
    // The program's own locale is left as it was: only the answer is wanted (a library
    // such as the window's would otherwise change how it names things).
    const char* was = std::setlocale(LC_CTYPE, nullptr);
    std::string old = was ? was : "C";
    if (std::setlocale(LC_CTYPE, "")) {
        const char* cs = nl_langinfo(CODESET);
        bool u = cs && utf8_name(cs);
        std::setlocale(LC_CTYPE, old.c_str());
        return u;
    }
    // A locale that is named but not installed: its name still says what the user wants
    // (language_TERRITORY.CODESET@modifier).
    const char* name = nullptr;
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* s = std::getenv(v);
        if (s && *s) { name = s; break; }
    }
    if (!name) return false;
    const char* dot = std::strchr(name, '.');
    if (!dot) return false;
    char cs[32];
    std::size_t n = std::strcspn(dot + 1, "@");
    if (n >= sizeof cs) return false;
    std::memcpy(cs, dot + 1, n);
    cs[n] = 0;
    return utf8_name(cs);
}
