// png.cpp - the PNG display driver: when the board's use ends, the screen as it then is
// goes to a file as 8-bit RGB, each channel widened by bit replication so that the file
// holds the RGB565 screen exactly. The rows are compressed in bands on several threads, so
// that the snapshot costs little beside the decoding; the file's bytes do not depend on
// how many threads there were. The file is written under a temporary name beside the
// target and renamed over it only when complete; a device or a pipe is written directly.
#include <png.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "../platform/errline.hpp"
#include "drivers.hpp"
#include "rgb565.hpp"
#include "target_file.hpp"

namespace {

struct png_state {
    std::string path;   // where the snapshot goes
    target_file out;    // the file it is being written to
    int err = 0;        // errno of the first failure; 0 when none, or none was given
};
png_state pv;

}  // namespace

// Back to the state before png_open: every run starts, and ends, with it.
void png_reset() { pv = png_state{}; }

namespace {

int png_open(const char* arg) {
    png_reset();
    if (!arg || !*arg) return board_refuse(bw_png_name);
    pv.path = arg;
    return 0;
}

// Records e as the reason the snapshot was lost, unless an earlier failure gave one.
bool failed(int e) {
    if (!pv.err) pv.err = e;
    return false;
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

// One thread's share: bands not yet compressed, taken one at a time until none is left,
// with a stream of its own. Bands it could not compress stay marked as failed.
void* pack_bands(void* arg) {
    packing& p = *static_cast<packing*>(arg);
    z_stream z{};
    bool ok = deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, mem_level, Z_HUFFMAN_ONLY) == Z_OK;
    for (int i; (i = p.next.fetch_add(1)) < bands;)
        if (ok && !p.b[i].ok) pack_band(z, i, p.b[i]);
    if (ok) deflateEnd(&z);
    return nullptr;
}

// A compressing thread's stack: a row and zlib's few frames need far less than the default
// 8 MiB, which under an address-space limit would take the room the streams need; and
// being the program's own, it is given back at the join rather than kept by the thread
// library for later threads, so that a second pass on the calling thread finds the room.
struct thread_stack {
    static constexpr std::size_t size = 256 * 1024, guard = 4096;
    void* base = MAP_FAILED;
    bool take() {
        base = ::mmap(nullptr, size + guard, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        // The lowest page stops an overflow instead of letting it run into other memory.
        return base != MAP_FAILED && ::mprotect(base, guard, PROT_NONE) == 0;
    }
    void release() {
        if (base != MAP_FAILED) ::munmap(base, size + guard);
        base = MAP_FAILED;
    }
};

bool start_thread(pthread_t* th, thread_stack& st, packing* p) {
    pthread_attr_t attr;
    if (!st.take() || pthread_attr_init(&attr) != 0) {
        st.release();
        return false;
    }
    bool ok = pthread_attr_setstack(&attr, static_cast<char*>(st.base) + thread_stack::guard,
                                    thread_stack::size) == 0 &&
              pthread_create(th, &attr, pack_bands, p) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) st.release();
    return ok;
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
    thread_stack st[max_threads];
    unsigned started = 0;
    while (started + 1 < threads && start_thread(&th[started], st[started], &p)) ++started;
    pack_bands(&p);
    for (unsigned k = 0; k < started; ++k) {
        pthread_join(th[k], nullptr);
        st[k].release();
    }
    // Under a memory limit a thread may start and then find no room for its stream, which
    // the calling thread alone would have had: what is left gets a second pass here, with
    // the other threads' memory given back.
    auto done = [&] {
        for (const band& b : p.b)
            if (!b.ok) return false;
        return true;
    };
    if (done() || started == 0) return done();
    p.next = 0;
    pack_bands(&p);
    return done();
}

// libpng's output: a write that does not go through whole records the system's reason,
// and a failure jumps back to the setjmp of write_png without a word (the one line is
// png_close's).
void png_put(png_structp png, png_bytep d, png_size_t n) {
    auto* f = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(d, 1, n, f) != n) {
        failed(errno ? errno : EIO);
        png_error(png, "write");
    }
}
void png_flush(png_structp) {}
void png_quiet(png_structp, png_const_charp) {}
void png_fail(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }

// The PNG file: libpng writes the signature and the header; the image data, compressed
// already, goes in one IDAT chunk as one zlib stream: its two-byte header, the bands, and
// the Adler-32 of all the rows, combined from those of the bands.
bool write_png(std::FILE* f, const packing& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return failed(ENOMEM);
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return failed(ENOMEM);   // kept only when no write failure came first
    }
    png_set_write_fn(png, f, png_put, png_flush);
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

// Writes the compressed screen to the target: a temporary beside it that replaces it only
// when every byte has reached it, so that a failure leaves an existing file as it was; a
// device or pipe is written as it is.
bool write_target(const packing& p) {
    int fd = target_open(pv.out, pv.path, true);
    if (fd < 0) return failed(errno);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        failed(errno);
        ::close(fd);
        target_drop(pv.out);
        return false;
    }
    bool ok = write_png(f, p);
    if (std::fflush(f) != 0 && ok) ok = failed(errno);
    // Cut even after a failure: nothing of an older file stays behind what was written.
    if (!target_cut(pv.out) && ok) ok = failed(errno);
    if (std::fclose(f) != 0 && ok) ok = failed(errno);
    if (ok && !target_commit(pv.out)) ok = failed(errno);
    if (!ok) target_drop(pv.out);
    return ok;
}

void png_close() {
    // Compressed before any file is made: a shortage of memory leaves nothing to clean up.
    packing p;
    bool ok = pack_screen(p) ? write_target(p) : failed(ENOMEM);
    if (!ok) {
        board_output_lost();
        err_say("", "cannot write " + pv.path +
                        (pv.err ? std::string(": ") + std::strerror(pv.err) : std::string()));
    }
    png_reset();
}
}  // namespace

const board_driver png_driver = {"png", png_open, nullptr, nullptr, png_close, nullptr};
