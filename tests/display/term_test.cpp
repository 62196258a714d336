// term_test.cpp - the terminal driver in a real pseudo-terminal (pty_run.hpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pty_run.hpp"

namespace {
using namespace pty_run;

// Reads an 8-bit RGB PNG.
bool read_png(const std::string& path, int* w, int* h, std::vector<unsigned char>* px) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    px->resize(PNG_IMAGE_SIZE(img));
    *w = int(img.width);
    *h = int(img.height);
    return png_image_finish_read(&img, nullptr, px->data(), 0, nullptr) != 0;
}

// The colours of each cell from half-block output: a tiny terminal for CUP, SGR 38/48
// with 2 or 5 and the upper half block.
struct cell {
    int fg[3] = {-1, -1, -1}, bg[3] = {-1, -1, -1};
    int fg256 = -1, bg256 = -1;
    bool block = false;
};
std::vector<std::vector<cell>> parse_blocks(const std::string& s, int cols, int rows) {
    std::vector<std::vector<cell>> g(static_cast<std::size_t>(rows), std::vector<cell>(static_cast<std::size_t>(cols)));
    int r = 0, c = 0;
    cell pen;
    std::size_t i = s.rfind("\x1b[?1049h");
    std::size_t end = s.find("\x1b[?1049l", i);
    if (i == std::string::npos) return g;
    for (; i < end && i < s.size();) {
        if (s[i] == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < s.size() && (std::isdigit((unsigned char)s[j]) || s[j] == ';' || s[j] == '?')) ++j;
            std::string p = s.substr(i + 2, j - i - 2);
            char f = s[j];
            std::vector<int> v;
            std::stringstream ss(p);
            std::string t;
            while (std::getline(ss, t, ';')) v.push_back(t.empty() || t[0] == '?' ? 0 : std::atoi(t.c_str()));
            if (f == 'H') { r = (v.size() > 0 ? v[0] : 1) - 1; c = (v.size() > 1 ? v[1] : 1) - 1; }
            if (f == 'm') {
                for (std::size_t k = 0; k < v.size(); ++k) {
                    if (v[k] == 0) pen = cell();
                    else if ((v[k] == 38 || v[k] == 48) && k + 1 < v.size() && v[k + 1] == 2 && k + 4 < v.size()) {
                        int* d = v[k] == 38 ? pen.fg : pen.bg;
                        d[0] = v[k + 2]; d[1] = v[k + 3]; d[2] = v[k + 4];
                        k += 4;
                    } else if ((v[k] == 38 || v[k] == 48) && k + 2 < v.size() && v[k + 1] == 5) {
                        (v[k] == 38 ? pen.fg256 : pen.bg256) = v[k + 2];
                        k += 2;
                    }
                }
            }
            i = j + 1;
            continue;
        }
        if (s.compare(i, 3, "\xe2\x96\x80") == 0) {
            if (r >= 0 && r < rows && c >= 0 && c < cols) {
                cell& x = g[std::size_t(r)][std::size_t(c)];
                x = pen;
                x.block = true;
            }
            ++c;
            i += 3;
            continue;
        }
        ++i;
    }
    return g;
}

std::string png_of(const std::string& file, const std::string& name) {
    std::string png = tmpdir + "/" + name;
    std::string cmd = "GAINIT=png:" + png + " setsid -w " + moxi + " " + file + " </dev/null >/dev/null";
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    return png;
}

// A large JPEG made once for the signal tests: decoding it takes a good part of a second.
const std::string& big_jpeg() {
    static std::string path;
    if (path.empty()) {
        path = tmpdir + "/big.jpg";
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || st.st_size < 100000) {
            std::string part = path + "." + std::to_string(getpid());
            std::string cmd = "convert -size 4096x3072 -seed 7 plasma:fractal ppm:- | cjpeg -quality 90 > " +
                              part + " && mv " + part + " " + path;
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
    return path;
}

std::string held_text_check(const std::string& out) {
    // The size line and the comment are printed while the picture is in front.
    std::size_t leave = out.rfind("\x1b[?1049l");
    std::size_t enter = out.rfind("\x1b[?1049h");
    std::size_t comment = out.find("Comment = MOXI sample picture");
    std::size_t size = out.find("= 480");
    std::ostringstream e;
    if (comment == std::string::npos) e << "comment missing; ";
    if (size == std::string::npos) e << "size line missing; ";
    if (leave == std::string::npos || enter == std::string::npos) e << "no alt screen; ";
    else {
        if (comment != std::string::npos && comment < leave) e << "comment shown before the release; ";
        if (size != std::string::npos && size < leave) e << "size shown before the release; ";
        if (comment != std::string::npos && size != std::string::npos && size < comment) e << "out of order; ";
    }
    return e.str();
}

// Where the status line for the sample (dim, on row `row`, 1-based) begins, from `from`.
std::size_t status_line(const std::string& out, int row, std::size_t from = 0) {
    const std::string text = "moxi.jpg  480 x 320  press a key\x1b[0m";
    for (std::size_t p = out.find(text, from); p != std::string::npos; p = out.find(text, p + 1)) {
        std::size_t dim = out.rfind("\x1b[0;2m", p);
        if (dim == std::string::npos || dim < from || out.find('\x1b', dim + 1) < p) continue;
        std::size_t c = out.rfind("\x1b[", dim - 1);
        int r = 0, col = 0;
        char h = 0;
        if (std::sscanf(out.c_str() + c, "\x1b[%d;%d%c", &r, &col, &h) == 3 && h == 'H' && r == row &&
            out.find('H', c) + 1 == dim)
            return c;
    }
    return std::string::npos;
}

void run_to_key(term_run& t) {
    ASSERT_TRUE(t.wait_for_key_wait()) << "no key wait; output so far " << t.out.size() << " bytes";
    EXPECT_TRUE(t.raw_now()) << "line mode and echo should be off while the picture is in front";
    t.write_str("q");
    t.reap(10);
    ASSERT_TRUE(WIFEXITED(t.status)) << "status " << t.status;
    EXPECT_EQ(WEXITSTATUS(t.status), 0);
    expect_left_cleanly(t.out);
    EXPECT_TRUE(t.modes_restored());
    EXPECT_EQ(held_text_check(t.out), "");
}

TEST(Term, BlocksShowSequencesHeldTextAndColours) {
    term_run t;
    t.answer_da = "\x1b[?62;22c";
    t.start("term:blocks", sample, 80, 25);
    std::size_t enter_pos = 0;
    ASSERT_TRUE(t.wait_for_key_wait());
    enter_pos = t.out.find("\x1b[?1049h");
    std::size_t hide = t.out.find("\x1b[?25l", enter_pos);
    std::size_t first = t.out.find("\xe2\x96\x80");
    ASSERT_NE(hide, std::string::npos);
    EXPECT_LT(enter_pos, first);
    EXPECT_LT(hide, first);
    EXPECT_NE(t.out.find("\x1b[38;2;"), std::string::npos) << "24-bit colours expected";
    run_to_key(t);

    // 80 x 25 cells, no pixel size: cells twice as high as wide, so 64 x 48 square pixels,
    // 10 x 10 screen pixels each, from column 8 of row 0; the last row for the status.
    int w, h;
    std::vector<unsigned char> px;
    ASSERT_TRUE(read_png(png_of(sample, "blocks.png"), &w, &h, &px));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    auto g = parse_blocks(t.out, 80, 25);
    auto expect = [&](int x0, int y0, int ch) {
        unsigned long s = 0;
        for (int y = y0; y < y0 + 10; ++y)
            for (int x = x0; x < x0 + 10; ++x) s += px[(std::size_t(y) * 640 + x) * 3 + ch];
        return int((s + 50) / 100);
    };
    int checked = 0;
    for (auto [r, c] : std::vector<std::pair<int, int>>{{3, 20}, {8, 40}, {12, 30}, {16, 50}, {20, 62}, {11, 8}, {23, 71}}) {
        const cell& x = g[std::size_t(r)][std::size_t(c)];
        ASSERT_TRUE(x.block) << r << "," << c;
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(x.fg[ch], expect((c - 8) * 10, r * 20, ch)) << "top of " << r << "," << c;
            EXPECT_EQ(x.bg[ch], expect((c - 8) * 10, r * 20 + 10, ch)) << "bottom of " << r << "," << c;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 7);
    // The picture is 64 cells wide and centred: columns 0-7 and 72-79 stay empty.
    EXPECT_FALSE(g[10][7].block);
    EXPECT_FALSE(g[10][72].block);
    // Every row but the last shows the picture; the last says a key is awaited.
    for (int c = 0; c < 80; ++c) EXPECT_FALSE(g[24][std::size_t(c)].block) << c;
    EXPECT_GT(status_line(t.out, 25), t.out.rfind("\xe2\x96\x80"));
}

TEST(Term, Blocks256WhenNothingSaysTrueColour) {
    term_run t;
    t.answer_da = "\x1b[?62;22c";
    t.start("term", sample);
    ASSERT_TRUE(t.wait_for_key_wait());
    EXPECT_NE(t.out.find("\x1b[38;5;"), std::string::npos);
    EXPECT_EQ(t.out.find("\x1b[38;2;", t.out.find("\x1b[?1049h")), std::string::npos);
    run_to_key(t);
}

TEST(Term, AutoPicksTrueColourFromColorterm) {
    term_run t;
    t.answer_da = "\x1b[?62;22c";
    t.start("term", sample, 80, 24, 0, 0, {{"COLORTERM", "truecolor"}});
    ASSERT_TRUE(t.wait_for_key_wait());
    EXPECT_NE(t.out.find("\x1b[38;2;", t.out.find("\x1b[?1049h")), std::string::npos);
    run_to_key(t);
}

TEST(Term, AutoPicksSixelWhenAttributesSayIt) {
    term_run t;
    t.answer_da = "\x1b[?62;4;22c";
    t.start("term", sample, 80, 24, 800, 480);
    ASSERT_TRUE(t.wait_for_key_wait());
    EXPECT_NE(t.out.find("\x1bP9;1q"), std::string::npos);
    run_to_key(t);
}

TEST(Term, AutoPicksKittyWhenItAnswers) {
    term_run t;
    t.answer_da = "\x1b[?62;4;22c";   // sixel too: kitty comes first
    t.answer_kitty = true;
    t.start("term", sample, 80, 24, 800, 480);
    ASSERT_TRUE(t.wait_for_key_wait());
    EXPECT_NE(t.out.find("\x1b_Ga=T,f=24"), std::string::npos);
    run_to_key(t);
}

TEST(Term, KittyForcedDrawsBandsAndDeletesThem) {
    term_run t;   // answers nothing: forced protocols need no answer
    t.start("term:kitty", sample, 80, 24, 800, 480);
    ASSERT_TRUE(t.wait_for_key_wait());
    // 800 x 460 pixels for the picture (the last row is kept free): 613 x 460, that is 61
    // x 23 cells; each cell row is one image of 613 x 20 pixels (no more than the screen's
    // 480 rows in all), placed on 61 x 1 cells.
    std::size_t a = t.out.find("\x1b_Ga=T,f=24,q=2,C=1,p=1,s=613,v=20,c=61,r=1,");
    EXPECT_NE(a, std::string::npos);
    // Every band's base64 payload has the size its keys say.
    std::size_t pos = t.out.find("\x1b[?1049h");
    int bands = 0;
    while ((pos = t.out.find("\x1b_Ga=T,", pos)) != std::string::npos) {
        int s = 0, v = 0;
        ASSERT_EQ(std::sscanf(t.out.c_str() + pos, "\x1b_Ga=T,f=24,q=2,C=1,p=1,s=%d,v=%d", &s, &v), 2);
        std::size_t payload = 0;
        std::size_t p = pos;
        for (;;) {
            std::size_t semi = t.out.find(';', p);
            std::size_t st = t.out.find("\x1b\\", semi);
            payload += st - semi - 1;
            bool more = t.out.compare(semi - 3, 3, "m=1") == 0;
            p = st + 2;
            if (!more) break;
            ASSERT_EQ(t.out.compare(p, 9, "\x1b_Gq=2,m="), 0);
        }
        EXPECT_EQ(payload, std::size_t((s * v * 3 + 2) / 3 * 4));
        ++bands;
        pos = p;
    }
    EXPECT_GE(bands, 23);
    // The last row is free: the status line goes there, dim, after the picture.
    std::size_t hint = status_line(t.out, 24);
    EXPECT_NE(hint, std::string::npos);
    EXPECT_GT(hint, t.out.rfind("\x1b_Ga=T,"));
    run_to_key(t);
    std::size_t leave = t.out.rfind("\x1b[?1049l");
    std::size_t del = t.out.rfind("\x1b_Ga=d,d=A,q=2\x1b\\", leave);
    EXPECT_NE(del, std::string::npos);
    EXPECT_GT(del, t.out.rfind("\x1b_Ga=T,"));
}

TEST(Term, SixelForcedDrawsBands) {
    term_run t;
    t.start("term:sixel", sample, 80, 24, 800, 480);
    ASSERT_TRUE(t.wait_for_key_wait());
    std::size_t a = t.out.find("\x1bP9;1q\"1;1;613;20#");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(t.out.find("\x1b\\", a), std::string::npos);
    run_to_key(t);
}

// Decodes the sixel images drawn after the last entry of the alternate screen onto a
// canvas of w x h pixels with cells of cw x ch (the terminal's side of the protocol).
std::vector<int> decode_sixels(const std::string& s, int w, int h, int cw, int ch) {
    std::vector<int> canvas(std::size_t(w) * h * 3, -1);
    std::size_t i = s.rfind("\x1b[?1049h");
    int row = 0, col = 0;
    while (i < s.size()) {
        if (s.compare(i, 2, "\x1b[") == 0) {
            std::size_t j = i + 2;
            while (j < s.size() && (std::isdigit((unsigned char)s[j]) || s[j] == ';' || s[j] == '?')) ++j;
            if (s[j] == 'H') std::sscanf(s.c_str() + i + 2, "%d;%d", &row, &col);
            i = j + 1;
            continue;
        }
        if (s.compare(i, 2, "\x1bP") != 0) { ++i; continue; }
        std::size_t q = s.find('q', i);
        std::size_t end = s.find("\x1b\\", q);
        int ox = (col - 1) * cw, oy = (row - 1) * ch, x = 0, y = 0, cur = 0;
        std::map<int, std::array<int, 3>> pal;
        std::size_t k = q + 1;
        if (s[k] == '"') { while (k < end && s[k] != '#') ++k; }
        while (k < end) {
            char c = s[k];
            if (c == '#') {
                int n = 0, sys = 0, a = 0, b = 0, d = 0, used = 0;
                if (std::sscanf(s.c_str() + k + 1, "%d;%d;%d;%d;%d%n", &n, &sys, &a, &b, &d, &used) == 5) {
                    pal[n] = {a * 255 / 100, b * 255 / 100, d * 255 / 100};
                    k += 1 + std::size_t(used);
                } else {
                    std::sscanf(s.c_str() + k + 1, "%d%n", &n, &used);
                    cur = n;
                    k += 1 + std::size_t(used);
                }
                continue;
            }
            int rep = 1;
            if (c == '!') {
                int used = 0;
                std::sscanf(s.c_str() + k + 1, "%d%n", &rep, &used);
                k += 1 + std::size_t(used);
                c = s[k];
            }
            if (c == '$') { x = 0; ++k; continue; }
            if (c == '-') { x = 0; y += 6; ++k; continue; }
            if (c >= 63 && c <= 126) {
                int bits = c - 63;
                for (int r = 0; r < rep; ++r, ++x)
                    for (int b = 0; b < 6; ++b)
                        if (bits >> b & 1) {
                            int px = ox + x, py = oy + y + b;
                            if (px >= 0 && px < w && py >= 0 && py < h)
                                for (int e = 0; e < 3; ++e) canvas[(std::size_t(py) * w + px) * 3 + e] = pal[cur][e];
                        }
            }
            ++k;
        }
        i = end + 2;
    }
    return canvas;
}

TEST(Term, SixelPixelsFollowThePicture) {
    // 100 x 30 cells of 9 x 20 pixels: the picture is 773 x 580 pixels (the screen made
    // larger) from column 8; dithered to 252 colours, so compared as means of 20 x 20.
    term_run t;
    t.start("term:sixel", sample, 100, 30, 900, 600);
    ASSERT_TRUE(t.wait_for_key_wait());
    run_to_key(t);
    int w, h;
    std::vector<unsigned char> px;
    ASSERT_TRUE(read_png(png_of(sample, "sixel.png"), &w, &h, &px));
    std::vector<int> c = decode_sixels(t.out, 900, 600, 9, 20);
    int x0 = 7 * 9;
    for (auto [tx, ty] : std::vector<std::pair<int, int>>{{100, 100}, {300, 200}, {500, 300}, {560, 360}, {700, 50}, {750, 550}}) {
        for (int e = 0; e < 3; ++e) {
            double got = 0, want = 0;
            for (int y = ty; y < ty + 20; ++y)
                for (int x = tx; x < tx + 20; ++x) {
                    int v = c[(std::size_t(y) * 900 + x0 + x) * 3 + e];
                    ASSERT_GE(v, 0) << "pixel not drawn at " << x << "," << y;
                    got += v;
                    int sx = x * 640 / 773, sy = y * 480 / 580;
                    want += px[(std::size_t(sy) * 640 + sx) * 3 + e];
                }
            EXPECT_NEAR(got / 400, want / 400, 12) << "block at " << tx << "," << ty << " channel " << e;
        }
    }
}

TEST(Term, StatusLineSaysAKeyIsAwaited) {
    // Sizes at which the picture would take every row: the last is kept for the status
    // line, drawn after the picture, and nothing of the picture is drawn there.
    struct size_case {
        const char* gainit;
        int cols, rows, xpix, ypix;
    };
    const size_case cases[] = {
        {"term:blocks", 80, 24, 0, 0},   {"term:blocks", 200, 70, 0, 0},
        {"term:256", 160, 50, 0, 0},     {"term:kitty", 80, 24, 800, 480},
        {"term:sixel", 160, 50, 1280, 1000},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::string(c.gainit) + " " + std::to_string(c.cols) + "x" + std::to_string(c.rows));
        term_run t;
        t.start(c.gainit, sample, c.cols, c.rows, c.xpix, c.ypix);
        ASSERT_TRUE(t.wait_for_key_wait());
        std::size_t enter = t.out.rfind("\x1b[?1049h");
        std::size_t status = status_line(t.out, c.rows, enter);
        ASSERT_NE(status, std::string::npos) << "no status line on the last row";
        for (const char* pic : {"\xe2\x96\x80", "\x1b_Ga=T,", "\x1bP9;1q"})
            EXPECT_EQ(t.out.find(pic, status), std::string::npos) << "picture drawn after the status";
        const std::string last = "\x1b[" + std::to_string(c.rows) + ";";
        for (std::size_t p = t.out.find(last, enter); p != std::string::npos; p = t.out.find(last, p + 1))
            EXPECT_EQ(p, status_line(t.out, c.rows, p)) << "something else on the last row at " << p;
        run_to_key(t);
    }
}

TEST(Term, SixelKeepsWithinTheLargestImageTheTerminalTakes) {
    // The largest sixel image, asked with the other questions; with no answer, 1000 x
    // 1000 (a 120 x 40 terminal of 10 x 20 cells would otherwise get 1040 x 780).
    struct gfx_case {
        const char* gainit;
        const char* answer;   // to ESC [ ? 2 ; 1 ; 0 S; empty: none
        int cols, rows, xpix, ypix;
        int max_w, max_h, pic_w;
    };
    const gfx_case cases[] = {
        {"term", "", 120, 40, 1200, 800, 1000, 1000, 1000},
        {"term:sixel", "", 120, 40, 1200, 800, 1000, 1000, 1000},
        {"term", "\x1b[?2;0;400;200S", 80, 24, 800, 480, 400, 200, 400},
        {"term:sixel", "\x1b[?2;0;400;200S", 80, 24, 800, 480, 400, 200, 400},
        {"term", "\x1b[?2;0;2000;2000S", 120, 40, 1200, 800, 2000, 2000, 1040},
        {"term", "\x1b[?2;3;400;200S", 120, 40, 1200, 800, 1000, 1000, 1000},   // a failure
    };
    for (const gfx_case& c : cases) {
        SCOPED_TRACE(std::string(c.gainit) + " answer " + (c.answer[0] ? c.answer + 1 : "none"));
        term_run t;
        t.answer_da = "\x1b[?62;4;22c";
        t.answer_gfx = c.answer;
        t.start(c.gainit, sample, c.cols, c.rows, c.xpix, c.ypix);
        ASSERT_TRUE(t.wait_for_key_wait());
        // Asked once, in the round that the device attributes request ends.
        std::size_t q = t.out.find("\x1b[?2;1;0S"), da = t.out.find("\x1b[c");
        EXPECT_LT(q, da);
        EXPECT_EQ(t.out.find("\x1b[?2;1;0S", q + 1), std::string::npos);
        EXPECT_EQ(t.out.find("\x1b[", q + 1), da) << "another question between the two";
        int images = 0;
        for (std::size_t p = t.out.find("\x1bP9;1q\""); p != std::string::npos; p = t.out.find("\x1bP9;1q\"", p + 1)) {
            int w = 0, h = 0;
            ASSERT_EQ(std::sscanf(t.out.c_str() + p, "\x1bP9;1q\"1;1;%d;%d", &w, &h), 2);
            EXPECT_LE(w, c.max_w);
            EXPECT_LE(h, c.max_h);
            EXPECT_EQ(w, c.pic_w);
            ++images;
        }
        EXPECT_GT(images, 0);
        run_to_key(t);
    }
}

TEST(Term, AddressSpaceLimitsEndAsAMemoryShortage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#else
    // Under each limit the run shows the picture, or ends as a memory shortage (its
    // message, status 1, the reason): never by a signal, the terminal always as it was.
    // The writer thread alone once asked for 8 MiB of stack after the picture was in front.
    // ﾒﾓﾘが in UTF-8, or as the Shift-JIS bytes should the converter be short of memory too.
    const std::string nomem = "\xef\xbe\x92\xef\xbe\x93\xef\xbe\x98\xe3\x81\x8c", nomem_sjis = "\xd2\xd3\xd8\x82\xaa";
    int shown = 0, short_of_memory = 0;
    for (const char* gainit : {"term:blocks", "term:sixel", "term:kitty"})
        for (long mib16 : {96, 112, 128, 136, 140, 144, 160, 192, 256, 512}) {   // 16ths of a MiB
            SCOPED_TRACE(std::string(gainit) + " limit " + std::to_string(double(mib16) / 16) + " MiB");
            term_run t;
            t.answer_da = "\x1b[?62;4;22c";
            t.as_limit = mib16 << 16;
            t.start(gainit, sample, 120, 40, 1200, 800);
            bool waits = t.wait_for_key_wait(20);
            if (waits) {
                t.write_str("q");
                ++shown;
            }
            t.reap(10);
            ASSERT_TRUE(WIFEXITED(t.status)) << "status " << t.status << "; output " << t.out.size() << " bytes";
            EXPECT_TRUE(t.modes_restored()) << t.lflags();
            if (t.out.find("\x1b[?1049h") != std::string::npos) expect_left_cleanly(t.out);
            if (waits) {
                EXPECT_EQ(WEXITSTATUS(t.status), 0);
                continue;
            }
            EXPECT_EQ(WEXITSTATUS(t.status), 1);
            EXPECT_TRUE(t.out.find(nomem) != std::string::npos || t.out.find(nomem_sjis) != std::string::npos)
                << "no memory message";
            EXPECT_NE(t.out.find("not enough memory"), std::string::npos) << "no reason";
            ++short_of_memory;
        }
    // The limits span both outcomes.
    EXPECT_GT(shown, 0);
    EXPECT_GT(short_of_memory, 0);
#endif
}

TEST(Term, LateAnswersNeverReachTheShell) {
    // A slow link: the device attributes come after the probe gave up (0.35 s), whole or
    // in pieces, while the viewer waits for its key or after the key was pressed.
    struct late {
        double delay;        // after the query
        std::size_t split;   // 0: in one piece
        bool key_first;      // the key is pressed before the answer comes
        const char* what;
    };
    const late cases[] = {
        {0.6, 0, false, "whole, during the key wait"},
        {0.6, 5, false, "in two pieces, during the key wait"},
        {1.2, 0, true, "after the key"},
        {1.2, 6, true, "in two pieces, after the key"},
    };
    for (const late& c : cases) {
        SCOPED_TRACE(c.what);
        term_run t;
        t.answer_da = "\x1b[?62;4;22c";
        t.da_delay = c.delay;
        t.da_split = c.split;
        t.start("term", sample);
        ASSERT_TRUE(t.wait_for_key_wait());
        if (!c.key_first) {
            t.pump(c.delay + 0.3);
            ASSERT_EQ(t.status, -1) << "an answer ended the key wait";
            EXPECT_TRUE(t.in_poll());
        }
        t.write_str("q");
        t.reap(10);
        ASSERT_TRUE(WIFEXITED(t.status)) << "status " << t.status;
        EXPECT_EQ(WEXITSTATUS(t.status), 0);
        EXPECT_EQ(t.unread(), 0) << "an answer is left for the shell";
        EXPECT_TRUE(t.later.empty()) << "the run ended before the answer came";
        EXPECT_TRUE(t.modes_restored());
        expect_left_cleanly(t.out);
    }
}

TEST(TermSignals, SigtermDropsAnswersNotReadYet) {
    // The device attributes come late, while the viewer is still drawing (the terminal
    // takes no output meanwhile, so the drawing cannot end); then SIGTERM.
    term_run t;
    t.start("term:blocks", sample, 300, 100);
    ASSERT_TRUE(t.pump(10, [&] { return t.out.find("\x1b[?1049h") != std::string::npos; }));
    const std::string da = "\x1b[?62;22c";
    t.write_str(da);
    // The answer waits in the terminal's input, unread.
    double end = now_s() + 10;
    while (t.unread() < int(da.size()) && now_s() < end) usleep(1000);
    ASSERT_EQ(t.unread(), int(da.size()));
    EXPECT_FALSE(t.in_poll()) << "the program should still be drawing";
    kill(t.pid, SIGTERM);   // (a typed Ctrl-C has the terminal drop its input itself)
    t.reap(10);
    ASSERT_TRUE(WIFSIGNALED(t.status)) << "status " << t.status;
    EXPECT_EQ(WTERMSIG(t.status), SIGTERM);
    EXPECT_EQ(t.unread(), 0) << "an answer is left for the shell";
    EXPECT_TRUE(t.modes_restored());
}

TEST(Term, ResizeRedraws) {
    term_run t;
    t.start("term:blocks", sample);
    ASSERT_TRUE(t.wait_for_key_wait());
    std::size_t before = t.out.size();
    struct winsize ws = {};
    ws.ws_col = 100;
    ws.ws_row = 31;
    ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &ws), 0);   // the kernel sends SIGWINCH
    t.pump(3, [&] { return status_line(t.out, 31, before) != std::string::npos; });
    // 100 x 31: 80 x 60 pixels from column 10; the last cell row is row 30, and the status
    // line is drawn again on row 31.
    EXPECT_NE(t.out.find("\x1b[30;11H", before), std::string::npos);
    EXPECT_NE(status_line(t.out, 31, before), std::string::npos);
    run_to_key(t);
}

// Ctrl-C, SIGTERM and SIGHUP in the middle of a large picture.
void signal_case(const std::string& gainit, int sig, bool by_key) {
    term_run t;
    t.start(gainit, big_jpeg(), 80, 24, 800, 480);
    // Some of the picture has been drawn, and the decoding goes on. The screen is drawn
    // cleared before the picture is even opened, so output alone does not say that the
    // size line is held yet: the decoder must also have made its second buffer fill of
    // 32,766 bytes, which comes after the headers and the size line. What the program
    // had read when the screen was entered (its start-up, a sanitizer's own reads) is
    // counted from; the terminal's answers after that come to far less than 16 KB.
    long long at_enter = -1;
    bool drawing = t.pump(20, [&] {
        std::size_t e = t.out.find("\x1b[?1049h");
        if (e == std::string::npos) return false;
        long long read = t.bytes_read();
        if (read < 0) return t.out.size() > e + 4000;   // the system does not tell
        if (at_enter < 0) at_enter = read;
        return t.out.size() > e + 4000 && read >= at_enter + 32766 + 16384;
    });
    ASSERT_TRUE(drawing);
    EXPECT_TRUE(t.raw_now());
    EXPECT_FALSE(t.in_poll()) << "the decoding should still be going on";
    if (by_key) t.write_str("\x03");
    else kill(t.pid, sig);
    t.reap(10);
    if (t.status == -1) {   // what it is doing, for the failure message
        std::string d = "ls /proc/" + std::to_string(t.pid) + "/task | while read k; do echo $k $(cat /proc/" +
                        std::to_string(t.pid) + "/task/$k/syscall | cut -c1-60) $(cat /proc/" + std::to_string(t.pid) +
                        "/task/$k/wchan) $(cut -d' ' -f3 /proc/" + std::to_string(t.pid) + "/task/$k/stat); done; cat /proc/" +
                        std::to_string(t.pid) + "/status | grep -i sig";
        int rc = std::system(d.c_str());
        (void)rc;
        std::fprintf(stderr, "last output: %s\n", t.out.substr(t.out.size() > 300 ? t.out.size() - 300 : 0).c_str());
    }
    ASSERT_TRUE(WIFSIGNALED(t.status)) << gainit << " status " << t.status;
    EXPECT_EQ(WTERMSIG(t.status), sig);
    expect_left_cleanly(t.out);
    EXPECT_TRUE(t.modes_restored()) << gainit;
    // The text held while the picture was in front comes after it, before the end.
    std::size_t leave = t.out.rfind("\x1b[?1049l");
    EXPECT_NE(t.out.find("= 4096", leave), std::string::npos) << gainit << ": the size line is lost";
}

TEST(TermSignals, InTheMiddleOfALargePicture) {
    struct sig_case {
        const char* gainit;
        int sig;
        bool by_key;   // typed (Ctrl-C), else sent
    };
    const sig_case cases[] = {
        {"term:blocks", SIGINT, true}, {"term:blocks", SIGTERM, false}, {"term:blocks", SIGHUP, false},
        {"term:kitty", SIGINT, true},  {"term:kitty", SIGTERM, false},  {"term:sixel", SIGINT, true},
        {"term:sixel", SIGTERM, false}, {"term:blocks", SIGABRT, false},   // as an uncaught exception
    };
    for (const sig_case& c : cases) {
        SCOPED_TRACE(std::string(c.gainit) + " " + strsignal(c.sig));
        signal_case(c.gainit, c.sig, c.by_key);
    }
}

TEST(TermSignals, CtrlCDuringKeyWait) {
    term_run t;
    t.start("term:blocks", sample);
    ASSERT_TRUE(t.wait_for_key_wait());
    t.write_str("\x03");
    t.reap(10);
    ASSERT_TRUE(WIFSIGNALED(t.status));
    EXPECT_EQ(WTERMSIG(t.status), SIGINT);
    expect_left_cleanly(t.out);
    EXPECT_TRUE(t.modes_restored());
}

TEST(TermSignals, ClosedOutputPipe) {
    // Standard output is a pipe nobody reads: the run ends by SIGPIPE, the terminal as
    // it was.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    term_run t;
    t.start("term:blocks", sample, 80, 24, 0, 0, {}, p[1]);
    close(p[1]);
    t.reap(10);
    ASSERT_TRUE(WIFSIGNALED(t.status)) << t.status;
    EXPECT_EQ(WTERMSIG(t.status), SIGPIPE);
    EXPECT_TRUE(t.modes_restored());
    std::size_t enter = t.out.rfind("\x1b[?1049h");
    if (enter != std::string::npos) expect_left_cleanly(t.out);
}

TEST(TermSignals, ClosedOutputPipeAfterTheRelease) {
    // A reader that takes the first line only: the held text meets the closed pipe after
    // the display was given back.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    term_run t;
    t.start("term:blocks", sample, 80, 24, 0, 0, {}, p[1]);
    close(p[1]);
    ASSERT_TRUE(t.wait_for_key_wait());
    char buf[4096];
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    while (read(p[0], buf, sizeof buf) > 0) {}
    close(p[0]);
    t.write_str("q");
    t.reap(10);
    ASSERT_TRUE(WIFSIGNALED(t.status)) << t.status;
    EXPECT_EQ(WTERMSIG(t.status), SIGPIPE);
    expect_left_cleanly(t.out);
    EXPECT_TRUE(t.modes_restored());
}

TEST(TermSignals, StopAndContinue) {
    term_run t;
    t.start("term:blocks", sample);
    ASSERT_TRUE(t.wait_for_key_wait());
    std::size_t mark = t.out.size();
    t.write_str("\x1a");   // Ctrl-Z
    t.pump(3, [&] { return t.out.find("\x1b[?1049l", mark) != std::string::npos; });
    ASSERT_NE(t.out.find("\x1b[?1049l", mark), std::string::npos);
    // The program leads its own session here, an orphaned process group, so the kernel
    // does not stop it: it is put back in front at once, as after a SIGCONT.
    kill(t.pid, SIGCONT);
    t.pump(3, [&] { return t.out.find("\x1b[?1049h", mark) != std::string::npos && t.out.find("\xe2\x96\x80", t.out.find("\x1b[?1049h", mark)) != std::string::npos; });
    EXPECT_NE(t.out.find("\x1b[?1049h", mark), std::string::npos) << "back to the picture";
    EXPECT_TRUE(t.pump(3, [&] { return t.raw_now(); })) << "line mode and echo should be off again";
    t.write_str("q");
    t.reap(10);
    ASSERT_TRUE(WIFEXITED(t.status));
    EXPECT_EQ(WEXITSTATUS(t.status), 0);
    expect_left_cleanly(t.out);
    EXPECT_TRUE(t.modes_restored());
}

TEST(Term, NoControllingTerminalMeansNoDriver) {
    std::string cmd = "GAINIT=term setsid -w " + moxi + " " + sample + " </dev/null >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 254);   // -2
}

TEST(Drivers, UnknownValueSaysWhichExist) {
    std::string err = tmpdir + "/unknown.err";
    std::string cmd = "GAINIT=bogus setsid -w " + moxi + " " + sample + " </dev/null >/dev/null 2>" + err;
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 254);
    std::ifstream f(err);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
    for (const char* v : {"window", "term", "term:kitty", "term:sixel", "term:blocks", "png:FILE", "null", "none"})
        EXPECT_NE(all.find(v), std::string::npos) << v;
}

TEST(Drivers, DefaultWithoutDisplayOrTerminalIsNone) {
    std::string cmd = "env -u GAINIT -u DISPLAY -u WAYLAND_DISPLAY setsid -w " + moxi + " " + sample +
                      " </dev/null >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 254);
}

TEST(Drivers, DefaultInATerminalIsTheTerminal) {
    term_run t;
    t.answer_da = "\x1b[?62;22c";
    t.start("", sample, 80, 24, 0, 0, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    run_to_key(t);
}

}  // namespace
