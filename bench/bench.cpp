// bench.cpp - decodes the same JPEG files with MOXI's decoder, libjpeg-turbo and stb_image
// in one run and prints, per file and decoder, megapixels per second (median of several
// runs), the decode time relative to libjpeg-turbo, and the peak resident memory.
//
// MOXI is timed from the first fill of its input buffer to the last strip handed to the
// board (the null board, which keeps a 640 x 480 screen and shows nothing). libjpeg-turbo
// decodes through its libjpeg API to RGB565 with the integer DCT, no dithering and chroma
// replicated (do_fancy_upsampling off, as MOXI does), scanline by scanline into one row
// buffer that is thrown away. stb_image decodes to RGB in memory. Every decoder reads the
// file itself. The decoders take turns on each file; the peak resident set (ru_maxrss) is
// that of one decode in a child process of its own.
//
//   moxi_bench FILE...             the table
//   moxi_bench --once NAME FILE    one decode, for whole-process measurements
//   moxi_bench --kernels           nanoseconds per call of the inverse DCT, colour conversion
//                                  and packing of every kernel family the processor runs
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "ljt_setup.hpp"
#include <stb_image.h>

#include "board/board.hpp"
#include "inter/cpu.hpp"
#include "moxi.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/mem.hpp"
#include "state.hpp"

namespace {

// The processor's model name as the kernel reports it, or "unknown".
std::string cpu_model() {
    std::FILE* f = std::fopen("/proc/cpuinfo", "r");
    std::string model = "unknown";
    if (!f) return model;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        const char* colon = std::strchr(line, ':');
        if (std::strncmp(line, "model name", 10) == 0 && colon) {
            model = colon + 1 + std::strspn(colon + 1, " \t");
            while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
            break;
        }
    }
    std::fclose(f);
    return model;
}

struct size2 { int w = 0, h = 0; };

// --- MOXI ------------------------------------------------------------------------------

std::string sink;   // the size line decode prints

// One picture through decode(); returns the seconds from the first fill to its return.
double run_moxi(const char* path, size2* sz) {
    reset_program_state();
    board_reset();
    mode = 1;
    memsize = 1;
    ma = -1;
    cbuf = static_cast<u8*>(m_alloc(cbuf_size));
    wbuf = static_cast<u16*>(m_alloc(131072));
    int h = f_open(path);
    if (!cbuf || !wbuf || h < 0) { std::fprintf(stderr, "moxi: cannot open %s\n", path); std::exit(2); }
    handle = s16(h);
    if (GAinit(ga_find) != 0) { std::fprintf(stderr, "moxi: no board\n"); std::exit(2); }
    GAinit(ga_640x480);
    GAclrScreen();
    GAcrtSel(1);
    sink.clear();
    auto t0 = std::chrono::steady_clock::now();
    int got = fill_cbuf();
    ap = 0xffff;
    ypos = 0;
    s16 val = got > 0 ? decode() : s16(0);
    auto t1 = std::chrono::steady_clock::now();
    if (val != 1) { std::fprintf(stderr, "moxi: %s: result %d\n", path, val); std::exit(2); }
    GAcrtSel(0);
    GAterm(0);
    f_close(handle);
    m_free(cbuf);
    m_free(wbuf);
    cbuf = nullptr;
    wbuf = nullptr;
    sz->w = xsize;
    sz->h = ysize;
    return std::chrono::duration<double>(t1 - t0).count();
}

// --- libjpeg-turbo ---------------------------------------------------------------------


double run_ljt(const char* path, size2* sz) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) { std::fprintf(stderr, "libjpeg: cannot open %s\n", path); std::exit(2); }
    jpeg_decompress_struct cinfo;
    ljt_error err;
    ljt_errors(cinfo, err);
    static std::vector<unsigned char> row;
    if (setjmp(err.jb)) { std::fprintf(stderr, "libjpeg: %s: error\n", path); std::exit(2); }
    auto t0 = std::chrono::steady_clock::now();
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    ljt_rgb565_output(cinfo);
    jpeg_start_decompress(&cinfo);
    row.resize(std::size_t(cinfo.output_width) * 2);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    auto t1 = std::chrono::steady_clock::now();
    std::fclose(f);
    sz->w = int(cinfo.output_width);
    sz->h = int(cinfo.output_height);
    return std::chrono::duration<double>(t1 - t0).count();
}

// --- stb_image ---------------------------------------------------------------------------

double run_stb(const char* path, size2* sz) {
    auto t0 = std::chrono::steady_clock::now();
    int n = 0;
    unsigned char* p = stbi_load(path, &sz->w, &sz->h, &n, 3);
    auto t1 = std::chrono::steady_clock::now();
    if (!p) { std::fprintf(stderr, "stb_image: %s: %s\n", path, stbi_failure_reason()); std::exit(2); }
    stbi_image_free(p);
    return std::chrono::duration<double>(t1 - t0).count();
}

// --- The table -------------------------------------------------------------------------

struct decoder { const char* name; double (*run)(const char*, size2*); };
const decoder decoders[] = {{"libjpeg-turbo", run_ljt}, {"moxi", run_moxi}, {"stb_image", run_stb}};

struct result { double median = 0; int runs = 0; size2 sz; long peak_kib = 0; };

// Peak resident set of one decode of the file in a child process of its own.
long peak_of(const decoder& d, const char* path) {
    pid_t pid = fork();
    if (pid == 0) {
        size2 sz;
        d.run(path, &sz);
        _exit(0);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(2);
    return ru.ru_maxrss;
}

// Times the decoders on one file in rounds, each round running every decoder once, so
// that a change of load on the machine falls on all of them alike: at least five rounds
// and as many as fit in about three seconds, at most 51. The timing runs in a child, so
// that the harness itself stays small for the memory measurements.
void measure(const char* path, result* r) {
    constexpr int n = 3;
    int fd[2];
    if (pipe(fd) != 0) std::exit(2);
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        std::vector<double> t[n];
        result out[n];
        double round = 0;
        for (int k = 0; k < n; ++k) {
            t[k].push_back(decoders[k].run(path, &out[k].sz));
            round += t[k][0];
        }
        int want = std::clamp(int(3.0 / std::max(round, 1e-6)), 5, 51);
        for (int i = 1; i < want; ++i)
            for (int k = 0; k < n; ++k) t[k].push_back(decoders[k].run(path, &out[k].sz));
        for (int k = 0; k < n; ++k) {
            std::sort(t[k].begin(), t[k].end());
            out[k].median = t[k][t[k].size() / 2];
            out[k].runs = int(t[k].size());
        }
        if (write(fd[1], out, sizeof out) != ssize_t(sizeof out)) _exit(2);
        _exit(0);
    }
    close(fd[1]);
    bool ok = read(fd[0], r, sizeof(result) * n) == ssize_t(sizeof(result) * n);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(2);
    for (int k = 0; k < n; ++k) r[k].peak_kib = peak_of(decoders[k], path);
}

long idle_peak() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return ru.ru_maxrss;
}

// --- Kernels ------------------------------------------------------------------------------

// The median over seven rounds of the nanoseconds one call of f takes, over n calls a round.
template <class F>
double ns_per_call(F f, int n) {
    std::vector<double> t;
    for (int round = 0; round < 7; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < n; ++k) f(k);
        t.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n);
    }
    std::sort(t.begin(), t.end());
    return t[3];
}

void kernel_table_times() {
    // Blocks of coefficients as pictures give them: DC alone, the top-left corner, and the
    // whole block; the inverse DCT of each kind is timed over a rotating set.
    constexpr int nb = 64;
    static s16 blocks[3][nb][64];
    std::uint32_t seed = 1;
    auto rnd = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 16; };
    for (int b = 0; b < nb; ++b)
        for (int i = 0; i < 64; ++i) {
            int r = i / 8, c = i % 8;
            s16 v = s16(int(rnd() % 400) - 200);
            blocks[0][b][i] = i == 0 ? v : 0;
            blocks[1][b][i] = r < 4 && c < 4 ? v : 0;
            blocks[2][b][i] = s16(v / (1 + r + c));
        }
    static u16 strip[16 * 4096];
    wbuf = strip;
    for (s16& y : ya) y = s16(int(rnd() % 16384) - 8192);
    for (int i = 0; i < 64; ++i) { cb[i] = s16(int(rnd() % 8192) - 4096); cr[i] = s16(int(rnd() % 8192) - 4096); }
    // Colour conversion and packing as the decoder calls them, in one slot, and for 2x2 also
    // as the two routines one after the other.
    std::printf("%-8s %10s %10s %10s %12s %12s %12s %12s\n", "kernels", "idct DC", "idct 4x4",
                "idct full", "ctd4;vtd4w", "ctd4_vtd4w", "ctd1_vtd1w", "grey_vtd1w");
    s16 out[64];
    for (const kernel_table* t : kernel_families()) {
        double v[7];
        for (int kind = 0; kind < 3; ++kind)
            v[kind] = ns_per_call([&](int k) {
                std::memcpy(ded, blocks[kind][k % nb], sizeof ded);
                t->idct(out);
            }, 200000);
        v[3] = ns_per_call([&](int k) { t->ctd4(); t->vtd4w(u32(16 * (k % 256)), 4096 - 16); }, 50000);
        v[4] = ns_per_call([&](int k) { t->ctd4_vtd4w(u32(16 * (k % 256)), 4096 - 16); }, 50000);
        v[5] = ns_per_call([&](int k) { t->ctd1_vtd1w(u32(8 * (k % 512)), 4096 - 8); }, 100000);
        v[6] = ns_per_call([&](int k) { t->ctd1_grey_vtd1w(u32(8 * (k % 512)), 4096 - 8); }, 100000);
        std::printf("%-8s %10.1f %10.1f %10.1f %12.1f %12.1f %12.1f %12.1f\n", t->name, v[0], v[1],
                    v[2], v[3], v[4], v[5], v[6]);
    }
    wbuf = nullptr;
}

const char* base(const char* p) {
    const char* s = std::strrchr(p, '/');
    return s ? s + 1 : p;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("GAINIT", "null", 1);
    con_capture(&sink);
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        for (const decoder& d : decoders)
            if (std::strcmp(d.name, argv[2]) == 0) {
                size2 sz;
                double t = d.run(argv[3], &sz);
                std::printf("%s %s %dx%d %.4f s\n", d.name, base(argv[3]), sz.w, sz.h, t);
                return 0;
            }
        std::fprintf(stderr, "unknown decoder %s\n", argv[2]);
        return 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: moxi_bench FILE... | --once DECODER FILE | --kernels\n");
        return 2;
    }
    std::printf("processor: %s\nMOXI kernels: %s\n", cpu_model().c_str(), kern.name);
    if (argc == 2 && std::strcmp(argv[1], "--kernels") == 0) {
        std::printf("nanoseconds per call (median of 7 rounds)\n");
        kernel_table_times();
        return 0;
    }
    std::printf("peak resident set of an idle child of the harness: %ld KiB\n", idle_peak());
    std::printf("%-30s %-14s %5s %9s %10s %9s %10s\n", "picture", "decoder", "runs", "MPix/s",
                "time/ljt", "vs stb", "peak KiB");
    for (int i = 1; i < argc; ++i) {
        result r[3];
        measure(argv[i], r);
        double mpix = double(r[0].sz.w) * r[0].sz.h / 1e6;
        for (int k = 0; k < 3; ++k)
            std::printf("%-30s %-14s %5d %9.1f %10.2f %9.2f %10ld\n", base(argv[i]),
                        decoders[k].name, r[k].runs, mpix / r[k].median,
                        r[k].median / r[0].median, r[2].median / r[k].median, r[k].peak_kib);
        std::fflush(stdout);
    }
    return 0;
}
