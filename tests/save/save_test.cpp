// save_test.cpp - the save driver end to end: the whole picture against the png: screen
// where they overlap and against djpeg, band by band; the three formats; pictures that
// fail part-way; how the target file is replaced; and the memory of large pictures. Then
// the png: snapshot's own compression and file against the save driver's raw screen.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msg.hpp"
#include "support.hpp"

using namespace t;
namespace fs = std::filesystem;

extern char** environ;

namespace {

struct proc {
    int status = -1;     // exit status as the shell sees it, -1 on a signal
    std::string out, err;
    std::string note;    // the first line of err: the driver's own, before the run's reason
    long peak_kib = 0;   // peak resident set of the process
};

// Runs the program in cwd with GAINIT=gainit, stdin at its end, without a controlling
// terminal; collects both outputs and the peak resident set. A shell command in wrap runs first, in the shell that then
// becomes the program.
proc run_in(const std::string& cwd, const std::string& gainit,
            const std::vector<std::string>& args, const std::string& wrap = "") {
    std::vector<std::string> av = program();
    if (!wrap.empty()) {
        std::vector<std::string> cmd = av;
        av = {"/bin/sh", "-c", wrap + "; exec \"$@\"", "sh"};
        av.insert(av.end(), cmd.begin(), cmd.end());
    }
    av.insert(av.end(), args.begin(), args.end());
    std::vector<std::string> ev;
    for (char** p = environ; *p; ++p)
        if (std::strncmp(*p, "GAINIT=", 7) != 0 && std::strncmp(*p, "LC_ALL=", 7) != 0)
            ev.push_back(*p);
    ev.push_back("GAINIT=" + gainit);
    ev.push_back("LC_ALL=C");   // the messages as their Shift-JIS bytes
    std::vector<char*> a, e;
    for (auto& s : av) a.push_back(s.data());
    for (auto& s : ev) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    std::string o = cwd + "/.stdout", r = cwd + "/.stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, r.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // A session of its own: no controlling terminal, so no key to wait for, wherever the
    // tests were started.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
    proc p;
    pid_t pid;
    int rc = posix_spawn(&pid, a[0], &fa, &at, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (rc != 0) return p;
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    p.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    p.peak_kib = ru.ru_maxrss;
    p.out = read_file(o);
    p.err = read_file(r);
    p.note = p.err.substr(0, p.err.find('\n') + 1);
    fs::remove(o);
    fs::remove(r);
    return p;
}

// The names in folder dir, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& d : fs::directory_iterator(dir)) v.push_back(d.path().filename());
    std::sort(v.begin(), v.end());
    return v;
}

// A temporary folder of the test's own (removed when the test passes).
struct folder {
    std::string path = temp_dir();
    std::string operator/(const std::string& n) const { return path + "/" + n; }
    std::vector<std::string> names() const { return names_in(path); }
};

void copy_fixture(const folder& d, const std::string& name) {
    fs::copy_file(fixture(name), d / name);
}

// A plasma picture made with ImageMagick and cjpeg ("grey" or a sampling such as "2x2").
void make_jpeg(const folder& d, const std::string& name, const std::string& size,
               const std::string& sampling, int seed) {
    std::string ppm = d / (name + ".ppm");
    ASSERT_EQ(sh({"convert", "-size", size, "-seed", std::to_string(seed), "plasma:fractal",
                  "ppm:" + ppm}), 0);
    std::vector<std::string> c = {"cjpeg", "-quality", "85"};
    if (sampling == "grey") c.push_back("-grayscale");
    else c.insert(c.end(), {"-sample", sampling});
    c.push_back(ppm);
    ASSERT_EQ(sh(c, d / name), 0);
    fs::remove(ppm);
}

// A PICT file of the given bands (JPEG files in d), height rows in all.
void make_pict(const folder& d, const std::string& name, int height,
               const std::vector<std::string>& bands) {
    std::vector<std::string> c = {"python3", fixture("pict.py"), "bands", d / name,
                                  std::to_string(height)};
    for (const auto& b : bands) c.push_back(d / b);
    ASSERT_EQ(sh(c), 0);
}

struct band {
    std::string jpg;   // in the folder
    int mw, mh;        // MCU size
    bool clears;       // 2x2 and 2x1 show black beyond the picture
};

// The saved picture against the screen and djpeg. total: the PICT's height (0 for a JPEG
// file); s: the mode's shift.
void expect_saved(const folder& d, const image& saved, const image& scr,
                  const std::vector<band>& bands, int total, int s, const std::string& what) {
    image ref0;
    ASSERT_TRUE(djpeg(d / bands[0].jpg, &ref0));
    int k = 1 << s;
    int w = ref0.w >> s, h = (total ? total : ref0.h) >> s;
    ASSERT_EQ(saved.w, w) << what;
    ASSERT_EQ(saved.h, h) << what;
    ASSERT_EQ(scr.w, 640);
    ASSERT_EQ(scr.h, 480);
    int ox = w < 640 ? (640 - w) / 2 : 0, oy = h < 480 ? (480 - h) / 2 : 0;
    // Where they overlap, the file holds the screen's pixels exactly.
    int differ = 0;
    for (int y = 0; y < h && oy + y < 480; ++y)
        for (int x = 0; x < w && ox + x < 640; ++x)
            differ += std::memcmp(saved.at(x, y), scr.at(ox + x, oy + y), 3) != 0;
    EXPECT_EQ(differ, 0) << what << ": pixels unlike the screen";
    // Each band lies below the one before, as tall as its strips, centred on its own width.
    int bad = 0, top = 0;
    for (const band& b : bands) {
        image ref;
        ASSERT_TRUE(djpeg(d / b.jpg, &ref));
        int rows = (ref.h + b.mh - 1) / b.mh * b.mh / k;
        int bw = ref.w >> s, x_fit = (ref.w + b.mw - 1) / b.mw * b.mw;
        int bx = (bw < 640 ? (640 - bw) / 2 : 0) - ox;   // the band's column in the file
        for (int i = 0; i < rows && top + i < h; ++i)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = saved.at(x, top + i);
                int j = x - bx;
                bool black = j < 0 || j >= x_fit >> s;   // beyond the strip, or reduced away
                if (!black && k * j < ref.w && k * i < ref.h) {
                    const uint8_t* q = ref.at(k * j, k * i);
                    // Compared in RGB565 steps, as the screen tests compare.
                    bad += std::abs((p[0] >> 3) - (q[0] >> 3)) > 1 ||
                           std::abs((p[1] >> 2) - (q[1] >> 2)) > 2 ||
                           std::abs((p[2] >> 3) - (q[2] >> 3)) > 1;
                    continue;
                }
                if (black || b.clears) bad += (p[0] | p[1] | p[2]) != 0;
            }
        top += rows;
    }
    EXPECT_EQ(bad, 0) << what << ": pixels unlike djpeg";
    // What the bands' strips do not reach is black.
    for (int y = top; y < h; ++y)
        for (int x = 0; x < w; ++x) bad += (saved.at(x, y)[0] | saved.at(x, y)[1]) != 0;
    EXPECT_EQ(bad, 0) << what << ": rows below the bands not black";
}

u_int16_t narrow(const uint8_t* p) {
    return u_int16_t((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
}

// Reads the PNG's width and height from its header.
bool png_size(const std::string& path, int* w, int* h) {
    std::string d = read_file(path);
    if (d.size() < 24 || d.compare(1, 3, "PNG") != 0) return false;
    auto be = [&](int o) {
        return int(uint8_t(d[o])) << 24 | int(uint8_t(d[o + 1])) << 16 |
               int(uint8_t(d[o + 2])) << 8 | int(uint8_t(d[o + 3]));
    };
    *w = be(16);
    *h = be(20);
    return true;
}

}  // namespace

// Pictures wider and taller than the screen, reduced, and PICT files of bands whose heights
// are not whole strips: every saved pixel is checked against the png: screen of the same
// run where both have it, and against djpeg everywhere.
TEST(Save, WholePictureMatchesScreenAndDjpeg) {
    folder d;
    for (const char* f : {"s22-700x500.jpg", "s22-100x50.jpg", "s21-100x37.jpg",
                          "s11-100x50.jpg", "s41-100x30.jpg", "grey-90x45.jpg", "opt-40x24.jpg"})
        copy_fixture(d, f);
    make_jpeg(d, "w4096-2x2.jpg", "4096x40", "2x2", 21);
    make_jpeg(d, "w4096-1x1.jpg", "4096x24", "1x1", 22);
    make_pict(d, "three.pic", 137, {"s22-100x50.jpg", "s21-100x37.jpg", "s11-100x50.jpg"});
    make_pict(d, "wide.pic", 64, {"w4096-2x2.jpg", "w4096-1x1.jpg"});
    make_pict(d, "narrow.pic", 111, {"s22-100x50.jpg", "opt-40x24.jpg", "s21-100x37.jpg"});
    make_pict(d, "wider.pic", 74, {"opt-40x24.jpg", "s22-100x50.jpg"});
    make_pict(d, "short.pic", 60, {"s41-100x30.jpg", "s41-100x30.jpg", "s41-100x30.jpg"});
    const band b700{"s22-700x500.jpg", 16, 16, true}, b22{"s22-100x50.jpg", 16, 16, true},
        b21{"s21-100x37.jpg", 16, 8, true}, b11{"s11-100x50.jpg", 8, 8, false},
        b41{"s41-100x30.jpg", 32, 8, false}, bg{"grey-90x45.jpg", 8, 8, false},
        bo{"opt-40x24.jpg", 8, 8, false}, w22{"w4096-2x2.jpg", 16, 16, true},
        w11{"w4096-1x1.jpg", 8, 8, false};
    struct row {
        std::string file, opt;
        int shift;   // of the mode the option gives
        std::vector<band> bands;
        int total;
    };
    const row rows[] = {
        {"s22-700x500.jpg", "/1", 0, {b700}, 0},          // past the right and bottom edges
        {"s22-700x500.jpg", "/2", 1, {b700}, 0},
        {"s22-100x50.jpg", "/1", 0, {b22}, 0},            // padding columns and rows black
        {"s11-100x50.jpg", "/4", 2, {b11}, 0},
        {"grey-90x45.jpg", "/5", 3, {bg}, 0},
        {"w4096-2x2.jpg", "/1", 0, {w22}, 0},             // 4096 wide, the screen sees 640
        {"w4096-2x2.jpg", "/5", 3, {w22}, 0},
        {"w4096-1x1.jpg", "/3", 3, {w11}, 0},             // automatic: an eighth
        {"three.pic", "/1", 0, {b22, b21, b11}, 137},     // bands stacked by whole strips
        {"three.pic", "/2", 1, {b22, b21, b11}, 137},
        {"wide.pic", "/1", 0, {w22, w11}, 64},            // the second band cut by the total
        {"wide.pic", "/4", 2, {w22, w11}, 64},
        {"short.pic", "/1", 0, {b41, b41, b41}, 60},      // the third band is never read
        {"narrow.pic", "/1", 0, {b22, bo, b21}, 111},     // bands of other widths, each
        {"narrow.pic", "/2", 1, {b22, bo, b21}, 111},     // centred as on the screen,
        {"wider.pic", "/1", 0, {bo, b22}, 74},            // cut to the first band's width
    };
    for (const row& r : rows) {
        std::string what = r.file + " " + r.opt;
        proc p = run_in(d.path, "save:out.png", {r.file, r.opt});
        proc q = run_in(d.path, "png:screen.png", {r.file, r.opt});
        EXPECT_EQ(p.status, 0) << what;
        EXPECT_EQ(p.out, q.out) << what;
        EXPECT_EQ(p.err, "") << what;
        image saved, scr;
        ASSERT_TRUE(read_png(d / "out.png", &saved)) << what;
        ASSERT_TRUE(read_png(d / "screen.png", &scr)) << what;
        expect_saved(d, saved, scr, r.bands, r.total, r.shift, what);
    }
}

// The three formats hold the same pixels; the raw file is little-endian RGB565 words and
// its size goes to standard error.
TEST(Save, FormatsHoldTheSamePixels) {
    folder d;
    copy_fixture(d, "two-bands.pic");
    ASSERT_EQ(run_in(d.path, "save:out.png", {"two-bands.pic", "/2"}).status, 0);
    proc ppm = run_in(d.path, "save:out.PPM", {"two-bands.pic", "/2"});
    proc raw = run_in(d.path, "save:out.rgb565", {"two-bands.pic", "/2"});
    EXPECT_EQ(ppm.err, "");
    EXPECT_EQ(raw.err, "moxi: out.rgb565: 32 x 64 RGB565\n");
    image a, b;
    ASSERT_TRUE(read_png(d / "out.png", &a));
    ASSERT_TRUE(read_pnm(d / "out.PPM", &b));
    ASSERT_EQ(a.w, 32);
    ASSERT_EQ(a.h, 64);
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.h, b.h);
    EXPECT_TRUE(a.rgb == b.rgb);
    EXPECT_EQ(read_file(d / "out.PPM").compare(0, 13, "P6\n32 64\n255\n"), 0);
    std::string w = read_file(d / "out.rgb565");
    ASSERT_EQ(w.size(), 32u * 64u * 2u);
    int differ = 0, lit = 0;
    for (int i = 0; i < 32 * 64; ++i) {
        u_int16_t v = u_int16_t(uint8_t(w[2 * i]) | uint8_t(w[2 * i + 1]) << 8);
        const uint8_t* p = &a.rgb[3 * size_t(i)];
        differ += v != narrow(p);
        // Bit replication: the low bits of each channel repeat its top bits.
        differ += (p[0] & 7) != p[0] >> 5 || (p[1] & 3) != p[1] >> 6 || (p[2] & 7) != p[2] >> 5;
        lit += v != 0;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(lit, 32 * 64 / 2);
}

// A run that fails part-way writes what was decoded, black below it, at the picture's full
// size, and says so; an existing file is replaced only by a complete picture.
TEST(Save, FailurePartWay) {
    folder d;
    for (const char* f : {"cut-half.jpg", "bands-short.pic", "s22-100x50.jpg"}) copy_fixture(d, f);
    std::string head = read_file(d / "s22-100x50.jpg").substr(0, 300);
    write_file(d / "cut-head.jpg", head);   // ends inside the tables: no strip at all

    struct row {
        std::string file;
        int w, h;   // the picture's size
    };
    for (const row& r : {row{"cut-half.jpg", 100, 50}, row{"bands-short.pic", 64, 128}}) {
        fs::remove(d / "out.png");
        proc p = run_in(d.path, "save:out.png", {r.file});
        proc q = run_in(d.path, "png:screen.png", {r.file});
        EXPECT_EQ(p.status, 1) << r.file;
        EXPECT_EQ(p.out, q.out) << r.file;
        int n = -1;
        std::sscanf(p.note.c_str(), "moxi: out.png: incomplete picture (%*d x %*d), %d", &n);
        std::string size = std::to_string(r.w) + " x " + std::to_string(r.h);
        EXPECT_EQ(p.note, "moxi: out.png: incomplete picture (" + size + "), " +
                             std::to_string(n) + " rows decoded, the rest black\n") << r.file;
        EXPECT_TRUE(n > 0 && n < r.h && n % 16 == 0) << r.file << " " << n;
        image saved, scr;
        ASSERT_TRUE(read_png(d / "out.png", &saved)) << r.file;
        ASSERT_TRUE(read_png(d / "screen.png", &scr)) << r.file;
        ASSERT_EQ(saved.w, r.w);
        ASSERT_EQ(saved.h, r.h);
        int ox = (640 - r.w) / 2, oy = (480 - r.h) / 2, bad = 0, lit = 0;
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const uint8_t* p0 = saved.at(x, y);
                if (y < n) {
                    bad += std::memcmp(p0, scr.at(ox + x, oy + y), 3) != 0;
                    lit += (p0[0] | p0[1] | p0[2]) != 0;
                } else {
                    bad += (p0[0] | p0[1] | p0[2]) != 0;
                }
            }
        EXPECT_EQ(bad, 0) << r.file;
        EXPECT_GT(lit, 0) << r.file;
        fs::remove(d / "screen.png");
    }

    // An existing file stays; the incomplete picture is kept under the name it was
    // written as, which the message gives.
    write_file(d / "out.png", "an older picture");
    proc p = run_in(d.path, "save:out.png", {"cut-half.jpg"});
    EXPECT_EQ(read_file(d / "out.png"), "an older picture");
    std::string key = "written to ", tail = ", the existing file is kept\n";
    const std::string& l = p.note;
    std::size_t at = l.find(key);
    ASSERT_NE(at, std::string::npos) << l;
    ASSERT_GE(l.size(), at + key.size() + tail.size());
    EXPECT_EQ(l.substr(l.size() - tail.size()), tail);
    std::string tmp = l.substr(at + key.size(), l.size() - tail.size() - at - key.size());
    EXPECT_EQ(tmp.find('/'), std::string::npos);   // beside the target
    image kept;
    EXPECT_TRUE(read_png(d / tmp, &kept)) << tmp;
    EXPECT_EQ(kept.w, 100);
    fs::remove(d / tmp);

    // Nothing decoded: no file, no temporary left, the existing file untouched.
    proc e = run_in(d.path, "save:out.png", {"cut-head.jpg"});
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.note, "moxi: out.png: nothing was decoded; not written\n");
    EXPECT_EQ(read_file(d / "out.png"), "an older picture");
    fs::remove(d / "out.png");
    e = run_in(d.path, "save:out.png", {"cut-head.jpg"});
    EXPECT_FALSE(fs::exists(d / "out.png"));

    // A complete picture replaces the file, and only it is left.
    write_file(d / "out.png", "an older picture");
    p = run_in(d.path, "save:out.png", {"s22-100x50.jpg"});
    EXPECT_EQ(p.err, "");
    image done;
    EXPECT_TRUE(read_png(d / "out.png", &done));
    EXPECT_EQ(d.names(), (std::vector<std::string>{"bands-short.pic", "cut-half.jpg",
                                                   "cut-head.jpg", "out.png",
                                                   "s22-100x50.jpg"}));
}

// Names the driver refuses, and a target that is a link: it is replaced, never written
// through.
TEST(Save, TargetNames) {
    folder d;
    copy_fixture(d, "s22-100x50.jpg");
    const std::string nodrv = banner + std::string(m_fname) + "s22-100x50.jpg\n" + lines({m_nogainit});
    struct row {
        std::string gainit, err;
    };
    const row rows[] = {
        {"save:out.bmp", "moxi: GAINIT=save:out.bmp: the file name must end in .png, .ppm or .rgb565\n"},
        {"save:.png", "moxi: GAINIT=save:.png: the file name must end in .png, .ppm or .rgb565\n"},
        {"save:", "moxi: GAINIT=save: needs a file name ending in .png, .ppm or .rgb565\n"},
        {"save:no/such/out.png", "moxi: cannot write no/such/out.png: No such file or directory\n"},
        {"save:out\x1b.bmp", "moxi: GAINIT=save:out?.bmp: the file name must end in .png, .ppm or .rgb565\n"},
    };
    for (const row& r : rows) {
        proc p = run_in(d.path, r.gainit, {"s22-100x50.jpg"});
        EXPECT_EQ(p.status, 254) << r.gainit;
        EXPECT_EQ(p.out, nodrv) << r.gainit;
        EXPECT_EQ(p.note, r.err) << r.gainit;
        EXPECT_EQ(p.err, p.note) << r.gainit << ": the driver's line is the one reason";
    }
    EXPECT_EQ(d.names(), std::vector<std::string>{"s22-100x50.jpg"});

    // A write that fails (the file size limit): nothing left behind, the old file kept.
    write_file(d / "out.png", "an older picture");
    copy_fixture(d, "s22-700x500.jpg");
    for (const char* name : {"out.png", "out.ppm"}) {
        proc p = run_in(d.path, std::string("save:") + name, {"s22-700x500.jpg"},
                        "trap '' XFSZ; ulimit -f 64");
        EXPECT_EQ(p.status, 1) << name;
        EXPECT_EQ(p.note, std::string("moxi: cannot write ") + name + ": File too large\n");
    }
    EXPECT_EQ(read_file(d / "out.png"), "an older picture");
    EXPECT_EQ(d.names(), (std::vector<std::string>{"out.png", "s22-100x50.jpg",
                                                   "s22-700x500.jpg"}));
    fs::remove(d / "out.png");

    write_file(d / "victim", "not to be written");
    fs::create_symlink("victim", d / "out.png");
    proc p = run_in(d.path, "save:out.png", {"s22-100x50.jpg"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(read_file(d / "victim"), "not to be written");
    EXPECT_FALSE(fs::is_symlink(d / "out.png"));
    image img;
    EXPECT_TRUE(read_png(d / "out.png", &img));
}

// The peak resident set of a 4096 x 3840 two-band PICT file, saved whole or shown, is that
// of a 640 x 480 picture: the picture is never held, one strip at a time is.
TEST(Save, MemoryDoesNotGrowWithThePicture) {
#ifdef MOXI_SANITIZED
    GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
#ifdef MOXI_EMULATOR
    GTEST_SKIP() << "the emulator's own memory (its translations grow with the code run) "
                    "hides the program's";
#endif
    folder d;
    auto gradient = [&](const std::string& name, const std::string& size, const char* g) {
        ASSERT_EQ(sh({"convert", "-size", size, std::string("gradient:") + g, "ppm:" + (d / "g.ppm")}), 0);
        ASSERT_EQ(sh({"cjpeg", "-quality", "90", "-sample", "2x2", d / "g.ppm"}, d / name), 0);
    };
    gradient("small.jpg", "640x480", "red-blue");
    gradient("top.jpg", "4096x1920", "red-blue");
    gradient("bottom.jpg", "4096x1920", "green-yellow");
    fs::remove(d / "g.ppm");
    make_pict(d, "big.pic", 3840, {"top.jpg", "bottom.jpg"});
    // On one processor: the png: snapshot is compressed by a thread for each processor the
    // process may use, and how many of their streams are alive at once depends on the
    // scheduler, not on the picture.
    const char* one_cpu = "taskset -p -c 0 $$ >/dev/null";
    for (const char* drv : {"save:out.png", "save:out.rgb565", "png:out.png"}) {
        proc small = run_in(d.path, drv, {"small.jpg"}, one_cpu);
        proc big = run_in(d.path, drv, {"big.pic"}, one_cpu);
        ASSERT_EQ(small.status, 0) << drv;
        ASSERT_EQ(big.status, 0) << drv;
        if (std::strcmp(drv, "save:out.png") == 0) {
            int w = 0, h = 0;
            ASSERT_TRUE(png_size(d / "out.png", &w, &h));
            EXPECT_EQ(w, 4096);
            EXPECT_EQ(h, 3840);
        }
        // The whole picture would take 30 MiB in RGB565; one strip and libpng's buffers
        // are well under a mebibyte.
        EXPECT_LT(big.peak_kib - small.peak_kib, 1024)
            << drv << ": " << small.peak_kib << " KiB, then " << big.peak_kib << " KiB";
    }
}

// The png: snapshot is compressed in bands of 15 rows on several threads and joined into
// one stream. Screens that the bands compress very differently, with rows that change at
// every band's edge, read back by libpng and by ImageMagick, against the same run's screen
// from the save driver's raw file, pixel for pixel; and the same file, byte for byte, from
// a run allowed one processor, which compresses every band on one thread.
TEST(PngSnapshot, EveryBandHoldsTheScreen) {
    folder d;
    // Stripes of 15 rows, as the bands: the even ones flat in a colour of their own, the odd
    // ones noise, and the first and last row of each a colour of its own as well.
    std::string ppm = "P6\n640 480\n255\n";
    u_int32_t seed = 12345;
    for (int y = 0; y < 480; ++y) {
        int k = y / 15, r = y % 15;
        for (int x = 0; x < 640; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint8_t c[3] = {uint8_t(8 * k), uint8_t(255 - 8 * k), uint8_t(4 * k + 40)};
            if (r == 0 || r == 14) c[0] = c[1] = uint8_t(r == 0 ? 250 : 5);
            else if (k % 2) c[0] = uint8_t(seed >> 24), c[1] = uint8_t(seed >> 16), c[2] = uint8_t(seed >> 8);
            ppm.append(reinterpret_cast<const char*>(c), 3);
        }
    }
    write_file(d / "stripes.ppm", ppm);
    ASSERT_EQ(sh({"convert", "-size", "640x480", "-seed", "7", "xc:gray50", "+noise", "Random",
                  "ppm:" + (d / "noise.ppm")}), 0);
    ASSERT_EQ(sh({"convert", "-size", "640x480", "xc:black", "ppm:" + (d / "black.ppm")}), 0);
    for (const char* n : {"stripes", "noise", "black"}) {
        std::string p = d / (std::string(n) + ".ppm");
        ASSERT_EQ(sh({"cjpeg", "-quality", "100", "-sample", "1x1", p}, d / (std::string(n) + ".jpg")), 0);
        fs::remove(p);
    }
    for (const char* n : {"stripes.jpg", "noise.jpg", "black.jpg"}) {
        proc q = run_in(d.path, "png:screen.png", {n});
        proc r = run_in(d.path, "save:raw.rgb565", {n});
        EXPECT_EQ(q.status, 0) << n;
        EXPECT_EQ(q.err, "") << n;
        proc one = run_in(d.path, "png:one.png", {n}, "taskset -p -c 0 $$ >/dev/null");
        EXPECT_EQ(one.err, "") << n;
        EXPECT_TRUE(read_file(d / "one.png") == read_file(d / "screen.png"))
            << n << ": one thread wrote another file";
        image scr;
        ASSERT_TRUE(read_png(d / "screen.png", &scr)) << n;
        ASSERT_EQ(scr.w, 640) << n;
        ASSERT_EQ(scr.h, 480) << n;
        ASSERT_EQ(sh({"convert", d / "screen.png", "rgb:" + (d / "screen.rgb")}), 0) << n;
        EXPECT_TRUE(read_file(d / "screen.rgb") == std::string(scr.rgb.begin(), scr.rgb.end()))
            << n << ": ImageMagick reads other pixels than libpng";
        // The picture fills the screen, so the raw file is the screen.
        std::string w = read_file(d / "raw.rgb565");
        ASSERT_EQ(w.size(), 640u * 480u * 2u) << n;
        std::vector<int> bad_rows;
        int lit = 0;
        for (int y = 0; y < 480; ++y) {
            int bad = 0;
            for (int x = 0; x < 640; ++x) {
                size_t i = size_t(y) * 640 + size_t(x);
                u_int16_t v = u_int16_t(uint8_t(w[2 * i]) | uint8_t(w[2 * i + 1]) << 8);
                const uint8_t* p = scr.at(x, y);
                bad += v != narrow(p) || (p[0] & 7) != p[0] >> 5 || (p[1] & 3) != p[1] >> 6 ||
                       (p[2] & 7) != p[2] >> 5;
                lit += v != 0;
            }
            if (bad) bad_rows.push_back(y);
        }
        EXPECT_TRUE(bad_rows.empty()) << n << ": " << bad_rows.size() << " rows unlike the screen, "
                                      << "the first " << bad_rows[0];
        if (std::strcmp(n, "black.jpg") == 0) EXPECT_EQ(lit, 0);
        else EXPECT_GT(lit, 640 * 480 / 2) << n;
        fs::remove(d / "screen.png");
    }
}

// The snapshot's file: it replaces an existing file, longer or shorter, and a link, whose
// target stays as it was; a device, named or behind a link, is written and left as it is;
// a file that cannot be written, or only in part (the file size limit), is reported with
// the system's reason and leaves the older file whole.
TEST(PngSnapshot, TargetFile) {
    folder d;
    copy_fixture(d, "s22-700x500.jpg");
    ASSERT_EQ(run_in(d.path, "png:fresh.png", {"s22-700x500.jpg"}).err, "");
    std::string fresh = read_file(d / "fresh.png");
    ASSERT_GT(fresh.size(), 1000u);
    for (size_t old : {fresh.size() * 3, fresh.size() / 3}) {
        write_file(d / "out.png", std::string(old, 'x'));
        proc p = run_in(d.path, "png:out.png", {"s22-700x500.jpg"});
        EXPECT_EQ(p.err, "") << old;
        EXPECT_TRUE(read_file(d / "out.png") == fresh) << "over a file of " << old << " bytes";
    }
    proc n = run_in(d.path, "png:/dev/null", {"s22-700x500.jpg"});
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(n.err, "");
    fs::create_symlink("/dev/null", d / "null.png");
    n = run_in(d.path, "png:null.png", {"s22-700x500.jpg"});
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(n.err, "");
    EXPECT_TRUE(fs::is_symlink(d / "null.png"));
    fs::remove(d / "null.png");
    write_file(d / "victim", "not to be written");
    fs::create_symlink("victim", d / "link.png");
    n = run_in(d.path, "png:link.png", {"s22-700x500.jpg"});
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(read_file(d / "victim"), "not to be written");
    EXPECT_FALSE(fs::is_symlink(d / "link.png"));
    EXPECT_TRUE(read_file(d / "link.png") == fresh);
    fs::remove(d / "link.png");
    fs::remove(d / "victim");

    proc m = run_in(d.path, "png:no/such/out.png", {"s22-700x500.jpg"});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, "moxi: cannot write no/such/out.png: No such file or directory\n");
    // A limit of 64 blocks (of 512 or 1024 bytes, as the shell counts); the snapshot of this
    // picture is bigger. The older file stays as it was, and no temporary is left.
    ASSERT_GT(fresh.size(), 64u * 1024u);
    std::string older(fresh.size() * 2, 'x');
    write_file(d / "out.png", older);
    proc f = run_in(d.path, "png:out.png", {"s22-700x500.jpg"}, "trap '' XFSZ; ulimit -f 64");
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "moxi: cannot write out.png: File too large\n");
    EXPECT_TRUE(read_file(d / "out.png") == older);
    EXPECT_EQ(d.names(), (std::vector<std::string>{"fresh.png", "out.png", "s22-700x500.jpg"}));
}

namespace {
// A small tmpfs mounted on a folder for as long as it lives, where the system lets the
// test mount one (as root); ok tells.
struct small_fs {
    std::string dir;
    bool ok = false;
    explicit small_fs(const std::string& d) : dir(d) {
        fs::create_directory(dir);
        ok = sh({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir}, "/dev/null") == 0;
    }
    ~small_fs() {
        if (ok) sh({"umount", dir});
    }
};
}  // namespace

// Faults of the system while the file is written, for both drivers that write one: each
// ends with status 1 and one line with the system's reason, the older file whole under its
// name and no temporary beside it. A full file system is a 64 KiB tmpfs where the test may
// mount one, else the file size limit once more. (Address-space limits: the next test.)
TEST(PngSnapshot, FaultsKeepTheOlderFile) {
    folder d;
    copy_fixture(d, "s22-700x500.jpg");
    small_fs full(d / "full");
    if (!full.ok)
        std::printf("no tmpfs can be mounted here: the full file system is a file size limit\n");
    struct row {
        const char* fault;
        std::string dir, wrap, reason;
    };
    const row rows[] = {
        {"file size limit", d.path, "trap '' XFSZ; ulimit -f 64", "File too large"},
        full.ok ? row{"full file system", full.dir, "", "No space left on device"}
                : row{"full file system", d.path, "trap '' XFSZ; ulimit -f 32", "File too large"},
    };
    const std::string older = "an older picture";
    for (const row& r : rows)
        for (const char* drv : {"png", "save"}) {
            std::string what = std::string(drv) + " under a " + r.fault;
            write_file(r.dir + "/out.png", older);
            std::vector<std::string> before = names_in(r.dir);
            proc p = run_in(r.dir, std::string(drv) + ":out.png", {d / "s22-700x500.jpg"}, r.wrap);
            EXPECT_EQ(p.status, 1) << what;
            EXPECT_EQ(p.err, "moxi: cannot write out.png: " + r.reason + "\n") << what;
            EXPECT_TRUE(read_file(r.dir + "/out.png") == older) << what;
            EXPECT_EQ(names_in(r.dir), before) << what << ": a temporary was left";
        }
}

// Under an address-space limit the snapshot is written on several processors wherever it
// is written on one: a thread that finds no room leaves its bands to the calling thread.
// At every limit the run either writes the whole file or keeps the older one, with one
// line.
TEST(PngSnapshot, MemoryLimitsOnEveryProcessor) {
#ifdef MOXI_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
#endif
#ifdef MOXI_EMULATOR
    GTEST_SKIP() << "the emulator that runs the viewer needs more address space itself";
#endif
    folder d;
    copy_fixture(d, "s22-700x500.jpg");
    ASSERT_EQ(run_in(d.path, "png:fresh.png", {"s22-700x500.jpg"}).status, 0);
    const std::string fresh = read_file(d / "fresh.png"), older = "an older picture";
    int written = 0;
    for (int mib = 8; mib <= 32; mib += 2) {
        std::string limit = "ulimit -v " + std::to_string(mib * 1024);
        bool one_wrote = false;
        for (const char* cpus : {"one processor", "every processor"}) {
            bool one = cpus[0] == 'o';
            std::string what = std::to_string(mib) + " MiB on " + cpus;
            write_file(d / "out.png", older);
            proc p = run_in(d.path, "png:out.png", {"s22-700x500.jpg"},
                            one ? "taskset -p -c 0 $$ >/dev/null; " + limit : limit);
            std::string now = read_file(d / "out.png");
            if (p.status == 0) {
                EXPECT_TRUE(now == fresh) << what;
                EXPECT_EQ(p.err, "") << what;
                written += !one;
            } else {
                EXPECT_TRUE(now == older) << what;
                EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1)
                    << what << ": " << p.err;
                EXPECT_FALSE(one_wrote) << what << ": one processor wrote the file";
            }
            if (one) one_wrote = p.status == 0;
            EXPECT_EQ(d.names(),
                      (std::vector<std::string>{"fresh.png", "out.png", "s22-700x500.jpg"}))
                << what;
        }
    }
    EXPECT_GT(written, 0);
}

// A PICT file whose frame gives no rows shows its first band alone: save: keeps that band
// at its own size, as the screen shows it.
TEST(Save, PictFrameOfNoRows) {
    folder d;
    copy_fixture(d, "s22-100x50.jpg");
    make_pict(d, "zero.pic", 0, {"s22-100x50.jpg"});
    proc p = run_in(d.path, "save:out.png", {"zero.pic"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "");
    image saved;
    ASSERT_TRUE(read_png(d / "out.png", &saved));
    EXPECT_EQ(saved.w, 100);
    EXPECT_EQ(saved.h, 50);
    proc q = run_in(d.path, "png:screen.png", {"zero.pic"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(p.out, q.out);
    image scr;
    ASSERT_TRUE(read_png(d / "screen.png", &scr));
    int lit = 0;
    for (int y = 240; y < 290; ++y)
        for (int x = 270; x < 370; ++x) {
            const uint8_t* px = scr.at(x, y);
            lit += (px[0] | px[1] | px[2]) != 0;
        }
    EXPECT_GT(lit, 100 * 50 / 2);
    EXPECT_EQ(d.names(), (std::vector<std::string>{"out.png", "s22-100x50.jpg", "screen.png", "zero.pic"}));
}
