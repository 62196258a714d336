// pty_run.hpp - build/moxi on the slave side of a pseudo-terminal made here (its
// controlling terminal), the test playing the terminal on the master side: it reads
// everything written, answers the queries when a test asks it to (at once or late),
// types keys and sends signals.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pty_run {

const std::string moxi = MOXI_BIN;
const std::string sample = MOXI_SAMPLE;
const std::string tmpdir = MOXI_TMP;

inline double now_s() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct term_run {
    pid_t pid = -1;
    int master = -1;
    int slave = -1;            // kept open so the terminal's modes can be read at the end
    std::string out;           // everything the program wrote to the terminal
    std::string answer_da;     // the answer to ESC [ c, empty: none
    bool answer_kitty = false;
    std::string answer_gfx;    // the answer to ESC [ ? 2 ; 1 ; 0 S (the largest sixel image)
    long as_limit = 0;         // the program's address-space limit in bytes, 0: none
    double da_delay = 0;       // the answer to ESC [ c comes this late (seconds)
    std::size_t da_split = 0;  // and, when not 0, in two pieces 0.1 s apart, cut here
    std::size_t answered = 0;  // out is scanned for queries from here
    int in_fd = -1;            // standard input, when not the terminal
    int err_fd = -1;           // standard error, when not the terminal
    int status = -1;
    struct termios before;
    struct timed {
        double at;
        std::string s;
    };
    std::vector<timed> later;  // what the terminal writes later

    // Starts moxi with GAINIT=gainit on a cols x rows terminal of xpix x ypix pixels.
    void start(const std::string& gainit, const std::string& file, int cols = 80,
               int rows = 24, int xpix = 0, int ypix = 0,
               const std::map<std::string, std::string>& env = {}, int stdout_fd = -1) {
        struct winsize ws = {};
        ws.ws_col = (unsigned short)cols;
        ws.ws_row = (unsigned short)rows;
        ws.ws_xpixel = (unsigned short)xpix;
        ws.ws_ypixel = (unsigned short)ypix;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(in_fd >= 0 ? in_fd : slave, 0);
            dup2(stdout_fd >= 0 ? stdout_fd : slave, 1);
            dup2(err_fd >= 0 ? err_fd : slave, 2);
            if (slave > 2) close(slave);
            close(master);
            signal(SIGPIPE, SIG_DFL);   // as a shell starts a program
            signal(SIGINT, SIG_DFL);
            if (gainit.empty()) unsetenv("GAINIT");   // the default choice
            else setenv("GAINIT", gainit.c_str(), 1);
            setenv("LANG", "C.UTF-8", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            setenv("TERM", "xterm-256color", 1);
            unsetenv("COLORTERM");
            unsetenv("TERM_PROGRAM");
            for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            struct rlimit no_core = {0, 0};   // an abort leaves no core file behind
            setrlimit(RLIMIT_CORE, &no_core);
            if (as_limit > 0) {
                struct rlimit rl = {rlim_t(as_limit), rlim_t(as_limit)};
                setrlimit(RLIMIT_AS, &rl);
            }
            execl(moxi.c_str(), "moxi", file.c_str(), (char*)nullptr);
            _exit(127);
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }

    void answer() {
        for (;;) {
            std::size_t da = out.find("\x1b[c", answered);
            std::size_t kq = out.find("\x1b_Gi=31,", answered);
            std::size_t gq = out.find("\x1b[?2;1;0S", answered);
            std::size_t next = std::min(std::min(da, kq), gq);
            if (next == std::string::npos) break;
            if (next == gq) {
                if (!answer_gfx.empty()) write_str(answer_gfx);
                answered = gq + 1;
            } else if (next == kq) {
                if (answer_kitty) write_str("\x1b_Gi=31;OK\x1b\\");
                answered = kq + 1;
            } else {
                if (answer_da.empty()) {
                } else if (da_delay <= 0) {
                    write_str(answer_da);
                } else if (da_split == 0) {
                    later.push_back({now_s() + da_delay, answer_da});
                } else {
                    later.push_back({now_s() + da_delay, answer_da.substr(0, da_split)});
                    later.push_back({now_s() + da_delay + 0.1, answer_da.substr(da_split)});
                }
                answered = da + 1;
            }
        }
    }

    void write_str(const std::string& s) { ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size())); }
    // Types s after secs seconds (while pump runs).
    void write_later(double secs, const std::string& s) { later.push_back({now_s() + secs, s}); }
    // Writes what is due; returns the seconds to the next item, or a large number.
    double write_due() {
        double next = 1e9;
        for (std::size_t i = 0; i < later.size();) {
            double d = later[i].at - now_s();
            if (d <= 0) {
                write_str(later[i].s);
                later.erase(later.begin() + long(i));
                continue;
            }
            if (d < next) next = d;
            ++i;
        }
        return next;
    }
    // Bytes typed on the terminal that nobody read: a shell would get them.
    int unread() {
        int n = -1;
        ioctl(slave, FIONREAD, &n);
        return n;
    }
    // Context switches of all the program's threads so far: a thread asleep until an
    // event makes none.
    long switches() {
        long sum = 0;
        std::string task = "/proc/" + std::to_string(pid) + "/task";
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(task.c_str()), closedir);
        if (!d) return -1;
        while (dirent* e = readdir(d.get())) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(task + "/" + e->d_name + "/status");
            std::string line;
            while (std::getline(f, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                    line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    sum += std::atol(line.c_str() + line.find(':') + 1);
        }
        return sum;
    }

    // Reads for up to secs seconds; stops early when done() says so or the program ended.
    template <class F>
    bool pump(double secs, F done) {
        double end = now_s() + secs;
        for (;;) {
            if (done()) return true;
            double due = write_due();
            double left = end - now_s();
            if (left <= 0) return false;
            if (due < left) left = due;
            struct pollfd p = {master, POLLIN, 0};
            int r = poll(&p, 1, int(left * 1000) + 1);
            if (r > 0) {
                char buf[65536];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) {
                    out.append(buf, std::size_t(n));
                    answer();
                    continue;
                }
                if (n == 0 || (n < 0 && errno == EIO)) {   // the program closed the terminal
                    reap(5);
                    return done();
                }
            }
            if (status == -1) {
                int st;
                if (waitpid(pid, &st, WNOHANG) == pid) status = st;
            }
        }
    }
    bool pump(double secs) {
        return pump(secs, [] { return false; });
    }

    // True while the program sleeps in poll(2) (its key wait).
    bool in_poll() {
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

    // Reads until the program waits for its key: in poll, with nothing written for 0.2 s.
    bool wait_for_key_wait(double secs = 20, const char* shown = "\x1b[?1049h") {
        double end = now_s() + secs;
        std::size_t len = out.size();
        double quiet_since = now_s();
        while (now_s() < end) {
            pump(0.05);
            if (status != -1) return false;
            if (out.size() != len) { len = out.size(); quiet_since = now_s(); continue; }
            if (now_s() - quiet_since > 0.2 && in_poll() && out.find(shown) != std::string::npos)
                return true;
        }
        return false;
    }

    void reap(double secs) {
        double end = now_s() + secs;
        while (status == -1 && now_s() < end) {
            write_due();
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) { status = st; break; }
            char buf[65536];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) out.append(buf, std::size_t(n));
            else usleep(5000);
        }
        // What is still buffered.
        for (;;) {
            char buf[65536];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
    }

    bool modes_restored() {
        struct termios now;
        if (tcgetattr(slave, &now) != 0) return false;
        return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag &&
               now.c_oflag == before.c_oflag && now.c_cc[VMIN] == before.c_cc[VMIN];
    }
    std::string lflags() {
        struct termios now;
        tcgetattr(slave, &now);
        return std::to_string(now.c_lflag) + " vs " + std::to_string(before.c_lflag) + " iflag " +
               std::to_string(now.c_iflag) + " vs " + std::to_string(before.c_iflag);
    }
    bool raw_now() {
        struct termios now;
        if (tcgetattr(slave, &now) != 0) return false;
        return !(now.c_lflag & ICANON) && !(now.c_lflag & ECHO);
    }

    ~term_run() {
        if (pid > 0 && status == -1) { kill(pid, SIGKILL); waitpid(pid, nullptr, 0); }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// The terminal was left as found: after the last entry of the alternate screen come the
// colour reset, the cursor shown and the normal screen.
inline void expect_left_cleanly(const std::string& out) {
    std::size_t enter = out.rfind("\x1b[?1049h");
    ASSERT_NE(enter, std::string::npos);
    std::size_t leave = out.find("\x1b[?1049l", enter);
    ASSERT_NE(leave, std::string::npos) << "the alternate screen was not left";
    std::size_t cursor = out.find("\x1b[?25h", enter);
    ASSERT_NE(cursor, std::string::npos) << "the cursor was not shown again";
    EXPECT_LT(cursor, leave);
    EXPECT_NE(out.find("\x1b[0m", enter), std::string::npos);
    EXPECT_NE(out.find("\x1b[?7h", enter), std::string::npos);
    // Nothing is drawn after the alternate screen is left.
    EXPECT_EQ(out.find("\xe2\x96\x80", leave), std::string::npos);
    EXPECT_EQ(out.find("\x1b_Ga=T", leave), std::string::npos);
    EXPECT_EQ(out.find("\x1bP9;1q", leave), std::string::npos);
}


}  // namespace pty_run
