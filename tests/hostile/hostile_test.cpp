// hostile_test.cpp - damaged and crafted files, one row per kind of failure: each run must
// end with its one defined message (the exact bytes on standard output) and its status,
// with the board, the file handles and the memory blocks released. The runs are made in
// this process, over the fixture bytes served from memory under the row's file name.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>

#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "inproc.hpp"

namespace {

const std::string fixtures = MOXI_HOSTILE_FIXTURES;

// The expected texts are written here in UTF-8 and turned into the Shift-JIS bytes the
// program must print, independently of the program's own message table.
std::string sjis(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == iconv_t(-1)) return "(no CP932 converter)";
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inleft = utf8.size(), outleft = out.size();
    char* o = out.data();
    std::size_t r = iconv(cd, &in, &inleft, &o, &outleft);
    iconv_close(cd);
    if (r == std::size_t(-1)) return "(text does not convert)";
    out.resize(out.size() - outleft);
    return out;
}

std::vector<u8> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct outcome {
    std::string out;
    int status;
    std::string err;
};

// One whole run of the program over args; each name of files opens as the bytes given,
// and with fail_after >= 0 the reads of the first of them fail after that many. Checks
// that every way out released what the run took.
outcome run(const std::vector<std::string>& args, const std::vector<std::pair<std::string,
            const std::vector<u8>*>>& files, int fail_after = -1) {
    inproc_run r;
    r.args = args;
    for (const auto& [name, data] : files) r.files.push_back({name, data->data(), data->size()});
    if (fail_after >= 0 && !files.empty()) {
        r.fail_name = files[0].first;
        r.fail_after = fail_after;
    }
    inproc_result res = run_inproc(r);
    EXPECT_EQ(res.leaks, "");
    return {res.out, res.status, res.err};
}

std::string head(const std::string& fname) {
    return "GA-1024/1280 JPEG Loader 'MOXI' Ver1.21 for 80386\n"
           "Linux port by the MOXI developers\n"
           "ﾌｧｲﾙ名  = " + fname + "\n";
}

struct row {
    const char* file;     // under the fixtures directory
    const char* name;     // name it is opened under; null: file
    const char* opt;      // an option, or null
    int fail_after;       // reads that succeed before every further read fails; -1: none
    const char* tail;     // what follows the file-name line, UTF-8
    int status;
    const char* why;      // the reason on standard error after "moxi: NAME: "; "": none
};

const char* const read2 = "ﾌｧｲﾙを読み込めません。2\n";
const char* const param = "画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n";

const row rows[] = {
    // Truncation inside every kind of segment and inside the entropy-coded data: the end
    // of the file where more was needed.
    {"bad/empty.jpg", nullptr, nullptr, -1, read2, 1,
     "the file is empty"},
    {"bad/trunc-soi.jpg", nullptr, nullptr, -1, read2, 1,
     "the file ends right after the start-of-image marker"},
    {"bad/trunc-app0.jpg", nullptr, nullptr, -1, read2, 1,
     "the APP0 segment at byte 2 runs past the end of the file (7 bytes)"},
    {"bad/trunc-com.jpg", nullptr, nullptr, -1, read2, 1,
     "the COM (comment) segment at byte 175 runs past the end of the file (180 bytes)"},
    {"bad/trunc-app1.jpg", nullptr, nullptr, -1, read2, 1,
     "the APP1 segment at byte 20 runs past the end of the file (25 bytes)"},
    {"bad/trunc-dqt.jpg", nullptr, nullptr, -1, read2, 1,
     "the DQT (quantisation tables) segment at byte 37 runs past the end of the file (42 bytes)"},
    {"bad/trunc-sof0.jpg", nullptr, nullptr, -1, "Comment = moxi\nﾌｧｲﾙを読み込めません。2\n", 1,
     "the SOF0 (frame header) segment at byte 183 runs past the end of the file (188 bytes)"},
    {"bad/trunc-dht.jpg", nullptr, nullptr, -1, "Comment = moxi\nﾌｧｲﾙを読み込めません。2\n", 1,
     "the DHT (Huffman tables) segment at byte 202 runs past the end of the file (207 bytes)"},
    {"bad/trunc-dri.jpg", nullptr, nullptr, -1, "Comment = moxi\nﾌｧｲﾙを読み込めません。2\n", 1,
     "the DRI (restart interval) segment at byte 634 runs past the end of the file (639 bytes)"},
    {"bad/trunc-sos.jpg", nullptr, nullptr, -1, "Comment = moxi\nﾌｧｲﾙを読み込めません。2\n", 1,
     "the SOS (scan header) segment at byte 640 runs past the end of the file (645 bytes)"},
    {"bad/trunc-data.jpg", nullptr, nullptr, -1,
     "Comment = moxi\n画像ｻｲｽﾞ= 32×32\nﾌｧｲﾙを読み込めません。2\n", 1,
     "the file ends inside the entropy-coded data, after 0 of 2 MCU rows"},
    // The same under a PICT name: the PICT message.
    {"bad/trunc-data.jpg", "cut.pic", nullptr, -1,
     "Comment = moxi\n画像ｻｲｽﾞ= 32×32\nこのPICﾌｧｲﾙはJPEG形式ではありません。\n", 1,
     "the file ends inside the entropy-coded data, after 0 of 2 MCU rows"},
    {"bad/trunc-app0.jpg", "cut.pic", nullptr, -1, "このPICﾌｧｲﾙはJPEG形式ではありません。\n", 1,
     "the APP0 segment at byte 2 runs past the end of the file (7 bytes)"},
    // All the data but no EOI: the picture is whole.
    {"good/no-eoi.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ｻｲｽﾞ= 32×32\n", 0,
     ""},
    // Table numbers out of range.
    {"bad/dqt-table-4.jpg", nullptr, nullptr, -1, param, 1,
     "quantisation table 4 (tables 0 to 3 exist)"},
    {"bad/dqt-precision-16bit.jpg", nullptr, nullptr, -1, param, 1,
     "a 16-bit quantisation table (DQT byte 0x10): only 8-bit tables"},
    {"bad/sof0-qtable-4.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n", 1,
     "component 2 uses quantisation table 4 (tables 0 to 3 exist)"},
    {"bad/dht-class-2.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n", 1,
     "Huffman table class and number 0x20 (DC or AC, tables 0 to 3)"},
    {"good/dht-table-2-dropped.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ｻｲｽﾞ= 32×32\n", 0,
     ""},
    // Huffman counts over the capacity of the value store, a DC size above 16.
    {"bad/dht-dc-counts-17.jpg", nullptr, nullptr, -1, param, 1,
     "a DC Huffman table of 17 codes (at most 16)"},
    {"bad/dht-ac-counts-163.jpg", nullptr, nullptr, -1, param, 1,
     "an AC Huffman table of 163 codes (at most 162)"},
    {"bad/dht-dc-value-17.jpg", nullptr, nullptr, -1, param, 1,
     "a DC Huffman table gives a difference of 17 bits (at most 16)"},
    // Segment lengths 0 and 1.
    {"bad/dqt-length-0.jpg", nullptr, nullptr, -1, param, 1,
     "the DQT (quantisation tables) segment at byte 37 gives length 0, less than its own 2 bytes"},
    {"bad/dht-length-1.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n", 1,
     "the DHT (Huffman tables) segment at byte 202 gives length 1, less than its own 2 bytes"},
    {"bad/app1-length-0.jpg", nullptr, nullptr, -1, param, 1,
     "the APP1 segment at byte 20 gives length 0, less than its own 2 bytes"},
    // Segments shorter than the tables they carry.
    {"bad/dqt-short-segment.jpg", nullptr, nullptr, -1, param, 1,
     "a DQT table runs past the end of its segment (at byte 41)"},
    {"bad/dht-short-segment.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n", 1,
     "a DHT table runs past the end of its segment (at byte 222)"},
    // Entropy-coded data: a run past the block's end, windows that are no code, a marker.
    {"good/ac-run-past-63.jpg", nullptr, nullptr, -1, "画像ｻｲｽﾞ= 8×8\n", 0,
     ""},
    {"good/dc-window-no-code.jpg", nullptr, nullptr, -1, "画像ｻｲｽﾞ= 8×8\n", 0,
     ""},
    {"good/ac-window-no-code.jpg", nullptr, nullptr, -1, "画像ｻｲｽﾞ= 8×8\n", 0,
     ""},
    {"bad/marker-in-data.jpg", nullptr, nullptr, -1, "画像ｻｲｽﾞ= 8×8\n画像ﾃﾞｰﾀの展開が行えません。\n", 1,
     "a marker FFC4 (DHT) inside the entropy-coded data at byte 153, after 0 of 1 MCU rows"},
    // Restart markers: one missing, one replaced by EOI (the rest from zero bits).
    {"bad/rst-missing.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ｻｲｽﾞ= 32×32\n画像ﾃﾞｰﾀの展開が行えません。\n", 1,
     "a restart marker is due at byte 696, but the entropy-coded data goes on, after 0 of 2 MCU rows"},
    {"good/rst-replaced-by-eoi.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ｻｲｽﾞ= 32×32\n", 0,
     ""},
    // Width 0: nothing to decode.
    {"good/sof0-width-0.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ｻｲｽﾞ= 0×32\n", 0,
     ""},
    // PICT bands: taller than the total, taller than any picture, failing later bands.
    {"good/pict-band-taller-than-total.pic", nullptr, nullptr, -1, "縦方向の合計 = 8 \n画像ｻｲｽﾞ= 32×16\n", 0,
     ""},
    {"bad/pict-band-4000.pic", nullptr, nullptr, -1, "縦方向の合計 = 100 \nｻﾎﾟｰﾄしていない画像ｻｲｽﾞです。\n", 1,
     "a band of 32 x 4000: taller than 3840 rows"},
    {"bad/pict-band-5000-wide.pic", nullptr, nullptr, -1, "縦方向の合計 = 100 \nｻﾎﾟｰﾄしていない画像ｻｲｽﾞです。\n", 1,
     "a band of 5000 x 16: wider than 4096 pixels"},
    {"bad/pict-total-4000.pic", nullptr, nullptr, -1, "縦方向の合計 = 4000 \nｻﾎﾟｰﾄしていない画像ｻｲｽﾞです。\n", 1,
     "the PICT picture is 4000 rows tall in all: taller than 3840 rows"},
    {"bad/pict-band2-trunc.pic", nullptr, nullptr, -1,
     "縦方向の合計 = 32 \n画像ｻｲｽﾞ= 32×16\nﾌｧｲﾙを読み込めません。4\n", 1,
     "the DHT (Huffman tables) segment at byte 1687 runs past the end of the file (1831 bytes) (band 2)"},
    // A PICT file goes by its content, whatever its name ends with.
    {"good/pict-2bands.pict", nullptr, nullptr, -1, "縦方向の合計 = 32 \n画像ｻｲｽﾞ= 32×16\n画像ｻｲｽﾞ= 32×16\n", 0,
     ""},
    {"bad/pict-band2-trunc.pct", nullptr, nullptr, -1,
     "縦方向の合計 = 32 \n画像ｻｲｽﾞ= 32×16\nﾌｧｲﾙを読み込めません。4\n", 1,
     "the DHT (Huffman tables) segment at byte 1687 runs past the end of the file (1831 bytes) (band 2)"},
    {"bad/pict-band2-dqt-4.pic", nullptr, nullptr, -1,
     "縦方向の合計 = 32 \n画像ｻｲｽﾞ= 32×16\n画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n", 1,
     "quantisation table 4 (tables 0 to 3 exist) (band 2)"},
    {"bad/pict-no-jpeg.pic", nullptr, nullptr, -1, "縦方向の合計 = 32 \nこのPICﾌｧｲﾙはJPEG形式ではありません。\n", 1,
     "a PICT file without a JPEG stream"},
    // Read errors: at the first read of the PICT scan (658), at its second (786), at the
    // first fill (status -1, nothing printed), and at the refill that finds the end of the
    // file (reads are counted over every handle of the file: the scan of the short file
    // trunc-data.jpg makes one, the first fill the second).
    {"good/base-s22-32x32-rst1.jpg", nullptr, nullptr, 0, "ﾌｧｲﾙを読み込めません。8\n", 1,
     "a read of the file failed at byte 658: Input/output error"},
    {"good/base-s22-32x32-rst1.jpg", nullptr, nullptr, 1, "ﾌｧｲﾙを読み込めません。10\n", 1,
     "a read of the file failed at byte 786: Input/output error"},
    {"good/base-s22-32x32-rst1.jpg", nullptr, nullptr, 2, "", -1,
     "the file cannot be read: Input/output error"},
    {"bad/trunc-data.jpg", nullptr, nullptr, 2,
     "Comment = moxi\n画像ｻｲｽﾞ= 32×32\nﾌｧｲﾙを読み込めません。3\n", 1,
     "a read of the file failed at byte 657: Input/output error"},
    // The memory-saving mode's width limit.
    {"good/noise-s22-48x48.jpg", nullptr, "/M", -1, "画像ｻｲｽﾞ= 48×48\n", 0,
     ""},
    // Kinds of JPEG the decoder does not show, each named for what it is.
    {"bad/progressive-sof2.jpg", nullptr, nullptr, -1, param, 1,
     "a progressive JPEG (SOF2): only baseline JPEG is shown"},
    {"bad/arithmetic-sof9.jpg", nullptr, nullptr, -1, param, 1,
     "an arithmetic-coded JPEG (SOF9): only baseline JPEG is shown"},
    {"bad/extended-sof1.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n", 1,
     "an extended sequential JPEG (SOF1, 12-bit samples or more tables): only baseline JPEG is shown"},
    {"bad/lossless-sof3.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n", 1,
     "a lossless JPEG (SOF3): only baseline JPEG is shown"},
    {"bad/precision-12.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n", 1,
     "12-bit samples: only 8-bit"},
    // Component layouts and samplings that are not accepted, and a scan's table selector.
    {"bad/cmyk.jpg", nullptr, nullptr, -1, param, 1,
     "4 components (CMYK or YCCK): only greyscale and YCbCr"},
    {"bad/rgb-ids.jpg", nullptr, nullptr, -1, param, 1,
     "component 1 has id 82: the ids must be 1, 2, 3"},
    {"bad/sample-1x2.jpg", nullptr, nullptr, -1, param, 1,
     "luminance sampled 1x2: 1x1, 2x1, 2x2 and 4x1 are accepted"},
    {"bad/chroma-2x1.jpg", nullptr, nullptr, -1, param, 1,
     "component 2 is sampled 2x1: chroma must be 1x1"},
    {"bad/sos-selector-22.jpg", nullptr, nullptr, -1, "Comment = moxi\n画像ﾃﾞｰﾀのﾊﾟﾗﾒｰﾀに誤りがあります。\n", 1,
     "scan component 2 uses Huffman tables 0x22: set 0 for luminance, set 1 for chroma"},
    // Sizes over the limits; the same width shown without /M.
    {"bad/size-5000x8.jpg", nullptr, nullptr, -1, "ｻﾎﾟｰﾄしていない画像ｻｲｽﾞです。\n", 1,
     "the picture is 5000 x 8: wider than 4096 pixels"},
    {"bad/size-3024x4032.jpg", nullptr, nullptr, -1, "Comment = moxi\nｻﾎﾟｰﾄしていない画像ｻｲｽﾞです。\n", 1,
     "the picture is 3024 x 4032: taller than 3840 rows"},
    {"bad/size-5000x4000.jpg", nullptr, nullptr, -1, "Comment = moxi\nｻﾎﾟｰﾄしていない画像ｻｲｽﾞです。\n", 1,
     "the picture is 5000 x 4000: wider than 4096 pixels and taller than 3840 rows"},
    {"bad/size-5000x4000.jpg", nullptr, "/M", -1, "Comment = moxi\nｻﾎﾟｰﾄしていない画像ｻｲｽﾞです。\n", 1,
     "the picture is 5000 x 4000: wider than 1280, the limit of /M"},
    {"bad/size-1300x8.jpg", nullptr, "/M", -1, "ｻﾎﾟｰﾄしていない画像ｻｲｽﾞです。\n", 1,
     "the picture is 1300 x 8: wider than 1280, the limit of /M"},
    {"bad/size-1300x8.jpg", nullptr, nullptr, -1, "画像ｻｲｽﾞ= 1300×8\n", 0, ""},
    // Other picture formats: the end of the file before any JPEG stream, and what it was.
    {"bad/not-jpeg-png.jpg", nullptr, nullptr, -1, read2, 1,
     "not a JPEG: it starts with a PNG signature"},
    {"bad/not-jpeg-gif.jpg", nullptr, nullptr, -1, read2, 1,
     "not a JPEG: it starts with a GIF signature"},
    {"bad/not-jpeg-ppm.jpg", nullptr, nullptr, -1, read2, 1,
     "not a JPEG: it starts with a PPM signature"},
};

TEST(Hostile, EveryFailureEndsWithItsMessage) {
    for (const row& c : rows) {
        std::string path = fixtures + "/" + c.file;
        std::string name = c.name ? c.name : c.file;
        std::vector<u8> data = load(path);
        ASSERT_TRUE(!data.empty() || std::strstr(c.file, "empty")) << path;
        std::vector<std::string> args = {name};
        if (c.opt) args.push_back(c.opt);
        outcome r = run(args, {{name, &data}}, c.fail_after);
        EXPECT_EQ(r.out, sjis(head(name) + c.tail)) << c.file << " as " << name;
        EXPECT_EQ(r.status, c.status) << c.file;
        std::string err = *c.why ? "moxi: " + name + ": " + c.why + "\n" : "";
        EXPECT_EQ(r.err, err) << c.file << " as " << name;
    }
}

// Every file of the corpus, whatever its name ends with (.jpg, .pic, .pict, .pct or
// nothing), run under its own name: a picture of good/ is shown; a file of bad/ fails in
// a run of the table or, with no row, on its own; every run ends with a defined status,
// one reason line exactly when it fails, and everything released.
TEST(Hostile, EveryFileOfTheCorpus) {
    int files = 0;
    std::set<std::string> endings;
    for (const auto& e : std::filesystem::recursive_directory_iterator(fixtures)) {
        if (!e.is_regular_file()) continue;
        std::string rel = e.path().lexically_relative(fixtures).string();
        std::string name = e.path().filename().string();
        bool good = rel.rfind("good/", 0) == 0;
        ASSERT_TRUE(good || rel.rfind("bad/", 0) == 0) << rel;
        std::string ext = e.path().extension().string();
        endings.insert(ext);
        std::vector<std::vector<std::string>> arg_sets = {{name}};
        for (const row& c : rows)
            if (rel == c.file && c.opt && !c.name) arg_sets.push_back({name, c.opt});
        std::vector<u8> data = load(e.path().string());
        bool failed_once = false;
        for (const auto& args : arg_sets) {
            outcome r = run(args, {{name, &data}});
            std::string what = rel + (args.size() > 1 ? " " + args[1] : "");
            EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == -1 || r.status == -2)
                << what << ": status " << r.status;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), r.status == 0 ? 0 : 1)
                << what << ": " << r.err;
            if (good) {
                EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            }
            failed_once |= r.status != 0;
        }
        if (!good) {
            EXPECT_TRUE(failed_once) << rel << " is shown in every run";
        }
        ++files;
    }
    EXPECT_GT(files, 60);
    for (const char* x : {".jpg", ".pic", ".pict", ".pct"}) EXPECT_TRUE(endings.count(x)) << x;
}

TEST(Hostile, DirectoryAsFileNameDoesNotOpen) {
    outcome r = run({fixtures}, {});
    EXPECT_EQ(r.out, sjis("GA-1024/1280 JPEG Loader 'MOXI' Ver1.21 for 80386\n"
                          "Linux port by the MOXI developers\n"
                          "ﾌｧｲﾙをｵｰﾌﾟﾝ出来ません。1\n"));
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.err, "moxi: " + fixtures + ": is a directory\n");
}

// Files that end cleanly must also show what they hold: the same screen as the intact file.
TEST(Hostile, DamageThatLosesNothingShowsTheSamePicture) {
    std::vector<u8> base = load(fixtures + "/good/base-s22-32x32-rst1.jpg");
    run({"a.jpg"}, {{"a.jpg", &base}});
    std::vector<u16> want(screen, screen + scr_w * scr_h);
    for (const char* f : {"good/no-eoi.jpg", "good/dht-table-2-dropped.jpg"}) {
        std::vector<u8> data = load(fixtures + "/" + f);
        run({"a.jpg"}, {{"a.jpg", &data}});
        EXPECT_TRUE(std::equal(want.begin(), want.end(), screen)) << f;
    }
    // An EOI in place of the first restart marker: that MCU's interval ends early, so the
    // picture differs from the intact one but the run still succeeds.
    std::vector<u8> eoi = load(fixtures + "/good/rst-replaced-by-eoi.jpg");
    outcome r = run({"a.jpg"}, {{"a.jpg", &eoi}});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(std::equal(want.begin(), want.end(), screen));
}

// A stuffed FF 00 pair whose FF is the last byte of the first 32,766-byte fill and whose
// 00 is the first of the next: the picture must be the one of the unsplit file.
TEST(Hostile, StuffedPairSplitOverARefill) {
    std::vector<u8> pic = load(fixtures + "/good/noise-s22-48x48.jpg");
    ASSERT_GT(pic.size(), 4u);
    run({"a.jpg"}, {{"a.jpg", &pic}});
    std::vector<u16> want(screen, screen + scr_w * scr_h);

    // The first FF 00 pair after the scan header (the header holds no FF 00).
    std::size_t sos = 0;
    for (std::size_t k = 2; k + 1 < pic.size(); ++k)
        if (pic[k] == 0xff && pic[k + 1] == 0xda) { sos = k; break; }
    ASSERT_NE(sos, 0u);
    std::size_t p = 0;
    for (std::size_t k = sos + 2; k + 1 < pic.size(); ++k)
        if (pic[k] == 0xff && pic[k + 1] == 0x00) { p = k; break; }
    ASSERT_NE(p, 0u);
    // An APP1 segment right after SOI moves the FF to index 32,765.
    std::size_t pad = 32765 - p;
    ASSERT_GE(pad, 4u);
    std::size_t len = pad - 2;
    std::vector<u8> big(pic.size() + pad, 0x5a);
    std::memcpy(big.data(), pic.data(), 2);
    big[2] = 0xff;
    big[3] = 0xe1;
    big[4] = u8(len >> 8);
    big[5] = u8(len & 0xff);
    std::memcpy(big.data() + 2 + pad, pic.data() + 2, pic.size() - 2);
    ASSERT_EQ(big[32765], 0xff);
    ASSERT_EQ(big[32766], 0x00);
    outcome r = run({"b.jpg"}, {{"b.jpg", &big}});
    EXPECT_EQ(r.out, sjis(head("b.jpg") + "画像ｻｲｽﾞ= 48×48\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), screen));
}

// The bundled sample cut after every one of its bytes, in eight interleaved shards that
// CTest runs side by side. Every cut ends with what the bytes it kept allow: the comment
// once its segment is whole, the size line once the scan header and the first byte after
// it are there, and then the end-of-file message with status 1, which only a cut whose
// picture came out whole may lack (and ends with 0). Whatever the screen shows is the top of the
// intact picture's screen, and a longer cut never shows less.
class TruncationSweep : public ::testing::TestWithParam<int> {};
constexpr int sweep_shards = 8;

TEST_P(TruncationSweep, EveryCutEndsWithItsMessage) {
    const std::vector<u8> pic = load(MOXI_SAMPLE);
    ASSERT_GT(pic.size(), 32766u) << "the sample should need a refill";
    // Where the comment segment and the scan header end.
    std::size_t com_end = 0, data_start = 0;
    int frame_h = 0, mcu_h = 8;
    std::string comment;
    for (std::size_t i = 2; i + 4 <= pic.size() && !data_start;) {
        ASSERT_EQ(pic[i], 0xff) << "segment at " << i;
        std::size_t end = i + 2 + std::size_t(pic[i + 2] << 8 | pic[i + 3]);
        if (pic[i + 1] == 0xfe) {
            com_end = end;
            comment.assign(pic.begin() + long(i) + 4, pic.begin() + long(end));
        }
        if (pic[i + 1] == 0xda) data_start = end;
        if (pic[i + 1] == 0xc0) {   // the height, and the MCU rows' from the sampling
            frame_h = pic[i + 5] << 8 | pic[i + 6];
            mcu_h = 8 * (pic[i + 11] & 15);
        }
        i = end;
    }
    ASSERT_NE(com_end, 0u);
    ASSERT_NE(data_start, 0u);

    run({"a.jpg"}, {{"a.jpg", &pic}});
    const std::vector<u16> full(screen, screen + scr_w * scr_h);
    const std::string comment_line = "Comment = " + comment + "\n";
    const std::string size_line = sjis("画像ｻｲｽﾞ= 480×320\n");
    const std::string cut_line = sjis(read2);
    int rows_shown = 0;       // rows of the intact screen the last cut showed
    bool whole = false;       // a shorter cut already came out whole
    // This shard's cuts, and the intact file last.
    std::vector<std::size_t> cuts;
    for (std::size_t k = std::size_t(GetParam()); k < pic.size(); k += sweep_shards)
        cuts.push_back(k);
    cuts.push_back(pic.size());
    for (std::size_t k : cuts) {
        std::vector<u8> cut(pic.begin(), pic.begin() + long(k));
        outcome r = run({"a.jpg"}, {{"a.jpg", &cut}});
        std::string want = sjis(head("a.jpg"));
        if (k >= com_end) want += comment_line;
        if (k > data_start) want += size_line;   // the header is read with the byte after it
        bool same = r.out == want;
        if (k <= data_start) ASSERT_EQ(r.out, want + cut_line) << "cut at " << k;
        else ASSERT_TRUE(same || r.out == want + cut_line) << "cut at " << k << ": " << r.out;
        ASSERT_EQ(r.status, same ? 0 : 1) << "cut at " << k;
        ASSERT_TRUE(!whole || same) << "cut at " << k << " fails after a shorter cut was whole";
        // The first row that differs from the intact screen, and black from there on.
        int y = 0;
        while (y < scr_h && std::equal(screen + y * scr_w, screen + (y + 1) * scr_w,
                                       full.begin() + y * scr_w))
            ++y;
        ASSERT_TRUE(std::all_of(screen + y * scr_w, screen + scr_w * scr_h,
                                [](u16 p) { return p == 0; }))
            << "cut at " << k << ": row " << y << " shows what the intact picture does not";
        ASSERT_GE(y, rows_shown) << "cut at " << k << " shows less than a shorter cut";
        ASSERT_TRUE(!same || y == scr_h) << "cut at " << k
            << " ends without its message but shows only " << y << " rows";
        // The line on standard error: none for a whole picture; inside the data, the MCU
        // rows the screen shows; in the headers, where the file ended.
        const std::string pre = "moxi: a.jpg: ";
        if (same) {
            ASSERT_EQ(r.err, "") << "cut at " << k;
        } else if (k > data_start) {
            int top = (scr_h - frame_h) / 2, n_rows = (frame_h + mcu_h - 1) / mcu_h;
            ASSERT_EQ(r.err, pre + "the file ends inside the entropy-coded data, after " +
                                 std::to_string((y - top) / mcu_h) + " of " +
                                 std::to_string(n_rows) + " MCU rows\n") << "cut at " << k;
        } else if (k == 0) {
            ASSERT_EQ(r.err, pre + "the file is empty\n");
        } else {
            ASSERT_EQ(r.err.rfind(pre, 0), 0u) << "cut at " << k << ": " << r.err;
            ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "cut at " << k;
            bool past = r.err.find(" runs past the end of the file (" + std::to_string(k) +
                                   " bytes)\n") != std::string::npos;
            ASSERT_TRUE(past || k < 4 || r.err.find(", where a marker should follow") !=
                        std::string::npos || k == data_start) << "cut at " << k << ": " << r.err;
        }
        rows_shown = y;
        whole = same;
    }
    EXPECT_TRUE(whole) << "the intact file must come out whole";
}

INSTANTIATE_TEST_SUITE_P(Shards, TruncationSweep, ::testing::Range(0, sweep_shards));

// The slowest input the fuzzer found: pictures of the largest size completed from zero
// bits after an EOI right behind their scan headers, in two PICT bands, the first one
// line short of the largest height and the second of the largest (the total stops only
// after the second). Zero bits decode as a run of the longest blocks, 63 coefficients
// each, so every block costs the most. The bound is generous: the run takes about half a
// second in the release build and two seconds under the sanitizers on the machine the
// tests were written on; a slip into rescanning per byte or per bit would take minutes.
TEST(Hostile, SlowestInputEndsInTime) {
    // The tables of a cjpeg picture (its SOI, APP0 and DQT segments, then its DHT
    // segments), a frame header of 4096 x h with every component 1x1, a scan header, EOI.
    const std::vector<u8> base = load(fixtures + "/good/noise-s22-48x48.jpg");
    ASSERT_TRUE(base.size() > 609 && base[158] == 0xff && base[159] == 0xc0 &&
                base[177] == 0xff && base[178] == 0xc4 && base[609] == 0xff && base[610] == 0xda)
        << "the segments of noise-s22-48x48.jpg moved";
    auto band = [&](u16 h) {
        std::vector<u8> b(base.begin(), base.begin() + 158);
        b.insert(b.end(), base.begin() + 177, base.begin() + 609);
        const u8 sof0[] = {0xff, 0xc0, 0, 17, 8, u8(h >> 8), u8(h & 0xff), 0x10, 0x00,
                           3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
        const u8 sos[] = {0xff, 0xda, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 0x3f, 0};
        b.insert(b.end(), std::begin(sof0), std::end(sof0));
        b.insert(b.end(), std::begin(sos), std::end(sos));
        b.insert(b.end(), {0xff, 0xd9});
        return b;
    };
    // A bare PICT picture: the QuickTime JPEG fields at their offsets, the total height
    // (3840) at 518, the bands from 700 on.
    std::vector<u8> file(700, 0);
    const char vjpeg[] = "vjpeg", appl[] = "appl";
    std::copy(vjpeg, vjpeg + 6, file.begin() + 641);
    std::copy(appl, appl + 5, file.begin() + 658);
    file[518] = 3840 >> 8;
    file[519] = 3840 & 0xff;
    for (u16 h : {u16(3839), u16(3840)}) {
        std::vector<u8> b = band(h);
        file.insert(file.end(), b.begin(), b.end());
    }
    auto t0 = std::chrono::steady_clock::now();
    outcome r = run({"slow.pic"}, {{"slow.pic", &file}});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.out, sjis(head("slow.pic") + "縦方向の合計 = 3840 \n画像ｻｲｽﾞ= 4096×3839\n"
                          "画像ｻｲｽﾞ= 4096×3840\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(secs, 60.0) << "the slowest input took " << secs << " s";
}

}  // namespace
