// table_run.hpp - one run of the viewer for the environment and fault tables: in a session
// without a terminal, or on a pseudo-terminal of the test's own that answers the device
// attributes query and types a key once the run waits for one; ended by its deadline; and
// the one verdict both tables give: a documented status with a reason, no signal but one
// the row sent, no sanitizer report, and the terminal as it was.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pty.hpp"
#include "support.hpp"

namespace table {

struct spec {
    std::vector<std::string> args;
    std::vector<std::string> env;        // applied after the table's clean environment
    bool terminal = false;               // a pty of the test's own, else no terminal at all
    std::string cwd;
    std::function<void()> before_exec;   // in the child (limits, closed descriptors)
    int in_fd = -1, out_fd = -1;         // -1: /dev/null, or the terminal
    // Called about every 5 ms while the run goes on, with its pid and seconds since start.
    std::function<void(pid_t, double)> during;
    double deadline = 60;
};

struct outcome {
    int st = -1;               // waitpid status
    bool timed_out = false;
    std::string term;          // what the terminal got (terminal runs)
    std::string out;           // standard output when not the terminal
    std::string err;           // standard error (always a file)
    bool modes_restored = true;
    int keys = 0;              // keys typed
};

// Names the environment may hold that change what the viewer does: removed before a row's
// own values are applied.
inline std::vector<std::string> clean_env(const std::string& runtime_dir) {
    std::vector<std::string> e;
    for (const char* n : {"GAINIT", "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "DISPLAY",
                          "WAYLAND_DISPLAY", "TERM", "COLORTERM", "TERM_PROGRAM", "KITTY_WINDOW_ID",
                          "TMUX", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES",
                          "GDK_SCALE", "QT_SCALE_FACTOR", "MOXI_SIMD"})
        e.push_back(std::string("-") + n);
    e.push_back("XDG_RUNTIME_DIR=" + runtime_dir);
    // A sanitizer's report ends the run by SIGABRT, which the verdict catches; the window
    // libraries keep memory until exit, which is not the viewer's to free.
    e.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    e.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1");
    return e;
}

inline outcome run(const spec& s, const std::string& dir) {
    outcome r;
    t::pty::options o;
    o.env = clean_env(dir);
    o.env.insert(o.env.end(), s.env.begin(), s.env.end());
    o.cwd = s.cwd;
    o.before_exec = s.before_exec;
    o.in_fd = s.in_fd;
    o.out_fd = s.out_fd;
    std::string err = dir + "/.stderr", out = dir + "/.stdout";
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    o.err_fd = err_fd;
    std::vector<std::string> argv = t::program();
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    double t0 = t::pty::now_s();
    if (s.terminal) {
        t::pty::child c;
        if (!c.start(argv, o)) {
            close(err_fd);
            return r;
        }
        close(err_fd);
        std::size_t answered = 0, seen = 0;
        double quiet_since = t::pty::now_s(), last_key = 0;
        while (!c.ended()) {
            double now = t::pty::now_s();
            if (now - t0 > s.deadline) {
                r.timed_out = true;
                kill(c.pid, SIGKILL);
                waitpid(c.pid, &c.status, 0);
                break;
            }
            if (s.during) s.during(c.pid, now - t0);
            c.read_some(r.term, 5);
            if (r.term.size() != seen) {
                seen = r.term.size();
                quiet_since = t::pty::now_s();
            }
            // The device attributes question ends every round of the terminal's questions:
            // a terminal of the VT220 family with colours answers it.
            for (std::size_t q; (q = r.term.find("\x1b[c", answered)) != std::string::npos;) {
                c.type("\x1b[?62;22c");
                answered = q + 1;
            }
            // The key wait: asleep in poll, the terminal raw, nothing written for a while.
            now = t::pty::now_s();
            if (now - quiet_since > 0.15 && now - last_key > 1 && c.raw() && c.in_poll()) {
                c.type("q");
                last_key = now;
                ++r.keys;
            }
        }
        c.read_all(r.term);
        r.st = c.status;
        r.modes_restored = c.modes_restored();
    } else {
        int out_fd = -1;
        if (s.out_fd < 0) {
            out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            o.out_fd = out_fd;
        }
        pid_t pid = t::pty::start_without_terminal(argv, o);
        close(err_fd);
        if (out_fd >= 0) close(out_fd);
        if (pid < 0) return r;
        for (;;) {
            if (waitpid(pid, &r.st, WNOHANG) == pid) break;
            double now = t::pty::now_s() - t0;
            if (now > s.deadline) {
                r.timed_out = true;
                kill(pid, SIGKILL);
                waitpid(pid, &r.st, 0);
                break;
            }
            if (s.during) s.during(pid, now);
            usleep(5000);
        }
        r.out = t::read_file(out);
    }
    r.err = t::read_file(err);
    unlink(err.c_str());
    unlink(out.c_str());
    return r;
}

// "" when the run ended as every run must, else what went wrong. sent: the signal the row
// sent, which may end the run (0: none).
inline std::string verdict(const outcome& r, int sent = 0) {
    if (r.timed_out) return "still running at the deadline";
    if (WIFSIGNALED(r.st)) {
        if (WTERMSIG(r.st) != sent) return "ended by " + t::pty::describe(r.st);
    } else if (!WIFEXITED(r.st)) {
        return "did not end: " + t::pty::describe(r.st);
    } else {
        int st = WEXITSTATUS(r.st);
        if (st != 0 && st != 1 && st != 254 && st != 255)
            return "status " + std::to_string(st) + ", not 0, 1, 254 or 255";
        if (st != 0 && r.err.find("moxi: ") == std::string::npos)
            return "status " + std::to_string(st) + " without a reason on standard error";
    }
    if (r.err.find("Sanitizer") != std::string::npos || r.err.find("runtime error") != std::string::npos)
        return "a sanitizer report";
    if (!r.modes_restored) return "the terminal's modes were left changed";
    std::size_t alt = r.term.rfind("\x1b[?1049h");
    if (alt != std::string::npos && r.term.find("\x1b[?1049l", alt) == std::string::npos)
        return "the alternate screen was not left";
    std::size_t hid = r.term.rfind("\x1b[?25l");
    if (hid != std::string::npos && r.term.find("\x1b[?25h", hid) == std::string::npos)
        return "the cursor was left hidden";
    return "";
}

// The status for a table's figures: "0", "254", "signal SIGSEGV", "deadline".
inline std::string ending(const outcome& r) {
    if (r.timed_out) return "deadline";
    if (WIFEXITED(r.st)) return std::to_string(WEXITSTATUS(r.st));
    return t::pty::describe(r.st);
}

// The first line on standard error, for the failure messages.
inline std::string first_line(const std::string& s) {
    return s.substr(0, std::min(s.find('\n'), std::size_t(300)));
}

}  // namespace table
