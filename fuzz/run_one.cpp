// run_one.cpp - the fuzz targets' whole run: the input byte that picks the options, and the
// checks that turn an undefined ending into an abort.
#include "run_one.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inproc.hpp"
#include "msg.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOXI_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MOXI_HEAP_HOOKS)
#define MOXI_HEAP_HOOKS 1
#endif

#ifdef MOXI_HEAP_HOOKS
// From the sanitizer runtime's allocator interface (declared here: not every compiler
// ships the header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "run_one: %s\n", what);
    std::abort();
}

#ifdef MOXI_HEAP_HOOKS
// Heap bytes live while a run is measured, and their peak. The viewer's own memory is
// the three blocks; the rest may only be the console text, which grows with what the
// file prints (its comments), never with what it asks to be decoded.
bool counting = false;
long live_bytes = 0, peak_bytes = 0;
void on_malloc(const volatile void*, std::size_t n) {
    if (!counting) return;
    live_bytes += long(n);
    if (live_bytes > peak_bytes) peak_bytes = live_bytes;
}
void on_free(const volatile void* p) {
    if (!counting || !p) return;
    live_bytes -= long(__sanitizer_get_allocated_size(p));
}
#endif

// A run ends with one line of the program's own: the size line of the last picture shown,
// or the one message of its failure.
bool ends_defined(const std::string& out) {
    if (out.empty() || out.back() != '\n') return false;
    std::size_t b = out.rfind('\n', out.size() - 2);
    std::string last = out.substr(b == std::string::npos ? 0 : b + 1);
    last.pop_back();
    if (last.rfind(m_imgsize, 0) == 0) return true;
    for (const char* m : {m_notjpeg, m_param_img, m_expand, m_size})
        if (last == m) return true;
    std::string rd = m_read;
    for (int k : {2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14})
        if (last == rd + std::to_string(k)) return true;
    return false;
}

void once() {
    static bool done = false;
    if (done) return;
    done = true;
#ifdef MOXI_HEAP_HOOKS
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif
}

void watch_heap(bool on) {
#ifdef MOXI_HEAP_HOOKS
    if (on) live_bytes = peak_bytes = 0;
    counting = on;
#else
    (void)on;
#endif
}

}  // namespace

void run_one(const u8* data, std::size_t size, const char* name) {
    once();
    if (size < 1) return;
    u8 opt = data[0];
    inproc_run r;
    r.files.push_back({name, data + 1, size - 1});
    // Bits 5-7: 0, every read succeeds; k + 1, each handle of the file reads k times and
    // then fails, so that the read errors of the PICT scan, the first fill and the refills
    // are reached too.
    if (opt >> 5) {
        r.fail_name = name;
        r.fail_after = (opt >> 5) - 1;
    }
    // Bits 0-2: no option (0, 6, 7) or /1 to /5; bit 3: /M; bit 4: options before the name.
    std::vector<std::string> opts;
    int m = opt & 7;
    if (m >= 1 && m <= 5) opts.push_back(std::string("/") + char('0' + m));
    if (opt & 8) opts.push_back("/M");
    if (opt & 16) r.args = opts;
    r.args.push_back(name);
    if (!(opt & 16)) r.args.insert(r.args.end(), opts.begin(), opts.end());
    r.watch = watch_heap;

    inproc_result res = run_inproc(r);
#ifdef MOXI_HEAP_HOOKS
    // The blocks (360,446 bytes at most) plus the console text, which is bounded by what
    // the run prints; twice the text allows for the growth of the strings that hold it.
    long allowed = 360446 + 2 * long(res.out.capacity()) + 8192;
    if (peak_bytes > allowed) fail("heap use beyond the memory blocks");
#endif
    if (res.status != 0 && res.status != 1 && res.status != -1 && res.status != -2)
        fail("undefined exit status");
    if (res.status >= 0 && !ends_defined(res.out)) fail("run ended without its message");
    if (res.status == 0 && res.out.rfind(m_imgsize) == std::string::npos)
        fail("a shown picture without its size line");
    if (!res.leaks.empty()) fail(res.leaks.c_str());
}
