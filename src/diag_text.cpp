// diag_text.cpp - the English reason the run's end writes on standard error, made from the
// diagnostic record once a run has failed: the command line, the file, memory and the
// display here, the stream's own reasons in diag_stream.cpp.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag.hpp"
#include "diag_text.hpp"
#include "names.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "state.hpp"

// Formats into a fixed buffer and returns a copy as a string, so the result may outlive the call.
// Arguments must match the format as for printf; a std::string has to be passed through c_str().
std::string diag_fmt(const char* f, ...) {
    // Text beyond 511 characters is cut off, not written past the buffer. Long file names can
    // reach that, above all where a message repeats the name.
    char b[512];
    va_list ap_;
    va_start(ap_, f);
    std::vsnprintf(b, sizeof b, f, ap_);
    va_end(ap_);
    return b;
}

namespace {

// A reference to the function itself. A second variadic function could not pass its arguments on
// to diag_fmt.
auto& fmt = diag_fmt;

// "NAME.jpg: " when try k of the name fallback is not the name as typed.
std::string which_try(u32 k) {
    // Try 0 is the name as typed and gets no prefix. The remainder keeps the index given to
    // name_ext below name_tries whatever the record holds.
    return k ? fmt("%s%s: ", fnamei, name_ext(fnamei, int(k % name_tries))) : "";
}

std::string open_failed() {
    const diag_rec& r = diag_r;
    switch (r.a) {
        // An errno of 0 means that every name of the fallback was missing, so the message lists
        // them all; an empty name was never a file name and is told apart first.
        case 0:
            if (!fnamei[0]) return "no file name given";
            return fmt("no such file (tried %s, %s%s, %s%s)", fnamei, fnamei, name_ext(fnamei, 1),
                       fnamei, name_ext(fnamei, 2));
        case EISDIR: return which_try(r.b) + "is a directory";
        case ENAMETOOLONG:
            // Measures fname, not fnamei, which is the name as typed.
            return which_try(r.b) + fmt("the name is longer than the system allows (%zu bytes)",
                                        std::strlen(fname));
        default: return which_try(r.b) + std::strerror(int(r.a));
    }
}

// A name that opened but holds nothing a file can be read from.
std::string refused() {
    const diag_rec& r = diag_r;
    if (r.a == fw_terminal) return which_try(r.b) + "is a terminal, which holds no picture";
    if (r.a == fw_device)
        return which_try(r.b) + "is a character device, not a file: it is not read";
    // Neither a terminal nor a device, so the remaining cause is that no file handle was free,
    // worded by the system's text for EMFILE.
    return which_try(r.b) + std::strerror(EMFILE);
}

std::string out_of_memory() {
    const diag_rec& r = diag_r;
    // Must be tested before b is compared with the nomem_* values: for an exception b is an error
    // code, and a code of 1 would otherwise be taken for nomem_stdin.
    if (r.kind == d_thrown) {
        if (r.a == thrown_alloc) return "not enough memory (an allocation failed)";
        if (r.a == thrown_system)
            return fmt("not enough memory: a thread or lock cannot be had (%s)",
                       std::strerror(int(r.b)));
        return "an unexpected failure of the C++ runtime";
    }
    if (r.b == nomem_stdin)
        return fmt("not enough memory to hold standard input (%u bytes asked for)", r.a);
    if (r.b == nomem_pipe)
        return fmt("not enough memory to hold the stream (%u bytes asked for)", r.a);
    return fmt("not enough memory (%u bytes asked for)", r.a);
}

std::string bad_params() {
    const diag_rec& r = diag_r;
    const char* opts = "the options are /1 to /5 and /M (moxi /? explains them)";
    if (r.a == 1) return "too many arguments: a file name and at most two options";
    if (r.a == 2) return fmt("unknown option: %s", opts);
    // The remaining case is an unknown option that names a path, with b the errno of its open. The
    // two commonest causes are worded as in open_failed.
    const char* what = r.b == ENOENT ? "no such file" : r.b == EISDIR ? "is a directory"
                                                                        : std::strerror(int(r.b));
    return fmt("%s, and not an option: %s", what, opts);
}

}  // namespace

std::string diag_reason(s16 val, int band, const u8* head, int head_n) {
    const diag_rec& r = diag_r;
    switch (r.kind) {
        case d_open: return open_failed();
        case d_stdin_tty:
            return "standard input is a terminal: give a file name, or pipe a picture into moxi -";
        case d_stdin_read: return fmt("standard input cannot be read: %s", std::strerror(int(r.a)));
        case d_refused: return refused();
        case d_stream_long:
            return fmt("%s holds more than %zu MiB, more than a picture within the limits can need",
                       r.a ? "standard input" : "the stream", f_stream_max >> 20);
        case d_nomem: case d_thrown: return out_of_memory();
        case d_pict_read:
            // Message 6 must be taken out first: being even, it would otherwise be reported below
            // as a failed read.
            if (r.a == 6) return fmt("the file does not open a second time: %s",
                                     std::strerror(int(r.b)));
            // Odd message numbers are failed positionings and even ones failed reads: 7 is the
            // former, 8 the latter. A zero errno is replaced by EIO.
            return fmt(r.a % 2 ? "cannot position the file at byte %u: %s"
                               : "a read of the file failed at byte %u: %s",
                       r.at, std::strerror(int(r.b ? r.b : EIO)));
        case d_first_read: return fmt("the file cannot be read: %s", std::strerror(int(r.a)));
        case d_params: return bad_params();
        // The board words its own reason (board_failure), which the run writes.
        case d_no_driver: return "no display driver";
        default: break;
    }
    // Kinds handled above return complete sentences; the stream's own kinds, and a record with no
    // kind, come here.
    std::string s = stream_reason(val, band, head, head_n);
    // band counts from 0, so band 1 is shown as "(band 2)". The first band gets no suffix.
    if (band > 0) s += fmt(" (band %d)", band + 1);
    return s;
}
