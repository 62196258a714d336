// cmdline.cpp - the command line: the banner, the usage text, and the parse into the file
// name, the reduction mode and the memory mode. One file name and up to two options; an
// option is / or - and one character, and only its second character counts.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag.hpp"
#include "driver.hpp"
#include "msg.hpp"
#include "names.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "state.hpp"

namespace {

constexpr char banner[] = "GA-1024/1280 JPEG Loader 'MOXI' Ver1.21 for 80386";
constexpr char notice[] = "Linux port by the MOXI developers";
constexpr char version[] = "1.21";

constexpr char usage_text[] =
    "usage: moxi FILE [/1 | /2 | /3 | /4 | /5] [/M]\n"
    "       moxi - [options]    the picture from standard input\n"
    "       moxi /?             the options, in Japanese\n"
    "\n"
    "Shows a baseline JPEG file, or a PICT file that holds QuickTime JPEG data, on a\n"
    "640 x 480 screen, then waits for one key. FILE is opened as typed, else with .jpg\n"
    "and then .pic appended (.JPG and .PIC unless it begins with a lower-case letter).\n"
    "\n"
    "Options, written with / or -, in either case, at most two:\n"
    "  /1   full size (the default)\n"
    "  /2   half size\n"
    "  /3   automatic: the largest of these sizes that fits the screen\n"
    "  /4   a quarter\n"
    "  /5   an eighth\n"
    "  /M   memory-saving: smaller buffers, pictures up to 1280 pixels wide\n"
    "With an option present, an argument that begins with / is the file name when it\n"
    "opens as a file, and an option otherwise; one that begins with - is an option.\n"
    "Pictures: 8-bit baseline, greyscale or YCbCr (1x1, 2x1, 2x2, 4x1), up to 4096 x 3840.\n"
    "\n"
    "The display driver is named by GAINIT:\n"
    "  (unset)      the window when a display answers, else the terminal\n"
    "  window       a desktop window; window:N at N times 640 x 480 (1 to 16)\n"
    "  term         the terminal: kitty graphics, sixel or half blocks, as it can;\n"
    "               term:kitty, term:sixel, term:blocks, term:256 force one\n"
    "  png:FILE     the screen written to FILE as a PNG when the run ends\n"
    "  save:FILE    the whole picture written to FILE (.png, .ppm or .rgb565)\n"
    "  null         the screen kept in memory and shown nowhere\n"
    "  none         no driver\n"
    "\n"
    "The key: once the picture is shown, a key in the window or on the terminal ends the\n"
    "run; with neither, it ends at once. Standard input is never read for the key.\n"
    "\n"
    "Exit status: 0 shown; 1 a failed decode, a memory shortage, an unreadable file or a\n"
    "png:/save: file not written; 254 usage, a bad option, a file that does not open or\n"
    "no display driver; 255 the first read of the file failed.\n"
    "\n"
    "More in man moxi.\n";

bool is_help(const char* a) {
    return !std::strcmp(a, "-h") || !std::strcmp(a, "--help") || !std::strcmp(a, "--version");
}

// Copies a into fnamei; a name longer than fnamei holds is marked too long.
bool take_name(const char* a) {
    std::size_t n = std::strlen(a);
    bool too_long = n >= sizeof fnamei;
    std::memset(fnamei, 0, sizeof fnamei);
    std::memcpy(fnamei, a, too_long ? sizeof fnamei - 1 : n);
    return too_long;
}

// 0 when a, as typed or with the name fallback, opens as a file (not a directory);
// otherwise the error of the open as typed.
int opens_as_file(const char* a) {
    std::size_t n = std::strlen(a);
    char name[4096 + 8];
    if (n + 5 > sizeof name) return ENAMETOOLONG;
    int first = 0;
    for (int k = 0; k < name_tries; ++k) {
        std::snprintf(name, sizeof name, "%s%s", a, name_ext(a, k));
        int e = f_probe(name);
        if (e == 0) return 0;
        if (k == 0) first = e;
    }
    return first;
}

// An unknown option that says it is meant as a path: it names something that exists, or
// it has a further / or a dot in it.
bool looks_like_path(const char* a, int err) {
    return err != ENOENT || std::strchr(a + 1, '/') || std::strchr(a, '.');
}

// Two or three arguments: names and options, left to right.
cmdline parse_many(int n, char** argv) {
    cmdline c;
    for (int i = 1; i <= n; ++i) {
        const char* a = argv[i];
        // A bare "-" is standard input's name, with options as without; an argument that
        // begins with / and opens as a file is a file's absolute path.
        int err = a[0] == '/' ? opens_as_file(a) : ENOENT;
        if ((a[0] != '/' && a[0] != '-') || !std::strcmp(a, "-") || err == 0) {
            c.too_long = take_name(a);
            continue;
        }
        switch (a[1]) {
            case '1': mode = 1; break;
            case '2': mode = 2; break;
            case '3': mode = 3; break;
            case '4': mode = 4; break;
            case '5': mode = 5; break;
            case 'M': case 'm': memsize = 0; break;
            default:
                c.what = ask::params;
                if (a[0] == '/' && looks_like_path(a, err)) diag(-2, d_params, 3, u32(err));
                else diag(-2, d_params, 2, u32(i));
                c.bad = a;
                return c;
        }
    }
    return c;
}

}  // namespace

void banner_lines() {
    con_line(banner);
    con_line(notice);
}

void usage() {
    con_text(m_usage_head);
    con_line(m_usage1);
    con_line(m_usage2);
    con_line(m_usage3);
    con_line(m_usage4);
    con_line(m_usage5);
    con_line(m_usagem);
}

std::string usage_english() { return usage_text; }

std::string version_english() {
    return std::string("moxi ") + version + "\n" + "moxi --help for the usage, man moxi for more.\n";
}

cmdline parse_args(int argc, char** argv) {
    cmdline c;
    int n = argc - 1;
    if (n <= 0) {
        c.what = ask::usage;
        c.help = help_kind::usage;
        return c;
    }
    if (n > 3) {
        c.what = ask::params;
        diag(-2, d_params, 1);
        return c;
    }
    if (n > 1) return parse_many(n, argv);
    // One argument is the file name, whatever it looks like, but for /? and what follows.
    if (argv[1][0] == '/' && argv[1][1] == '?') {
        c.what = ask::usage;
        return c;
    }
    c.too_long = take_name(argv[1]);
    if (is_help(argv[1]))
        c.help = std::strcmp(argv[1], "--version") ? help_kind::usage : help_kind::version;
    return c;
}
