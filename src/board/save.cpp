// save.cpp - the save display driver: the whole picture as shown, at its scale and past the
// edges of the screen, goes to a PNG, PPM or raw RGB565 file, each strip written as the
// board receives it, so that memory stays that of one strip whatever the picture's size.
//
// The file is the picture's box: its top-left corner is where the first strip goes, its
// size the picture's width and (for a PICT file, total) height reduced by the mode. Strips
// are cut to the box (no centring margins, no padding columns) and every later band lands
// below the earlier ones as on an unbounded screen. The file is written under a temporary
// name beside the target and renamed over it only when the picture is complete.
#include <png.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../platform/errline.hpp"
#include "drivers.hpp"
#include "rgb565.hpp"
#include "target_file.hpp"

namespace {

enum class kind { png, ppm, raw };

struct save_file {
    target_file out;         // the target, and the temporary it is written as beside it
    kind k = kind::png;
    std::FILE* f = nullptr;  // open on the temporary from open() to the end of the run
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool begun = false;      // the first strip came: the box is known, the header written
    bool failed = false;     // a write failed: nothing more goes to the file
    int err = 0;             // errno of the failed write, 0 when libpng failed
    int ox = 0, oy = 0;      // the box's top-left corner on the screen
    int w = 0, h = 0;        // the box's size in pixels; 0 when the picture has none
    int next = 0;            // rows of the box written so far, 0..h
    std::vector<u8> row;     // one row of the file: 3 bytes a pixel, or 2 for raw
};
save_file sv;

bool ends_with(const std::string& s, const char* ext) {
    std::size_t n = std::strlen(ext);
    return s.size() > n && strncasecmp(s.c_str() + s.size() - n, ext, n) == 0;
}

void fail_write() {
    if (!sv.failed) sv.err = errno;
    sv.failed = true;
}

// libpng reports an error by jumping back here; each call is wrapped on its own so that no
// object with a destructor lies between the jump and its target.
void png_error_out(png_structp p, png_const_charp) { std::longjmp(png_jmpbuf(p), 1); }
void png_quiet(png_structp, png_const_charp) {}

bool png_head() {
    sv.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_out, png_quiet);
    if (!sv.png) return false;
    sv.info = png_create_info_struct(sv.png);
    if (!sv.info || setjmp(png_jmpbuf(sv.png))) return false;
    png_init_io(sv.png, sv.f);
    // A whole picture can be large: fast compression with one simple filter keeps writing
    // it from costing several times the decoding.
    png_set_compression_level(sv.png, 1);
    png_set_filter(sv.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(sv.png, sv.info, png_uint_32(sv.w), png_uint_32(sv.h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(sv.png, sv.info);
    return true;
}

bool png_row(const u8* r) {
    if (setjmp(png_jmpbuf(sv.png))) return false;
    png_write_row(sv.png, r);
    return true;
}

bool png_end() {
    if (setjmp(png_jmpbuf(sv.png))) return false;
    png_write_end(sv.png, sv.info);
    return true;
}

// The box from the first strip and the picture's size; writes the file's header.
void begin(int x1, int y1) {
    sv.begun = true;
    sv.ox = x1;
    sv.oy = y1;
    // The picture's box as the driver module placed it, at the mode's scale.
    const board_picture& pic = board_picture_box();
    sv.w = pic.w;
    sv.h = pic.h;
    if (sv.w <= 0 || sv.h <= 0) {
        sv.w = sv.h = 0;
        return;
    }
    sv.row.assign(std::size_t(sv.w) * (sv.k == kind::raw ? 2 : 3), 0);
    if (sv.k == kind::png) {
        if (!png_head()) fail_write();
    } else if (sv.k == kind::ppm) {
        if (std::fprintf(sv.f, "P6\n%d %d\n255\n", sv.w, sv.h) < 0) fail_write();
    }
}

// Writes sv.row as the box's next row.
void put_row() {
    bool ok = sv.k == kind::png ? png_row(sv.row.data())
                                : std::fwrite(sv.row.data(), sv.row.size(), 1, sv.f) == 1;
    if (!ok) fail_write();
    ++sv.next;
}

// One strip of the screen: rows of (x2 - x1 + 1) pixels padded to an even length. The part
// inside the box becomes rows of the file; a row the strips skipped is black.
void save_image(int x1, int y1, int x2, int y2, const u16* buf) {
    if (!sv.begun) begin(x1, y1);
    if (sv.failed || sv.w == 0) return;
    long stride = (long(x2) - x1 + 2) & ~1L;
    for (long y = y1; y <= y2 && !sv.failed; ++y) {
        long r = y - sv.oy;
        if (r < sv.next) continue;
        if (r >= sv.h) break;
        std::fill(sv.row.begin(), sv.row.end(), u8(0));
        while (sv.next < r && !sv.failed) put_row();
        const u16* src = buf + (y - y1) * stride;
        for (int c = 0; c < sv.w; ++c) {
            long sx = long(sv.ox) + c - x1;
            u16 p = sx >= 0 && sx <= long(x2) - x1 ? src[sx] : u16(0);
            u8* d = &sv.row[std::size_t(c) * (sv.k == kind::raw ? 2 : 3)];
            if (sv.k == kind::raw) {
                d[0] = u8(p);
                d[1] = u8(p >> 8);
            } else {
                // Widened as the png: snapshot widens, so the file holds RGB565 exactly.
                rgb565_rgb8(p, d);
            }
        }
        put_row();
    }
}

// The failure of the run's file: nothing more is written, the temporary goes, and the run
// ends with a status that says so.
void lose(const std::string& line) {
    target_drop(sv.out);
    board_output_lost();
    err_say("", line);
}

// Ends the file. complete: the run reached its key wait, so every strip came.
void finish(bool complete) {
    if (!sv.f) return;
    const std::string& path = sv.out.path;
    int rows = sv.next;
    if (sv.begun && sv.w > 0 && !sv.failed) {
        // What the strips did not reach stays black, so the file keeps its declared size.
        std::fill(sv.row.begin(), sv.row.end(), u8(0));
        while (sv.next < sv.h && !sv.failed) put_row();
        if (sv.k == kind::png && !sv.failed && !png_end()) fail_write();
        if (!sv.failed && std::fflush(sv.f) != 0) fail_write();
    }
    if (sv.png) png_destroy_write_struct(&sv.png, &sv.info);
    if (std::fclose(sv.f) != 0) fail_write();
    sv.f = nullptr;
    if (!sv.begun) return lose(path + ": nothing was decoded; not written");
    if (sv.w == 0) return lose(path + ": the picture has no pixels at this scale; not written");
    if (sv.failed)
        return lose("cannot write " + path +
                    (sv.err ? std::string(": ") + std::strerror(sv.err) : std::string()));
    std::string size = std::to_string(sv.w) + " x " + std::to_string(sv.h);
    if (complete) {
        if (!target_commit(sv.out))
            return lose("cannot write " + path + ": " + std::strerror(errno));
        if (sv.k == kind::raw) err_say("", path + ": " + size + " RGB565");
        return;
    }
    // An incomplete picture takes the name only where no file has it: link() never replaces.
    std::string what = path + ": incomplete picture (" + size + "), " +
                       (rows ? std::to_string(rows) : std::string("no")) +
                       " rows decoded, the rest black";
    // Where that fails, the picture stays under its temporary name, which the line gives.
    if (target_link_new(sv.out)) {
        target_drop(sv.out);
        err_say("", what);
    } else {
        int e = errno;
        err_say("", what + "; written to " + sv.out.tmp +
            (e == EEXIST ? std::string(", the existing file is kept")
                         : std::string(", not to ") + path + ": " + std::strerror(e)));
    }
}

// The driver cannot start: its line is the run's one reason.
int refuse(const std::string& line) {
    err_say("", line);
    return board_refuse(bw_said);
}

int save_open(const char* arg) {
    sv = save_file{};
    std::string path = arg ? arg : "";
    if (ends_with(path, ".png")) sv.k = kind::png;
    else if (ends_with(path, ".ppm")) sv.k = kind::ppm;
    else if (ends_with(path, ".rgb565")) sv.k = kind::raw;
    else if (path.empty())
        return refuse("GAINIT=save: needs a file name ending in .png, .ppm or .rgb565");
    else
        return refuse("GAINIT=save:" + path + ": the file name must end in .png, .ppm or .rgb565");
    int fd = target_open(sv.out, path, false);
    if (fd >= 0) sv.f = ::fdopen(fd, "wb");
    if (!sv.f) {
        int e = errno;
        if (fd >= 0) ::close(fd);
        target_drop(sv.out);
        return refuse("cannot write " + path + ": " + std::strerror(e));
    }
    return 0;
}

void save_shown() { finish(true); }
void save_close() { finish(false); }

}  // namespace

void save_reset() { sv = save_file{}; }

const board_driver save_driver = {"save",  save_open, nullptr,
                                  nullptr, save_close, nullptr,
                                  save_image, save_shown};
