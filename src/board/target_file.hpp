// target_file.hpp - a file a driver writes, put under its name only when it is complete:
// written as a temporary beside the target, created anew (never an existing file, never
// through a link), then renamed over the target. A failure leaves any existing file as it
// was and no temporary behind.
#pragma once
#include <string>

struct target_file {
    std::string path;     // the target, as GAINIT names it
    std::string tmp;      // the temporary being written, in the same folder; empty when none
    int fd = -1;          // open for writing from target_open until the caller closes it
    bool direct = false;  // the target itself is written (a device, a pipe): no rename
};

// Opens t for writing path: a fresh temporary beside it, or, when devices is true and path
// names something other than a regular file or a folder (/dev/null, a pipe), or a file
// reached through /dev/stdout or /dev/fd/N, that itself. Returns t.fd, or -1 with errno
// set and nothing created.
int target_open(target_file& t, const std::string& path, bool devices);
// Puts the finished temporary in the target's place (a device needs nothing). False with
// errno set when it cannot be, and then the temporary is gone. Call after closing t.fd.
bool target_commit(target_file& t);
// A file written directly through a descriptor's name is cut to what was written, so that
// nothing of an older file stays behind it; true for everything else. Call after the
// last write has reached t.fd, before closing it. False with errno set when it fails.
bool target_cut(const target_file& t);
// Gives the finished temporary the target's name only where no file has it (link never
// replaces). False with errno set otherwise; the temporary is kept either way.
bool target_link_new(target_file& t);
// Removes the temporary, if there is one.
void target_drop(target_file& t);
