// file.cpp - file handles over POSIX descriptors or registered memory blocks.
#include "file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {
struct mem_file {
    std::string name;
    const u8* data;
    std::size_t size;
};
// A negative fd sends reads and seeks to data, size and pos; with a system descriptor those three
// stay unused and the kernel keeps the position.
struct open_file {
    bool used = false;
    int fd = -1;                  // system descriptor, or -1 for a memory file
    const u8* data = nullptr;
    std::size_t size = 0, pos = 0;
    bool fails = false;           // reads count down fail_after_k (tests)
};
std::vector<mem_file> mem_files;
std::vector<u8> stdin_bytes;      // standard input, once f_stdin_load has read it
bool stdin_loaded = false;
int last_errno = 0;
std::string fail_name;
int fail_after_k = -1;
// Slot 0 is never handed out, because handles start at 1.
open_file files[8];               // the viewer holds at most two files at once
}  // namespace

void f_mem_add(const char* name, const void* data, std::size_t size) {
    mem_files.push_back({name, static_cast<const u8*>(data), size});
}

int f_errno() { return last_errno; }

// The bytes gathered before a failing read stay in stdin_bytes, but stdin_loaded is not set by
// that call. Handles on "-" point into this vector, so none may be in use when it is loaded again
// or cleared.
int f_stdin_load() {
    stdin_bytes.clear();
    u8 buf[65536];
    for (;;) {
        ssize_t r = ::read(0, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { last_errno = errno; return -1; }
        if (r == 0) break;
        stdin_bytes.insert(stdin_bytes.end(), buf, buf + r);
    }
    stdin_loaded = true;
    return 0;
}

void f_mem_clear() {
    mem_files.clear();
    stdin_bytes.clear();
    stdin_loaded = false;
    fail_name.clear();
    fail_after_k = -1;
}

// The name is compared in f_open, so this must be called before the file is opened.
void f_fail_reads(const char* name, int after_k) {
    fail_name = name;
    fail_after_k = after_k;
}

int f_open(const char* name) {
    int h = 1;
    while (h < 8 && files[h].used) ++h;
    if (h == 8) return -1;
    open_file f;
    f.used = true;
    bool found = false;
    // Cleared so that a name missing from a memory-only run reports 0 and not an older error.
    last_errno = 0;
    if (stdin_loaded && std::strcmp(name, "-") == 0) {
        f.data = stdin_bytes.data();
        f.size = stdin_bytes.size();
        found = true;
    }
    for (const mem_file& m : mem_files)
        if (!found && m.name == name) { f.data = m.data; f.size = m.size; found = true; break; }
    if (!found) {
        if (!mem_files.empty()) return -1;  // a memory-only run touches no disk
        int fd;
        do fd = ::open(name, O_RDONLY | O_CLOEXEC); while (fd < 0 && errno == EINTR);
        if (fd < 0) { last_errno = errno; return -1; }
        struct stat st;
        bool dir = false;
        // Opening a directory read-only succeeds, so it has to be turned down here. The error
        // number is saved before close, which may change errno.
        if (fstat(fd, &st) != 0 || (dir = S_ISDIR(st.st_mode))) {
            last_errno = dir ? EISDIR : errno;
            ::close(fd);
            return -1;
        }
        f.fd = fd;
    }
    if (!fail_name.empty() && fail_name == name) f.fails = true;
    // The slot is taken only now, so the failing returns above leave it free.
    files[h] = f;
    return h;
}

int f_read(int h, void* buf, int n) {
    if (h < 1 || h >= 8 || !files[h].used || n < 0) return -1;
    open_file& f = files[h];
    if (f.fails) {
        // With fail_after_k at 2, two reads pass (2, 1, 0) and the third and later ones return -1.
        // A negative count never fails.
        if (fail_after_k == 0) return -1;
        if (fail_after_k > 0) --fail_after_k;
    }
    if (f.fd < 0) {
        // f_seek may have put pos beyond the end; the unsigned subtraction would then wrap to a
        // huge count.
        std::size_t left = f.pos < f.size ? f.size - f.pos : 0;
        std::size_t k = left < std::size_t(n) ? left : std::size_t(n);
        if (k) std::memcpy(buf, f.data + f.pos, k);
        f.pos += k;
        return int(k);
    }
    // A read of a pipe or terminal may deliver less than asked before the end; keep
    // reading so that a fill holds what a whole read of a file would.
    int got = 0;
    while (got < n) {
        ssize_t r = ::read(f.fd, static_cast<u8*>(buf) + got, std::size_t(n - got));
        if (r < 0 && errno == EINTR) continue;
        // Bytes already read are delivered first; an error that persists shows as -1 on the next
        // call.
        if (r < 0) { last_errno = errno; return got ? got : -1; }
        if (r == 0) break;
        got += int(r);
    }
    return got;
}

int f_seek(int h, long offset) {
    if (h < 1 || h >= 8 || !files[h].used || offset < 0) return -1;
    open_file& f = files[h];
    // An offset beyond the end is accepted, as lseek does for a file; the next read then returns
    // 0.
    if (f.fd < 0) { f.pos = std::size_t(offset); return 0; }
    if (::lseek(f.fd, offset, SEEK_SET) < 0) { last_errno = errno; return -1; }
    return 0;
}

long f_tell(int h) {
    if (h < 1 || h >= 8 || !files[h].used) return 0;
    open_file& f = files[h];
    if (f.fd < 0) return long(f.pos);
    off_t p = ::lseek(f.fd, 0, SEEK_CUR);
    return p < 0 ? 0 : long(p);
}

void f_close(int h) {
    // Closing a free or out-of-range handle does nothing, so exit paths may close without
    // checking.
    if (h < 1 || h >= 8 || !files[h].used) return;
    if (files[h].fd >= 0) ::close(files[h].fd);
    files[h] = open_file{};
}

int f_close_all() {
    int n = 0;
    for (int h = 1; h < 8; ++h)
        if (files[h].used) { f_close(h); ++n; }
    return n;
}
