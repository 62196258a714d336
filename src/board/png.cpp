// png.cpp - the PNG display driver: when the board's use ends, the screen as it then is
// goes to a file as 8-bit RGB, each channel widened by bit replication so that the file
// holds the RGB565 screen exactly. The rows are compressed in bands on several threads, so
// that the snapshot costs little beside the decoding; the file's bytes do not depend on
// how many threads there were.
#include <fcntl.h>
#include <png.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "../diag.hpp"
#include "drivers.hpp"
#include "rgb565.hpp"

namespace {
std::string path;   // where the snapshot goes

int png_open(const char* arg) {
    if (!arg || !*arg) return board_refuse(bw_png_name);
    path = arg;
    return 0;
}

// A row of the image data: the filter type byte, then red, green and blue of every pixel.
constexpr u32 row_bytes = 1 + 3 * scr_w;
// The rows go in bands of band_h, each compressed by itself. Huffman coding alone carries
// nothing from one band to the next but its code lengths, so the cut costs next to nothing
// in size. Thirty-two bands keep eight threads busy even when some of them start late on a
// loaded machine.
constexpr int band_h = 15;
constexpr int bands = scr_h / band_h;   // 32
static_assert(scr_h % band_h == 0);
// More threads than this gain nothing measurable: starting them, and the fresh memory each
// one's stream touches, cost what they would save.
constexpr unsigned max_threads = 8;
// zlib's memory level 7 gives blocks of 8192 symbols and a 32 KiB hash table that Huffman
// coding never reads but a reset clears: half the memory of the default level, for a file
// under 1 % bigger.
constexpr int mem_level = 7;

// A band's raw deflate data, which ends on a byte boundary after an empty stored block
// unless it is the last band, whose final block ends the stream; the Adler-32 of its rows.
struct band {
    std::unique_ptr<u8[]> z;   // left uninitialised: only what deflate writes is touched
    u32 z_len = 0;
    uLong adler = 1;
    bool ok = false;
};

// Row y of the screen into out as a PNG row with the SUB filter: each byte less the same
// channel of the pixel to its left. Along smooth rows that leaves small values, which
// Huffman coding alone (no search for repeats) packs nearly as well as full compression,
// in a fraction of the time.
void sub_row(int y, u8* out) {
    const u16* s = &screen[y * scr_w];
    *out++ = PNG_FILTER_VALUE_SUB;
    u8 r0 = 0, g0 = 0, b0 = 0;
    for (int x = 0; x < scr_w; ++x) {
        u8 r = rgb565_r8(s[x]), g = rgb565_g8(s[x]), b = rgb565_b8(s[x]);
        out[0] = u8(r - r0);
        out[1] = u8(g - g0);
        out[2] = u8(b - b0);
        out += 3;
        r0 = r;
        g0 = g;
        b0 = b;
    }
}

// Filters band i a row at a time and compresses it with z (raw deflate, Huffman coding
// only); zlib keeps the band's rows in its own window, so one row of input is enough.
// Every band but the last ends with a sync flush, which closes its last block and pads to
// a byte with an empty stored block, so that the bands one after another are one stream.
void pack_band(z_stream& z, int i, band& b) {
    if (deflateReset(&z) != Z_OK) return;
    // The bound is that of a finished stream; the flush adds a few bytes.
    u32 cap = u32(deflateBound(&z, band_h * row_bytes)) + 16;
    b.z.reset(new (std::nothrow) u8[cap]);
    if (!b.z) return;
    z.next_out = b.z.get();
    z.avail_out = cap;
    bool last = i == bands - 1;
    u8 row[row_bytes];
    int r = Z_OK;
    for (int y = i * band_h; y < (i + 1) * band_h; ++y) {
        sub_row(y, row);
        b.adler = adler32(b.adler, row, row_bytes);
        z.next_in = row;
        z.avail_in = row_bytes;
        bool end = y + 1 == (i + 1) * band_h;
        r = deflate(&z, !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
        // Output that filled up might have more to come.
        if (r < 0 || z.avail_in != 0 || z.avail_out == 0) return;
    }
    if (r != (last ? Z_STREAM_END : Z_OK)) return;
    b.z_len = cap - z.avail_out;
    b.ok = true;
}

// The bands, and the next one no thread has taken yet.
struct packing {
    band b[bands];
    std::atomic<int> next{0};
};

// One thread's share: bands taken one at a time until none is left, with a stream of its
// own. Bands it could not compress stay marked as failed.
void* pack_bands(void* arg) {
    packing& p = *static_cast<packing*>(arg);
    z_stream z{};
    bool ok = deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, mem_level, Z_HUFFMAN_ONLY) == Z_OK;
    for (int i; (i = p.next.fetch_add(1)) < bands;)
        if (ok) pack_band(z, i, p.b[i]);
    if (ok) deflateEnd(&z);
    return nullptr;
}

// Compresses the screen into p's bands, the calling thread working beside the others, one
// thread for each processor the process may run on, up to max_threads; a thread that
// cannot be started leaves its share to those that run.
bool pack_screen(packing& p) {
    cpu_set_t set;
    unsigned cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set))
                                                                 : std::thread::hardware_concurrency();
    unsigned threads = cpus < 1 ? 1 : cpus > max_threads ? max_threads : cpus;
    pthread_t th[max_threads];
    unsigned started = 0;
    while (started + 1 < threads && pthread_create(&th[started], nullptr, pack_bands, &p) == 0)
        ++started;
    pack_bands(&p);
    for (unsigned k = 0; k < started; ++k) pthread_join(th[k], nullptr);
    for (const band& b : p.b)
        if (!b.ok) return false;
    return true;
}

// The PNG file: libpng writes the signature and the header; the image data, compressed
// already, goes in one IDAT chunk as one zlib stream: its two-byte header, the bands, and
// the Adler-32 of all the rows, combined from those of the bands.
bool write_png(std::FILE* f, const packing& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, scr_w, scr_h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // 78 01: deflate with a 32 KiB window, compressed for speed (0x7801 is a multiple of 31,
    // as the format's check requires).
    const u8 head[2] = {0x78, 0x01};
    u8 tail[4];
    uLong adler = p.b[0].adler;
    u32 len = sizeof head + sizeof tail + p.b[0].z_len;
    for (int i = 1; i < bands; ++i) {
        adler = adler32_combine(adler, p.b[i].adler, z_off_t(band_h * row_bytes));
        len += p.b[i].z_len;
    }
    for (int k = 0; k < 4; ++k) tail[k] = u8(adler >> (24 - 8 * k));
    png_write_chunk_start(png, reinterpret_cast<png_const_bytep>("IDAT"), len);
    png_write_chunk_data(png, head, sizeof head);
    for (const band& b : p.b) png_write_chunk_data(png, b.z.get(), b.z_len);
    png_write_chunk_data(png, tail, sizeof tail);
    png_write_chunk_end(png);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The snapshot is written over an existing file in place and the file then cut to its new
// length, rather than emptied first: emptying a file makes the file system free its blocks,
// take new ones and start writing them out at the close, which costs about a millisecond,
// more than the rest of the writing.
std::FILE* open_over(const char* name) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

// Cuts a regular file to what reached it; other files (a pipe, a terminal) are left as
// they are. True when everything written reached the file and the cut was made.
bool cut_to_written(std::FILE* f) {
    bool flushed = std::fflush(f) == 0;
    int fd = ::fileno(f);
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return flushed;
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    bool cut = end >= 0 && (st.st_size == end || ::ftruncate(fd, end) == 0);
    return flushed && cut;
}

void png_close() {
    std::FILE* f = open_over(path.c_str());
    bool ok = false;
    if (f) {
        packing p;
        ok = pack_screen(p) && write_png(f, p);
        // Cut even after a failure, so that no tail of an older file is left behind what
        // was written.
        if (!cut_to_written(f)) ok = false;
    }
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) board_output_lost();
    if (!ok) std::fprintf(stderr, "moxi: cannot write %s\n", path.c_str());
}
}  // namespace

const board_driver png_driver = {"png", png_open, nullptr, nullptr, png_close, nullptr};
