// file.cpp - file handles over POSIX descriptors, streams read into memory, or registered
// memory blocks. A handle is a position on a source; several handles may share one source
// (the PICT scan reads beside the decoder), and a source is let go with its last handle.
// Files are read with pread at the handle's own position, so nothing ever asks the system
// where a descriptor stands.
#include "file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "mem.hpp"

namespace {

constexpr int max_handles = 8;   // handles 1..7; the viewer holds at most two at once

struct mem_file {
    std::string name;
    const u8* data;
    std::size_t size;
};

// What handles read: a descriptor, or bytes in memory (owned when read from a stream).
struct source {
    int refs = 0;                 // handles on it; free when 0
    int fd = -1;                  // system descriptor, or -1 for bytes in memory
    const u8* data = nullptr;
    u8* owned = nullptr;          // data when this source holds it (from m_alloc)
    std::size_t size = 0;
    bool fails = false;           // reads count down fail_after_k (tests)
};

struct handle_rec {
    int src = -1;                 // index into sources; -1 when the handle is free
    std::size_t pos = 0;          // bytes before the next one a read delivers
};

struct file_state {
    std::vector<mem_file> mem_files;
    int last_errno = 0;
    f_why why = fw_none;
    std::size_t asked = 0;        // bytes of the request that failed (fw_memory)
    std::string fail_name;
    int fail_after_k = -1;
    source sources[max_handles];
    handle_rec handles[max_handles];
};
file_state fs;

source* src_of(int h) {
    if (h < 1 || h >= max_handles || fs.handles[h].src < 0) return nullptr;
    return &fs.sources[fs.handles[h].src];
}

// A free handle on source s (taking a reference), or -1.
int new_handle(int s) {
    for (int h = 1; h < max_handles; ++h)
        if (fs.handles[h].src < 0) {
            fs.handles[h] = {s, 0};
            ++fs.sources[s].refs;
            return h;
        }
    return -1;
}

// A source with no handle for a new open, or -1 when no handle is free either.
int free_source() {
    bool handle = false;
    for (int h = 1; h < max_handles; ++h) handle = handle || fs.handles[h].src < 0;
    for (int s = 0; handle && s < max_handles; ++s)
        if (fs.sources[s].refs == 0) return s;
    return -1;
}

int refuse(f_why why, int err = 0) {
    fs.why = why;
    fs.last_errno = err;
    return -1;
}

// Reads descriptor fd to its end into memory, within f_stream_max; 0, or -1 with the
// reason recorded.
int load_stream(int fd, source& s) {
    std::size_t cap = 0, n = 0;
    u8* buf = nullptr;
    for (;;) {
        if (n == cap) {
            // One byte beyond the bound tells a stream that is too long.
            std::size_t want = cap ? cap * 2 : std::size_t(64) << 10;
            if (want > f_stream_max + 1) want = f_stream_max + 1;
            if (want == cap) { m_free(buf); return refuse(fw_too_long); }
            u8* grown = static_cast<u8*>(m_grow(buf, want));
            if (!grown) { m_free(buf); fs.asked = want; return refuse(fw_memory, ENOMEM); }
            buf = grown;
            cap = want;
        }
        ssize_t r = ::read(fd, buf + n, cap - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { int e = errno; m_free(buf); return refuse(fw_system, e); }
        if (r == 0) break;
        n += std::size_t(r);
    }
    s.owned = buf;
    s.data = buf;
    s.size = n;
    return 0;
}

// Opens a name of the system on source s: a file or block device is read where it lies,
// a pipe or socket is read into memory, a terminal or other character device is refused.
int open_system(const char* name, source& s) {
    int fd;
    do fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC); while (fd < 0 && errno == EINTR);
    if (fd < 0) return refuse(fw_system, errno);
    struct stat st;
    int r = 0;
    if (fstat(fd, &st) != 0) r = refuse(fw_system, errno);
    else if (S_ISDIR(st.st_mode)) r = refuse(fw_system, EISDIR);
    else if (S_ISCHR(st.st_mode)) r = refuse(isatty(fd) ? fw_terminal : fw_device);
    else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) { s.fd = fd; return 0; }
    else r = load_stream(fd, s);
    ::close(fd);
    return r;
}

}  // namespace

void f_mem_add(const char* name, const void* data, std::size_t size) {
    fs.mem_files.push_back({name, static_cast<const u8*>(data), size});
}

int f_errno() { return fs.last_errno; }
f_why f_why_failed() { return fs.why; }
std::size_t f_asked() { return fs.asked; }

void f_mem_clear() {
    fs.mem_files.clear();
    fs.fail_name.clear();
    fs.fail_after_k = -1;
}

void f_fail_reads(const char* name, int after_k) {
    fs.fail_name = name;
    fs.fail_after_k = after_k;
}

int f_open(const char* name) {
    fs.why = fw_none;
    fs.last_errno = 0;
    int si = free_source();
    if (si < 0) return refuse(fw_handles, EMFILE);
    source s;
    bool found = false;
    for (const mem_file& m : fs.mem_files)
        if (m.name == name) { s.data = m.data; s.size = m.size; found = true; break; }
    if (!found) {
        if (!fs.mem_files.empty()) return refuse(fw_system, ENOENT);  // a memory-only run touches no disk
        if (open_system(name, s) != 0) return -1;
    }
    s.fails = !fs.fail_name.empty() && fs.fail_name == name;
    fs.sources[si] = s;
    return new_handle(si);   // free_source found a free handle too
}

int f_open_stdin() {
    fs.why = fw_none;
    fs.last_errno = 0;
    int si = free_source();
    if (si < 0) return refuse(fw_handles, EMFILE);
    if (isatty(0)) return refuse(fw_terminal);
    source s;
    if (load_stream(0, s) != 0) return -1;
    fs.sources[si] = s;
    return new_handle(si);
}

int f_again(int h) {
    if (!src_of(h)) return -1;
    int g = new_handle(fs.handles[h].src);
    if (g < 0) return refuse(fw_handles, EMFILE);
    return g;
}

int f_probe(const char* name) {
    for (const mem_file& m : fs.mem_files)
        if (m.name == name) return 0;
    if (!fs.mem_files.empty()) return ENOENT;
    // Without blocking: a pipe with no writer yet opens at once.
    int fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st;
    int e = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    return e;
}

int f_read(int h, void* buf, int n) {
    source* s = src_of(h);
    if (!s || n < 0) return -1;
    handle_rec& hr = fs.handles[h];
    if (s->fails) {
        if (fs.fail_after_k == 0) return -1;
        if (fs.fail_after_k > 0) --fs.fail_after_k;
    }
    if (s->fd < 0) {
        std::size_t left = hr.pos < s->size ? s->size - hr.pos : 0;
        std::size_t k = left < std::size_t(n) ? left : std::size_t(n);
        if (k) std::memcpy(buf, s->data + hr.pos, k);
        hr.pos += k;
        return int(k);
    }
    // A read may deliver less than asked before the end; keep reading so that a fill holds
    // what a whole read of the file would.
    int got = 0;
    while (got < n) {
        ssize_t r = ::pread(s->fd, static_cast<u8*>(buf) + got, std::size_t(n - got),
                            off_t(hr.pos));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { fs.last_errno = errno; return got ? got : -1; }
        if (r == 0) break;
        got += int(r);
        hr.pos += std::size_t(r);
    }
    return got;
}

int f_seek(int h, long offset) {
    if (!src_of(h) || offset < 0) return -1;
    fs.handles[h].pos = std::size_t(offset);
    return 0;
}

long f_tell(int h) { return src_of(h) ? long(fs.handles[h].pos) : 0; }

void f_close(int h) {
    source* s = src_of(h);
    if (!s) return;
    fs.handles[h] = handle_rec{};
    if (--s->refs > 0) return;
    if (s->fd >= 0) ::close(s->fd);
    m_free(s->owned);
    *s = source{};
}

int f_close_all() {
    int n = 0;
    for (int h = 1; h < max_handles; ++h)
        if (src_of(h)) { f_close(h); ++n; }
    return n;
}

void f_reset() {
    f_close_all();
    f_mem_clear();
    fs.last_errno = 0;
    fs.why = fw_none;
    fs.asked = 0;
}
