// probe.cpp - connects to the display servers' sockets to learn whether one answers, so
// that neither SDL nor Xlib is asked to open a display that is not there (Xlib would wait
// on a stale TCP forwarding for as long as the network lets it).
#include "probe.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Connects a stream socket to addr, waiting at most timeout_ms: true when something
// listens there.
bool reaches(int family, const sockaddr* addr, socklen_t len, int timeout_ms) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, addr, len) == 0;
    if (!ok && errno == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        int err = 0;
        socklen_t el = sizeof err;
        ok = poll(&p, 1, timeout_ms) == 1 &&
             getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
    }
    ::close(fd);
    return ok;
}

// A local socket by path; abstract (a name in the abstract namespace) when asked.
bool reaches_unix(const std::string& path, bool abstract) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::size_t off = abstract ? 1 : 0;
    if (path.size() + off >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path + off, path.data(), path.size());
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + off + path.size() +
                              (abstract ? 0 : 1));
    return reaches(AF_UNIX, reinterpret_cast<const sockaddr*>(&a), len, 500);
}

found answer(bool ok) { return ok ? found::answers : found::silent; }

// TCP port 6000 + num on host, every address the name has.
found reaches_tcp(const std::string& host, int num) {
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string port = std::to_string(6000 + num);
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return found::silent;
    bool ok = false;
    for (addrinfo* a = list; a && !ok; a = a->ai_next)
        ok = reaches(a->ai_family, a->ai_addr, a->ai_addrlen, 500);
    freeaddrinfo(list);
    return answer(ok);
}

}  // namespace

// The local socket for ":N" (the abstract name first, as Xlib tries it, then the file),
// TCP port 6000 + N for "host:N". Each try is given half a second, so that a stale DISPLAY
// (an ended ssh session's forwarding, a server that has gone) costs no more before the
// next driver.
found probe_x11(const char* d) {
    if (!d || !*d) return found::unset;
    std::string s = d;
    std::size_t colon = s.rfind(':');
    if (colon == std::string::npos) return found::silent;
    std::string host = s.substr(0, colon);
    int num = std::atoi(s.c_str() + colon + 1);
    if (host.rfind("unix/", 0) == 0) host = host.substr(5);
    else if (host.rfind("tcp/", 0) == 0) host = host.substr(4);
    if (host.empty() || host == "unix") {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(num);
        return answer(reaches_unix(path, true) || reaches_unix(path, false));
    }
    if (host[0] == '/') return answer(reaches_unix(s.substr(0, colon), false));
    return reaches_tcp(host, num);
}

found probe_wayland(const char* w) {
    if (!w || !*w) return found::unset;
    std::string path = w;
    if (path[0] != '/') {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) return found::silent;
        path = std::string(dir) + "/" + path;
    }
    return answer(reaches_unix(path, false));
}
