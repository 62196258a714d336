// pty_run.hpp - build/moxi on a pseudo-terminal of the test's own (tests/support/pty.hpp),
// the test playing the terminal on the master side: it reads everything written, answers
// the queries when a test asks it to (at once or late), types keys and sends signals.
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

#include "pty.hpp"

namespace pty_run {

const std::string moxi = MOXI_BIN;
const std::string sample = MOXI_SAMPLE;
// The folder the tests write their files in; MOXI_DISPLAY_TMP gives another, so that two
// runs of the same tests side by side do not share files.
const std::string tmpdir = [] {
    const char* d = std::getenv("MOXI_DISPLAY_TMP");
    return std::string(d && *d ? d : MOXI_TMP);
}();

using t::pty::now_s;

struct term_run : t::pty::child {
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
    struct timed {
        double at;
        std::string s;
    };
    std::vector<timed> later;  // what the terminal writes later

    // Starts moxi with GAINIT=gainit on a cols x rows terminal of xpix x ypix pixels.
    void start(const std::string& gainit, const std::string& file, int cols = 80,
               int rows = 24, int xpix = 0, int ypix = 0,
               const std::map<std::string, std::string>& env = {}, int stdout_fd = -1) {
        t::pty::options o;
        o.cols = cols;
        o.rows = rows;
        o.xpix = xpix;
        o.ypix = ypix;
        o.in_fd = in_fd;
        o.out_fd = stdout_fd;
        o.err_fd = err_fd;
        o.env = {gainit.empty() ? "-GAINIT" : "GAINIT=" + gainit,   // empty: the default choice
                 "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color", "-COLORTERM",
                 "-TERM_PROGRAM"};
        for (auto& [k, v] : env) o.env.push_back(k + "=" + v);
        long limit = as_limit;
        o.before_exec = [limit] {
            struct rlimit no_core = {0, 0};   // an abort leaves no core file behind
            setrlimit(RLIMIT_CORE, &no_core);
            if (limit > 0) {
                struct rlimit rl = {rlim_t(limit), rlim_t(limit)};
                setrlimit(RLIMIT_AS, &rl);
            }
        };
        ASSERT_TRUE(t::pty::child::start({moxi, file}, o));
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
    // The bytes the program has read so far (from its files and the terminal), or -1 where
    // the system does not tell.
    long long bytes_read() const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/io");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("rchar:", 0) == 0) return std::atoll(line.c_str() + 6);
        return -1;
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

    std::string lflags() {
        struct termios now;
        tcgetattr(slave, &now);
        return std::to_string(now.c_lflag) + " vs " + std::to_string(before.c_lflag) + " iflag " +
               std::to_string(now.c_iflag) + " vs " + std::to_string(before.c_iflag);
    }
    bool raw_now() const { return raw(); }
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
