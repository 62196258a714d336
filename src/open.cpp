// open.cpp - opening the picture (the name fallback, or standard input for "-") and the
// PICT scan: whether the file is a Macintosh PICT holding QuickTime JPEG data, and how
// tall the whole picture is. The scan reads through a second handle on the open file, so
// the decoder's handle stays at the start.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag.hpp"
#include "driver.hpp"
#include "moxi.hpp"
#include "names.hpp"
#include "platform/file.hpp"
#include "state.hpp"

namespace {

// ASCII letters match without regard to case; every other byte must be equal.
bool field_is(const u8* c, const char* want, int n) {
    for (int k = 0; k < n; ++k) {
        u8 a = c[k], b = u8(want[k]);
        if (a >= 'A' && a <= 'Z') a = u8(a + 32);
        if (a != b) return false;
    }
    return true;
}

// Records why try `which` of the name fallback failed; the run's result for it.
opened open_failed(f_why why, int err, int which) {
    switch (why) {
        case fw_memory: diag(1, d_nomem, u32(f_asked()), nomem_pipe); return opened::no_memory;
        case fw_too_long: diag(-1, d_stream_long, 0); break;
        case fw_terminal: case fw_device: case fw_handles:
            diag(-1, d_refused, why, u32(which));
            break;
        default: diag(-1, d_open, u32(err), u32(which)); break;
    }
    return opened::failed;
}

// Tries fnamei as typed, then with .jpg, then with .pic. When none opens, the first
// failure that was not a missing file is recorded with the name it came from. A stream
// read to its end (or as far as memory went) is not tried again under other names.
opened open_file() {
    int err = 0, which = 0;
    f_why why = fw_none;
    for (int k = 0; k < name_tries; ++k) {
        std::snprintf(fname, sizeof fname, "%s%s", fnamei, name_ext(fnamei, k));
        int h = f_open(fname);
        if (h >= 0) {
            handle = s16(h);
            return opened::ok;
        }
        f_why w = f_why_failed();
        int e = f_errno();
        bool missing = w == fw_system && (e == ENOENT || e == 0);
        if (!missing && why == fw_none) { why = w; err = e; which = k; }
        if (w == fw_memory || w == fw_too_long) break;
    }
    std::snprintf(fname, sizeof fname, "%s%s", fnamei, name_ext(fnamei, which));
    return open_failed(why, err, which);
}

// Standard input, read into memory at once and read like a file from then on. A terminal
// on standard input holds no picture.
opened open_stdin() {
    int h = f_open_stdin();
    if (h < 0) {
        switch (f_why_failed()) {
            case fw_terminal: diag(-1, d_stdin_tty); break;
            case fw_too_long: diag(-1, d_stream_long, 1); break;
            case fw_memory:
                diag(1, d_nomem, u32(f_asked()), nomem_stdin);
                return opened::no_memory;
            default: diag(-1, d_stdin_read, u32(f_errno())); break;
        }
        return opened::failed;
    }
    handle = s16(h);
    std::snprintf(fname, sizeof fname, "-");
    return opened::ok;
}

// Reads the n-byte field at offset into c. Returns 1 when it was read whole, 0 when it lies
// (partly) beyond the end of the file, which makes the file no PICT; otherwise the number
// of the message: msg for a failed positioning, msg + 1 for a read that reported an error.
int pict_field(int fd, long offset, u8* c, int n, int msg) {
    auto failed = [&](int m) {
        diag(0, d_pict_read, u32(m), u32(f_errno()));
        diag_r.at = u32(offset);
        return m;
    };
    if (f_seek(fd, offset) != 0) return failed(msg);
    for (int got = 0; got < n;) {
        int r = f_read(fd, c + got, n - got);
        if (r < 0) return failed(msg + 1);
        if (r == 0) return 0;
        got += r;
    }
    return 1;
}

}  // namespace

opened open_picture(bool too_long, bool* from_stdin) {
    *from_stdin = false;
    if (too_long) {
        diag(-1, d_open, ENAMETOOLONG);
        return opened::failed;
    }
    opened o = open_file();
    if (o == opened::failed && !std::strcmp(fnamei, "-") && diag_r.kind == d_open &&
        diag_r.a == 0) {
        diag_clear();
        o = open_stdin();
        *from_stdin = o == opened::ok;
    }
    return o;
}

bool names_pict(const char* name) {
    std::size_t n = std::strlen(name);
    return n > 5 && field_is(reinterpret_cast<const u8*>(name + n - 4), ".pic", 4);
}

int file_head(u8* head, int n) {
    int fd = f_again(handle);
    if (fd < 0) return 0;
    int got = f_read(fd, head, n);
    f_close(fd);
    return got < 0 ? 0 : got;
}

int mac() {
    int fd = f_again(handle);
    if (fd < 0) {
        diag(0, d_pict_read, 6, u32(f_errno()));
        return mac_failed;
    }
    // "appl" at 658 for a bare PICT file, at 786 behind a 128-byte header; then "Vjpeg"
    // at 641 and the height (the frame's bottom) at 518 from the start of the PICT data.
    u8 c[6];
    int type = 0;
    int r = pict_field(fd, 658, c, 5, 7);
    if (r == 1 && !field_is(c, "appl", 5)) {
        type = 128;
        r = pict_field(fd, 786, c, 5, 9);
        if (r == 1 && !field_is(c, "appl", 5)) r = 0;
    }
    if (r == 1) {
        r = pict_field(fd, type + 641, c, 6, 11);
        if (r == 1 && !field_is(c, "vjpeg", 6)) r = 0;
    }
    if (r == 1) r = pict_field(fd, type + 518, c, 2, 13);
    f_close(fd);
    if (r == 1) return s16(u16(c[0] << 8 | c[1]));
    if (r == 0) return -1;
    return mac_failed;
}
