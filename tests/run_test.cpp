// run_test.cpp - the program end to end: command line, messages and exit statuses, and
// whole pictures on the screen checked against djpeg as an independent decoder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "inproc.hpp"
#include "msg.hpp"
#include "pty.hpp"
#include "state.hpp"
#include "support.hpp"

using namespace t;

namespace {

const std::string usage_text =
    std::string(m_usage_head) +
    lines({m_usage1, m_usage2, m_usage3, m_usage4, m_usage5, m_usagem});

std::string read_n(int n) { return std::string(m_read) + std::to_string(n) + "\n"; }
std::string name_line(const std::string& f) { return std::string(m_fname) + f + "\n"; }
std::string size_line(int w, int h) {
    return std::string(m_imgsize) + std::to_string(w) + m_times + std::to_string(h) + "\n";
}

// Runs the program on a fixture with the PNG driver; returns the run and the screen.
struct shown {
    run_result r;
    image screen;
};
shown show(const std::vector<std::string>& args, const std::string& cwd = MOXI_FIXTURES) {
    std::string png = temp_dir() + "/screen.png";
    shown s;
    s.r = run(args, {"GAINIT=png:" + png}, nullptr, cwd);
    read_png(png, &s.screen);
    return s;
}

struct layout {
    int mw, mh;     // MCU size
    bool clears;    // 2x2 and 2x1 black out what lies beyond the picture
};

// Checks the screen against djpeg's decoding of the file, placed as the viewer places it:
// centred, reduced by 2^s keeping the top-left pixel of each square, whole strips of whole
// MCUs, black where the viewer blacks out, and black everywhere else.
void expect_screen(const image& scr, const std::string& file, layout l, int s, int disp_h = 0) {
    image ref;
    ASSERT_TRUE(djpeg(file, &ref)) << file;
    ASSERT_EQ(scr.w, 640);
    ASSERT_EQ(scr.h, 480);
    int k = 1 << s;
    int x_fit = (ref.w + l.mw - 1) / l.mw * l.mw, y_fit = (ref.h + l.mh - 1) / l.mh * l.mh;
    int xd = ref.w >> s, yd = (disp_h ? disp_h : ref.h) >> s;
    int x_ofs = xd < 640 ? (640 - xd) / 2 : 0, y_ofs = yd < 480 ? (480 - yd) / 2 : 0;
    int rows = y_fit / k, w = x_fit / k;
    int worst = 0, bad = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* p = scr.at(x, y);
            int i = y - y_ofs, j = x - x_ofs;
            bool inside = i >= 0 && i < rows && j >= 0 && j < x_fit;
            bool picture = inside && j < w && k * j < ref.w && k * i < ref.h;
            bool black = !inside || j >= w || (l.clears && !picture);
            if (picture) {
                const uint8_t* q = ref.at(k * j, k * i);
                // The screen holds RGB565 widened by bit replication: compare in 565 steps.
                int dr = std::abs((p[0] >> 3) - (q[0] >> 3));
                int dg = std::abs((p[1] >> 2) - (q[1] >> 2));
                int db = std::abs((p[2] >> 3) - (q[2] >> 3));
                worst = std::max({worst, dr, dg / 2, db});
                if (dr > 1 || dg > 2 || db > 1) ++bad;
            } else if (black) {
                if (p[0] | p[1] | p[2]) ++bad;
            }
        }
    EXPECT_EQ(bad, 0) << file << " mode shift " << s << " (worst step " << worst << ")";
}

}  // namespace

TEST(CommandLine, UsageAndParameters) {
    struct row {
        std::vector<std::string> args;
        std::string out;   // after the banner
        int status;
    };
    const std::string param = lines({m_param}), open1 = lines({m_open1});
    const row rows[] = {
        {{}, usage_text, 254},
        {{"/?"}, usage_text, 254},
        {{"/?whatever"}, usage_text, 254},
        {{"-?"}, open1, 254},                      // a name, not an option
        {{"/2"}, open1, 254},                      // a lone option is a name
        {{"x.jpg", "/?"}, param, 254},
        {{"x.jpg", "/x"}, param, 254},
        {{"x.jpg", "/"}, param, 254},
        {{"a", "/1", "/2", "/3"}, param, 254},     // more than three arguments
        {{"/2", "/m"}, open1, 254},                // no name at all
        {{std::string(124, 'a')}, open1, 254},     // longer than a name can be
        {{"."}, open1, 254},                       // a directory
    };
    for (const row& r : rows) {
        run_result got = run(r.args, {"GAINIT=null"});
        EXPECT_EQ(got.out, banner + r.out) << (r.args.empty() ? "" : r.args[0]);
        EXPECT_EQ(got.status, r.status) << (r.args.empty() ? "" : r.args[0]);
    }
}

TEST(CommandLine, OptionsChooseModeAndMemory) {
    // 700 wide: mode 3 halves it; /2x acts as /2; a later mode overrides; -m is /M.
    const std::string f = "s22-700x500.jpg";
    struct row { std::vector<std::string> args; int s; };
    const row rows[] = {{{f}, 0}, {{f, "/3"}, 1}, {{"/2x", f}, 1}, {{"/2", f, "/4"}, 2},
                        {{f, "-5"}, 3}, {{"-M", f, "/4"}, 2}};
    for (const row& r : rows) {
        shown s = show(r.args);
        EXPECT_EQ(s.r.status, 0);
        expect_screen(s.screen, fixture(f), {16, 16, true}, r.s);
    }
    // In memory-saving mode the widest picture is 1280.
    std::string d = temp_dir();
    ASSERT_EQ(sh({"/usr/bin/convert", "-size", "1288x16", "xc:gray", d + "/w.ppm"}), 0);
    ASSERT_EQ(sh({"cjpeg", d + "/w.ppm"}, d + "/w.jpg"), 0);
    // (Relative names: an absolute one beside an option is tested in cli_test.cpp.)
    run_result r = run({"w.jpg", "/m"}, {"GAINIT=null"}, nullptr, d);
    EXPECT_EQ(r.out, banner + name_line("w.jpg") + lines({m_size}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run({"w.jpg"}, {"GAINIT=null"}, nullptr, d).out,
              banner + name_line("w.jpg") + size_line(1288, 16));
    // Exactly 1280 wide with 2x2 sampling: a strip of 16 rows fills the smaller work buffer
    // to its last pixel, and the screen is the one of the normal memory mode.
    ASSERT_EQ(sh({"/usr/bin/convert", "-size", "1280x40", "-seed", "5", "plasma:fractal",
                  d + "/e.ppm"}), 0);
    ASSERT_EQ(sh({"cjpeg", "-sample", "2x2", d + "/e.ppm"}, d + "/e.jpg"), 0);
    for (const char* m : {"/1", "/2", "/3"}) {
        shown small = show({"e.jpg", m, "/m"}, d), normal = show({"e.jpg", m}, d);
        EXPECT_EQ(small.r.out, banner + name_line("e.jpg") + size_line(1280, 40)) << m;
        EXPECT_EQ(small.r.status, 0) << m;
        EXPECT_TRUE(small.screen.rgb == normal.screen.rgb) << m;
        expect_screen(small.screen, d + "/e.jpg", {16, 16, true}, m[1] == '1' ? 0 : 1);
    }
}

TEST(CommandLine, NameFallback) {
    std::string d = temp_dir();
    std::string pic = read_file(fixture("s11-100x50.jpg"));
    write_file(d + "/photo.jpg", pic);
    write_file(d + "/Photo.PIC", pic);
    write_file(d + "/a.jpg.pic", pic);
    struct row { std::string typed, opened; };
    const row rows[] = {{"photo", "photo.jpg"}, {"Photo", "Photo.PIC"}, {"a.jpg", "a.jpg.pic"},
                        {"photo.jpg", "photo.jpg"}};
    for (const row& r : rows) {
        run_result got = run({r.typed}, {"GAINIT=null"}, nullptr, d);
        EXPECT_EQ(got.out, banner + name_line(r.opened) + size_line(100, 50)) << r.typed;
        EXPECT_EQ(got.status, 0);
    }
}

TEST(Pictures, EverySamplingAndMode) {
    struct row { const char* file; layout l; };
    const row rows[] = {
        {"s22-100x50.jpg", {16, 16, true}},  {"s21-100x37.jpg", {16, 8, true}},
        {"s11-100x50.jpg", {8, 8, false}},   {"s41-100x30.jpg", {32, 8, false}},
        {"grey-90x45.jpg", {8, 8, false}},   {"rst1-100x50.jpg", {16, 16, true}},
        {"rst3-100x37.jpg", {16, 8, true}},  {"opt-40x24.jpg", {8, 8, false}},
        {"no-eoi.jpg", {16, 16, true}},      {"tiny-16x8.jpg", {8, 8, false}},
    };
    const char* modes[] = {"/1", "/2", "/4", "/5"};
    for (const row& r : rows)
        for (int s = 0; s < 4; ++s) {
            shown got = show({r.file, modes[s]});
            EXPECT_EQ(got.r.status, 0) << r.file;
            expect_screen(got.screen, fixture(r.file), r.l, s);
        }
}

TEST(Pictures, EdgesBeyondThePicture) {
    // 2x2, 100 x 50: x_fit 112, strips at rows 215, 231, 247, 263 from column 270; columns
    // 100 to 111 and rows 2 to 15 of the last strip black.
    shown a = show({"s22-100x50.jpg"});
    auto px = [](const image& im, int x, int y) {
        const uint8_t* p = im.at(x, y);
        return p[0] << 16 | p[1] << 8 | p[2];
    };
    EXPECT_NE(px(a.screen, 270, 215), 0);
    EXPECT_NE(px(a.screen, 369, 264), 0);
    EXPECT_EQ(px(a.screen, 370, 215), 0);
    EXPECT_EQ(px(a.screen, 381, 220), 0);
    EXPECT_EQ(px(a.screen, 300, 265), 0);
    // 1x1 sampling is not blacked out: a 100 x 50 picture fills whole 8 x 8 MCUs, 104 x 56,
    // and the four columns and six rows its MCUs hold past its edges reach the screen as
    // decoded (the plasma has no black pixel), up to the MCUs' edge and no further.
    shown b = show({"s11-100x50.jpg"});
    for (int x = 370; x < 374; ++x) EXPECT_NE(px(b.screen, x, 216), 0) << x;
    for (int y = 265; y < 271; ++y) EXPECT_NE(px(b.screen, 300, y), 0) << y;
    EXPECT_EQ(px(b.screen, 374, 216), 0);
    EXPECT_EQ(px(b.screen, 300, 271), 0);
}

TEST(Pictures, PictBands) {
    // Two bands of 64 rows stacked: the same screen as the whole picture in one stream,
    // up to the band boundary where each band was encoded on its own.
    struct row { const char* file; };
    const row rows[] = {{"two-bands.pic"}, {"two-bands-hdr.pic"}, {"mixed-case.PIC"}};
    for (const row& r : rows)
        for (int s : {0, 1}) {
            shown got = show({r.file, s ? "/2" : "/1"});
            EXPECT_EQ(got.r.out, banner + name_line(r.file) + std::string(m_total) + "128 \n" +
                                     size_line(64, 64) + size_line(64, 64))
                << r.file;
            EXPECT_EQ(got.r.status, 0);
            expect_screen(got.screen, fixture("whole-64x128.jpg"), {16, 16, true}, s);
        }
    // A band that ends on a fill boundary with nothing of the new fill consumed (a band of
    // width 0 has no data to read): the next band is found from the buffer's first byte.
    {
        std::string d = temp_dir();
        std::string pic = read_file(fixture("one-band.pic"));
        std::string band1 = pic.substr(720);
        std::string head = pic.substr(0, 720);
        head[518] = 0;
        head[519] = 72;   // 8 + 64 rows
        std::string empty_band = str(cat({soi(), app0_jfif(), dqt(0, 1), dht_builtin(),
                                          sof0(0, 8, 1, 0x11), sos(1)}));
        head += std::string(cbuf_size - head.size() - empty_band.size(), '\0');
        std::string file = head + empty_band + std::string(1, '\0') + band1;
        write_file(d + "/edge.pic", file);
        run_result r = run({"edge.pic"}, {"GAINIT=null"}, nullptr, d);
        EXPECT_EQ(r.out, banner + name_line("edge.pic") + std::string(m_total) + "72 \n" +
                             size_line(0, 8) + size_line(64, 64));
        EXPECT_EQ(r.status, 0);
    }
    // The total equals the first band: one band only is decoded.
    shown one = show({"one-band.pic"});
    EXPECT_EQ(one.r.out, banner + name_line("one-band.pic") + std::string(m_total) + "64 \n" +
                             size_line(64, 64));
    EXPECT_EQ(one.r.status, 0);
}

TEST(Pictures, FillBytesBeforeMarkers) {
    // Fill bytes 0xFF may stand before any marker: each file shows what the file it was made
    // from shows (fill.py), the same lines, status and screen. Both run under one name.
    struct row { const char* file; const char* clean; const char* what; };
    const row rows[] = {
        {"fill-eoi1.jpg", "s22-100x50.jpg", "one before EOI"},
        {"fill-eoi5.jpg", "s22-100x50.jpg", "five before EOI"},
        {"fill-sos.jpg", "s22-100x50.jpg", "one before SOS"},
        {"fill-segs.jpg", "s22-100x50.jpg", "before every header segment"},
        {"fill-rst.jpg", "rst1-100x50.jpg", "before every restart marker and EOI"},
        {"fill-eof.jpg", "no-eoi.jpg", "the file ends among fill bytes"},
        {"fill-bands.pic", "two-bands.pic", "before every marker of two PICT bands"},
    };
    for (const row& r : rows) {
        std::string name = std::strstr(r.file, ".pic") ? "p.pic" : "p.jpg";
        shown got[2];
        for (int k = 0; k < 2; ++k) {
            std::string d = temp_dir();
            write_file(d + "/" + name, read_file(fixture(k ? r.clean : r.file)));
            got[k] = show({name}, d);
        }
        EXPECT_EQ(got[0].r.status, 0) << r.what;
        EXPECT_EQ(got[0].r.out, got[1].r.out) << r.what;
        EXPECT_EQ(got[0].r.status, got[1].r.status) << r.what;
        ASSERT_EQ(got[0].screen.rgb.size(), size_t(640 * 480 * 3)) << r.what;
        EXPECT_TRUE(got[0].screen.rgb == got[1].screen.rgb) << r.what;
    }
}

// The screens of the fixtures in every mode, as FNV-1a hashes of the PNG's pixels. The
// pictures were checked against djpeg and the stages against their exact values above;
// these catch any later change of a single bit in what is shown.
TEST(Pictures, ScreensStayBitExact) {
    struct row { const char* file; const char* mode; uint64_t hash; };
    const row rows[] = {
#include "screen_hashes.inc"
    };
    bool print = std::getenv("MOXI_PRINT_HASHES") != nullptr;
    for (const row& r : rows) {
        shown got = show({r.file, r.mode});
        uint64_t h = 1469598103934665603ull;
        for (uint8_t c : got.screen.rgb) h = (h ^ c) * 1099511628211ull;
        if (print) std::printf("        {\"%s\", \"%s\", 0x%016llxull},\n", r.file, r.mode, (unsigned long long)h);
        else EXPECT_EQ(h, r.hash) << r.file << " " << r.mode;
    }
    // Printing the hashes is for remaking the table; such a run has compared nothing and
    // must not pass for a check.
    if (print) FAIL() << "MOXI_PRINT_HASHES is set: the hashes were printed, not compared";
}

TEST(Failures, MessagesAndStatuses) {
    std::string d = temp_dir();
    std::string base = read_file(fixture("s22-100x50.jpg"));
    // No DHT and no DQT: only the DHT message is printed.
    std::string no_tables;
    {
        bytes b = cat({soi(), app0_jfif(), sof0(16, 16), sos(), {0x00}, eoi()});
        no_tables = str(b);
    }
    write_file(d + "/no-tables.jpg", no_tables);
    write_file(d + "/no-dqt.jpg", str(cat({soi(), app0_jfif(), dht_builtin(), sof0(16, 16), sos(), {0x00}})));
    // Without a frame header the scan header names components the frame never had.
    write_file(d + "/no-sof.jpg", str(cat({soi(), app0_jfif(), dht_builtin(), dqt(0, 1), sos(), {0x00}})));
    // A later band without its frame header: the components carry over from the first.
    std::string two = read_file(fixture("one-band.pic"));
    two[518] = 0;
    two[519] = char(128);
    write_file(d + "/later-no-sof.pic", two + str(cat({soi(), app0_jfif(), dht_builtin(), dqt(0, 1), sos(), {0x00}})));
    write_file(d + "/bad-data.jpg", base.substr(0, base.size() - 200) + "\xff\xc4" + std::string(198, '\0'));
    write_file(d + "/ab.pic", base.substr(0, base.size() / 2));
    write_file(d + "/x.pic", base.substr(0, base.size() / 2));
    write_file(d + "/empty.pic", "");
    struct row { std::string file; std::string out; int status; };
    const std::string nojfif = lines({m_nojfif});
    const row rows[] = {
        {d + "/no-tables.jpg", lines({m_nodht, m_param_img}), 1},
        {d + "/no-dqt.jpg", lines({m_nodqt, m_param_img}), 1},
        {d + "/no-sof.jpg", lines({m_param_img}), 1},
        {d + "/later-no-sof.pic", std::string(m_total) + "128 \n" + size_line(64, 64) + lines({m_nosof0, m_param_img}), 1},
        {fixture("no-jfif.jpg"), nojfif + size_line(100, 50), 0},
        {fixture("cut-half.jpg"), size_line(100, 50) + read_n(2), 1},
        {d + "/bad-data.jpg", size_line(100, 50) + lines({m_expand}), 1},
        {d + "/ab.pic", size_line(100, 50) + lines({m_notjpeg}), 1},    // .pic selects
        {"x.pic", size_line(100, 50) + read_n(2), 1},                   // too short a name
        {fixture("empty.jpg"), read_n(2), 1},
        {d + "/empty.pic", lines({m_notjpeg}), 1},
        {fixture("no-vjpeg.pic"), lines({m_notjpeg}), 1},
        {fixture("bands-short.pic"), std::string(m_total) + "128 \n" + size_line(64, 64) + read_n(4), 1},
    };
    for (const row& r : rows) {
        run_result got = run({r.file}, {"GAINIT=null"}, nullptr, d);
        EXPECT_EQ(got.out, banner + name_line(r.file) + r.out) << r.file;
        EXPECT_EQ(got.status, r.status) << r.file;
    }
    // No resident driver: the message and -2, whatever GAINIT says that names none.
    for (std::string g : {"GAINIT=", "GAINIT=none", "GAINIT=bogus", "GAINIT=png:"}) {
        run_result got = run({fixture("s11-100x50.jpg")}, {g});
        EXPECT_EQ(got.out, banner + name_line(fixture("s11-100x50.jpg")) + lines({m_nogainit})) << g;
        EXPECT_EQ(got.status, 254) << g;
    }
}

TEST(Failures, ReadErrors) {
    // In-process, with reads of the file made to fail after k of them: the PICT scan's
    // reads (two for a plain JPEG file), then the first fill, then a refill.
    std::string big = fixture("s22-700x500.jpg"), small = fixture("s11-100x50.jpg");
    // Two bands with the second beyond the first fill: the PICT scan reads three fields,
    // the first fill holds band one, and the refill for band two fails.
    std::string far = temp_dir() + "/far.pic";
    {
        std::string pic = read_file(fixture("two-bands.pic"));
        std::string band0 = read_file(fixture("one-band.pic")).substr(720);
        write_file(far, pic.substr(0, 720 + band0.size()) + std::string(40000, '\0') +
                            pic.substr(720 + band0.size()));
    }
    struct row { std::string file; int after; std::string out; int status; };
    const row rows[] = {
        {small, 0, read_n(8), 1},
        {small, 1, read_n(10), 1},
        {small, 2, "", 255},                           // the first fill: nothing printed
        {big, 3, size_line(700, 500) + read_n(3), 1},  // a refill inside the picture
        {far, 4, std::string(m_total) + "128 \n" + size_line(64, 64) + read_n(5), 1},
    };
    for (const row& r : rows) {
        inproc_run run;
        run.args = {r.file};
        run.fail_name = r.file;
        run.fail_after = r.after;
        inproc_result got = run_inproc(run);
        EXPECT_EQ(got.status & 0xff, r.status) << r.after;
        EXPECT_EQ(got.out, banner + name_line(r.file) + r.out) << r.after;
        EXPECT_EQ(got.leaks, "") << r.after;
    }
}

TEST(Failures, FailedStripsStayOnTheScreen) {
    // The first half of a 700 x 500 picture is shown before the data runs out.
    std::string d = temp_dir();
    std::string whole = read_file(fixture("s22-700x500.jpg"));
    write_file(d + "/half.jpg", whole.substr(0, whole.size() / 2));
    std::string png = d + "/s.png";
    run_result r = run({"half.jpg", "/1"}, {"GAINIT=png:" + png}, nullptr, d);
    EXPECT_EQ(r.out, banner + name_line("half.jpg") + size_line(700, 500) + read_n(2));
    image scr;
    ASSERT_TRUE(read_png(png, &scr));
    EXPECT_NE(scr.at(10, 10)[0] | scr.at(10, 10)[1] | scr.at(10, 10)[2], 0);
    EXPECT_EQ(scr.at(10, 470)[0] | scr.at(10, 470)[1] | scr.at(10, 470)[2], 0);
}

TEST(Failures, MemoryShortage) {
    for (int k = 0; k < 3; ++k) {
        inproc_run run;
        run.args = {fixture("s11-100x50.jpg")};
        run.fail_alloc = k;
        inproc_result got = run_inproc(run);
        EXPECT_EQ(got.status, 1) << "request " << k;
        EXPECT_EQ(got.out, banner + m_nomem) << "request " << k;
        const char* asked[3] = {"196608", "32766", "131072"};   // vbuf, cbuf, wbuf
        EXPECT_EQ(got.err, "moxi: " + run.args[0] + ": not enough memory (" + asked[k] +
                               " bytes asked for)\n") << "request " << k;
        EXPECT_EQ(got.leaks, "") << "request " << k;
    }
}

// Standard input is held in memory through the same requests: the one that fails ends the
// run as a shortage of memory, with what was asked for.
TEST(Failures, MemoryShortageHoldingStandardInput) {
    inproc_run run;
    run.args = {"-"};
    run.fail_alloc = 3;   // after vbuf, cbuf and wbuf
    inproc_result got = run_inproc(run);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, banner + m_nomem);
    EXPECT_EQ(got.err, "moxi: -: not enough memory to hold standard input (65536 bytes asked "
                       "for)\n");
    EXPECT_EQ(got.leaks, "");
}

// Every allocation of the C++ runtime can be made to throw once, at the k-th request after
// it is armed: the in-process runs below arm it to see each way out of a thrown
// std::bad_alloc.
namespace {
std::atomic<long> new_countdown{-1};
}  // namespace

// (The replacement pairs malloc with free; GCC, which sees every new and delete inlined,
// cannot tell that they are this pair.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    if (new_countdown.load() >= 0 && new_countdown.fetch_sub(1) == 0) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

bool new_fired = false;   // the armed countdown reached its request in the last run
void arm_new(long k) {
    if (k < 0) new_fired = new_countdown.load() < 0;
    new_countdown.store(k);
}

// An allocation that fails anywhere in a run, for a PICT file of two bands and for a
// picture with an option, ends the run as the memory message with its reason and gives
// back everything; once k passes the run's last allocation the picture is shown.
TEST(Failures, EveryThrownAllocationEndsAsAShortage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{fixture("two-bands.pic")}, {fixture("s22-100x50.jpg"), "/2"}}) {
        static long k;
        int thrown = 0;
        for (k = 0; k < 100000; ++k) {
            inproc_run run;
            run.args = args;
            run.watch = [](bool on) { arm_new(on ? k : -1); };
            inproc_result got = run_inproc(run);
            EXPECT_EQ(got.leaks, "") << k;
            if (!new_fired) {   // the run made fewer than k + 1 requests: it is shown
                EXPECT_EQ(got.status, 0) << k;
                break;
            }
            ++thrown;
            EXPECT_EQ(got.status, 1) << k;
            ASSERT_GE(got.out.size(), std::strlen(m_nomem)) << k;
            EXPECT_EQ(got.out.substr(got.out.size() - std::strlen(m_nomem)), m_nomem) << k;
            // The name, once the command line was read (the banner comes first).
            const std::string why = "not enough memory (an allocation failed)\n";
            bool named = got.out.find(m_fname) != std::string::npos;
            if (named) EXPECT_EQ(got.err, "moxi: " + args[0] + ": " + why) << k;
            else EXPECT_TRUE(got.err == "moxi: " + why || got.err == "moxi: " + args[0] + ": " + why)
                << k << ": " << got.err;
        }
        EXPECT_GT(thrown, 0) << args[0];
        EXPECT_LT(k, 100000) << args[0];
    }
}

}  // namespace

TEST(Console, Utf8OnATerminal) {
    // On a terminal whose locale is UTF-8 the Shift-JIS texts arrive as UTF-8.
    std::vector<std::string> cmd = t::program();
    cmd.push_back("/nonexistent");
    t::pty::options o;
    o.env = {"LC_ALL=C.UTF-8", "GAINIT=null"};
    t::pty::child c;
    ASSERT_TRUE(c.start(cmd, o));
    std::string out;
    ASSERT_TRUE(c.wait_end(out, 20)) << out;
    int st = c.status;
    EXPECT_NE(out.find("\xef\xbe\x8c\xef\xbd\xa7\xef\xbd\xb2\xef\xbe\x99\xe3\x82\x92"), std::string::npos)
        << "ﾌｧｲﾙを in UTF-8: " << out;
    EXPECT_EQ(WEXITSTATUS(st), 254);
}
