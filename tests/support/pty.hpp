// pty.hpp - a program on the slave side of a pseudo-terminal made here, which is its
// controlling terminal, the test holding the master side: the one way every test starts
// the viewer on a terminal. Header-only and free of the test framework, so that the test
// programs, the environment and fault tables and the terminal guard all share it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace t::pty {

inline double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The calling process's environment with ops applied in order: "NAME=value" sets NAME,
// "-NAME" removes it.
inline std::vector<std::string> environment(const std::vector<std::string>& ops) {
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) e.push_back(*p);
    for (const std::string& op : ops) {
        bool remove = !op.empty() && op[0] == '-';
        std::string name = remove ? op.substr(1) : op.substr(0, op.find('='));
        if (!remove && op.find('=') == std::string::npos) continue;
        for (std::size_t k = 0; k < e.size();) {
            if (e[k].compare(0, name.size() + 1, name + "=") == 0) e.erase(e.begin() + long(k));
            else ++k;
        }
        if (!remove) e.push_back(op);
    }
    return e;
}

// argv[0] as a path: as given when it holds a slash, else looked up in PATH.
inline std::string program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t b = 0; b <= dirs.size();) {
        std::size_t e = dirs.find(':', b);
        if (e == std::string::npos) e = dirs.size();
        std::string cand = dirs.substr(b, e - b) + "/" + name;
        if (access(cand.c_str(), X_OK) == 0) return cand;
        b = e + 1;
    }
    return name;
}

struct options {
    int cols = 80, rows = 24, xpix = 0, ypix = 0;
    int in_fd = -1, out_fd = -1, err_fd = -1;   // -1: the terminal
    int ctty = -1;   // start_without_terminal: a terminal to make the controlling one after all
    // Applied in order to this process's environment: "NAME=value" sets NAME, "-NAME"
    // removes it.
    std::vector<std::string> env;
    std::string cwd;
    // In the child, last: only what is safe after fork in a process with threads
    // (setrlimit, signal dispositions).
    std::function<void()> before_exec;
};

// What a child needs, made before fork, so that after fork it only calls what is safe in
// a process with threads.
struct exec_plan {
    std::vector<std::string> args, envv;
    std::string path;
    std::vector<char*> a, e;
    exec_plan(const std::vector<std::string>& argv, const options& o)
        : args(argv), envv(environment(o.env)), path(program_path(args[0])) {
        for (auto& x : args) a.push_back(x.data());
        for (auto& x : envv) e.push_back(x.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
    }
    exec_plan(const exec_plan&) = delete;
    exec_plan& operator=(const exec_plan&) = delete;

    // In the child: a session of its own with ctty (if any) its controlling terminal,
    // o's descriptors on 0, 1 and 2 (fallback where o has none; -1: /dev/null), the
    // signal state a shell gives a program, then the program.
    [[noreturn]] void exec(const options& o, int ctty, int fallback) {
        setsid();
        if (ctty >= 0) ioctl(ctty, TIOCSCTTY, 0);
        if (fallback < 0) fallback = open("/dev/null", O_RDWR);
        dup2(o.in_fd >= 0 ? o.in_fd : fallback, 0);
        dup2(o.out_fd >= 0 ? o.out_fd : fallback, 1);
        dup2(o.err_fd >= 0 ? o.err_fd : fallback, 2);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        if (o.before_exec) o.before_exec();
        execve(path.c_str(), a.data(), e.data());
        _exit(127);
    }
};

struct child {
    pid_t pid = -1;
    int master = -1;        // non-blocking
    int slave = -1;         // kept open so that the terminal's modes can be read
    struct termios before {};
    int status = -1;        // waitpid status once the program has ended, else -1

    child() = default;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child() {
        if (pid > 0 && status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }

    // Starts argv[0] (a path, or a name looked up in PATH) with argv. The child leads a session of its own whose
    // controlling terminal is the slave, as a shell in a terminal starts a program.
    bool start(const std::vector<std::string>& argv, const options& o = {}) {
        struct winsize ws = {};
        ws.ws_col = (unsigned short)o.cols;
        ws.ws_row = (unsigned short)o.rows;
        ws.ws_xpixel = (unsigned short)o.xpix;
        ws.ws_ypixel = (unsigned short)o.ypix;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        tcgetattr(slave, &before);
        exec_plan plan(argv, o);
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) plan.exec(o, slave, slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // True once the program has ended (its status is then in status).
    bool ended() {
        if (status == -1 && pid > 0) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) status = st;
        }
        return status != -1;
    }

    // Appends what the program wrote, waiting up to ms milliseconds for the first byte;
    // false when nothing came.
    bool read_some(std::string& out, int ms) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[65536];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, std::size_t(n));
        return true;
    }
    void read_all(std::string& out) {
        while (read_some(out, 0)) {}
    }

    void type(const std::string& s) {
        for (std::size_t k = 0; k < s.size();) {
            ssize_t n = write(master, s.data() + k, s.size() - k);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                struct pollfd p = {master, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            if (n <= 0) return;
            k += std::size_t(n);
        }
    }

    // Reads until the program ends or secs pass; true when it ended. A program that
    // outlives the deadline is killed (status then says SIGKILL) and false returned.
    bool wait_end(std::string& out, double secs) {
        double end = now_s() + secs;
        while (!ended()) {
            if (now_s() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                read_all(out);
                return false;
            }
            read_some(out, 20);
        }
        read_all(out);
        return true;
    }

    // True while the program sleeps in poll(2) or ppoll(2).
    bool in_poll() const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
        long nr = -1;
        if (!(f >> nr)) return false;
#if defined(__x86_64__)
        return nr == 7 || nr == 271;
#elif defined(__aarch64__)
        return nr == 73;
#else
        return nr >= 0;
#endif
    }

    // The terminal is read raw, without echo, as the key wait reads it.
    bool raw() const {
        struct termios now;
        if (tcgetattr(slave, &now) != 0) return false;
        return !(now.c_lflag & ICANON) && !(now.c_lflag & ECHO);
    }
    // The terminal's modes are those it had before the program started.
    bool modes_restored() const {
        struct termios now;
        if (tcgetattr(slave, &now) != 0) return false;
        return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag &&
               now.c_oflag == before.c_oflag && now.c_cc[VMIN] == before.c_cc[VMIN];
    }
    // Bytes typed on the terminal that nobody read: a shell would get them.
    int unread() const {
        int n = -1;
        ioctl(slave, FIONREAD, &n);
        return n;
    }
};

// Starts argv as child::start does but in a session without a terminal (unless o.ctty
// names one of the caller's): standard input, output and error are o's descriptors (-1:
// /dev/null), and o's size fields are unused. Returns the pid, or -1.
inline pid_t start_without_terminal(const std::vector<std::string>& argv, const options& o) {
    exec_plan plan(argv, o);
    pid_t pid = fork();
    if (pid != 0) return pid;
    plan.exec(o, o.ctty, -1);
}

// What a waitpid status says, for failure messages.
inline std::string describe(int st) {
    if (st == -1) return "still running";
    if (WIFEXITED(st)) return "status " + std::to_string(WEXITSTATUS(st));
    if (WIFSIGNALED(st)) return std::string("signal ") + strsignal(WTERMSIG(st));
    return "stopped";
}

}  // namespace t::pty
