// target_file.cpp - the temporary a driver writes beside its target, and its renaming.
#include "target_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// A name of its own beside the target: ".NAME.PID.RANDOM.tmp", hidden as dot files are.
std::string temp_name(const std::string& path, unsigned tag) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char t[32];
    std::snprintf(t, sizeof t, ".%ld.%08x.tmp", long(::getpid()), tag);
    return dir + "." + base + t;
}

// The folder path is in, with every link resolved; empty when that cannot be known.
std::string real_dir(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* r = ::realpath(dir.c_str(), nullptr);
    std::string s = r ? r : "";
    std::free(r);
    return s;
}

// Opens path to write it as it is: a device or a pipe (/dev/null, a terminal), or a file
// reached through the system's own names for open files (/dev/stdout, /dev/fd/N), which
// the caller already holds and which no temporary could replace. -1 with errno EEXIST when
// path is none of these (or is gone), and then takes the temporary.
int open_device(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        errno = EEXIST;
        return -1;
    }
    bool reg = S_ISREG(st.st_mode);
    if (reg) {
        std::string dir = real_dir(path);
        if (dir != "/dev" && dir.compare(0, 6, "/proc/") != 0) {
            errno = EEXIST;
            return -1;
        }
    }
    // No O_CREAT: what is opened is what was looked at, or nothing. The kind is checked
    // again on what was opened, in case the name changed in between.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) errno = EEXIST;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) != reg) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

}  // namespace

int target_open(target_file& t, const std::string& path, bool devices) {
    t = target_file{};
    t.path = path;
    if (devices) {
        t.fd = open_device(path);
        if (t.fd >= 0 || errno != EEXIST) {
            t.direct = t.fd >= 0;
            return t.fd;
        }
    }
    // Exclusive creation without following a link: neither an existing file nor a link
    // planted under the temporary's name is ever written through.
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        std::string name = temp_name(path, unsigned(rd()));
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            t.tmp = name;
            t.fd = fd;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool target_commit(target_file& t) {
    if (t.direct) return true;
    if (::rename(t.tmp.c_str(), t.path.c_str()) != 0) {
        int e = errno;
        target_drop(t);
        errno = e;
        return false;
    }
    t.tmp.clear();
    return true;
}

bool target_cut(const target_file& t) {
    struct stat st;
    if (!t.direct || ::fstat(t.fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    off_t end = ::lseek(t.fd, 0, SEEK_CUR);
    return end >= 0 && (st.st_size == end || ::ftruncate(t.fd, end) == 0);
}

bool target_link_new(target_file& t) {
    if (t.direct) return true;
    return ::link(t.tmp.c_str(), t.path.c_str()) == 0;
}

void target_drop(target_file& t) {
    if (!t.tmp.empty()) ::unlink(t.tmp.c_str());
    t.tmp.clear();
}
