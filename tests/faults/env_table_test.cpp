// env_table_test.cpp - the viewer under every GAINIT value and the display, terminal and
// locale variables a user's environment may hold (set, empty, stale, bogus, overlong),
// with and without a terminal. The rows cover every pair of values of any two variables
// (not every combination), plus the combinations known to have crashed. Each run must end
// with a documented status and a reason, by no signal, within its deadline, and leave the
// terminal as it was.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "table_run.hpp"

namespace {

// One variable of the environment and the values it takes; "-" leaves it unset.
struct axis {
    std::string name;
    std::vector<std::string> values;
};

// A display number with nothing behind it on this machine.
std::string stale_display() {
    for (int n = 77; n < 200; ++n) {
        struct stat st;
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (stat(sock.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0) {
            std::string d = ":";
            return d.append(std::to_string(n));
        }
    }
    return ":199";
}

// An X server of the test's own (Xvfb, when installed), on a display number it picks
// itself; stopped by its pid at the end.
struct xserver {
    pid_t pid = -1;
    std::string display;   // ":N", empty when there is none
    xserver() {
        if (t::pty::program_path("Xvfb").find('/') == std::string::npos) return;
        int p[2];
        if (pipe(p) != 0) return;
        t::pty::options o;
        o.out_fd = p[1];   // -displayfd 1: the display number on standard output
        pid = t::pty::start_without_terminal(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, o);
        close(p[1]);
        std::string got;
        double end = t::pty::now_s() + 20;
        char buf[64];
        while (got.find('\n') == std::string::npos && t::pty::now_s() < end) {
            struct pollfd q = {p[0], POLLIN, 0};
            if (poll(&q, 1, 100) != 1) continue;
            ssize_t n = read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
        close(p[0]);
        if (got.find('\n') != std::string::npos) display = ":" + got.substr(0, got.find('\n'));
    }
    ~xserver() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Rows that hold every pair of values of any two axes at least once: each row starts from
// the first pair not yet held and fills the other axes with the value that holds the most
// new pairs (the first such value on a tie), so the rows are the same on every run.
std::vector<std::vector<int>> pairwise(const std::vector<axis>& ax) {
    std::size_t n = ax.size();
    // held[a][b] is the set of (value of a, value of b) pairs held, a < b.
    std::vector<std::vector<std::set<std::pair<int, int>>>> held(n, std::vector<std::set<std::pair<int, int>>>(n));
    std::size_t want = 0;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) want += ax[a].values.size() * ax[b].values.size();
    std::size_t have = 0;
    std::vector<std::vector<int>> rows;
    while (have < want) {
        std::vector<int> row(n, -1);
        // The first pair not yet held.
        bool seeded = false;
        for (std::size_t a = 0; a < n && !seeded; ++a)
            for (std::size_t b = a + 1; b < n && !seeded; ++b)
                for (int i = 0; i < int(ax[a].values.size()) && !seeded; ++i)
                    for (int j = 0; j < int(ax[b].values.size()) && !seeded; ++j)
                        if (!held[a][b].count({i, j})) {
                            row[a] = i;
                            row[b] = j;
                            seeded = true;
                        }
        for (std::size_t c = 0; c < n; ++c) {
            if (row[c] >= 0) continue;
            int best = 0, best_gain = -1;
            for (int v = 0; v < int(ax[c].values.size()); ++v) {
                int gain = 0;
                for (std::size_t d = 0; d < n; ++d) {
                    if (d == c || row[d] < 0) continue;
                    auto key = c < d ? std::make_pair(v, row[d]) : std::make_pair(row[d], v);
                    if (!held[std::min(c, d)][std::max(c, d)].count(key)) ++gain;
                }
                if (gain > best_gain) { best_gain = gain; best = v; }
            }
            row[c] = best;
        }
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = a + 1; b < n; ++b)
                if (held[a][b].insert({row[a], row[b]}).second) ++have;
        rows.push_back(row);
    }
    return rows;
}

TEST(Environment, EveryValueEndsWithAStatusAndAReason) {
    std::string dir = t::temp_dir();
    const std::string pic = t::fixture("tiny-16x8.jpg");
    const std::string longv(10000, 'x');
    const std::string stale = stale_display();
    // A display that answers, when this machine can run one: a window that shows waits for
    // its key, which the test presses in the window (or types on the terminal).
    xserver x;
    if (x.display.empty()) std::printf("no X server here: the table has no display that answers\n");
    const std::vector<axis> ax = {
        {"GAINIT", {"-", "window", "window:2", "term", "term:kitty", "term:sixel", "term:blocks",
                    "term:256", "png:" + dir + "/s.png", "save:" + dir + "/w.png", "null", "none",
                    "bogus", "", "png:" + longv}},
        {"SDL_VIDEODRIVER", {"-", "", "x11", "wayland", "dummy", "offscreen", "kmsdrm", "evdev",
                             "bogus", longv}},
        {"DISPLAY", {"-", "", stale, "localhost" + stale, "no display here", ":" + longv}},
        {"WAYLAND_DISPLAY", {"-", "", "wayland-77", "/nonexistent/wayland-0", longv}},
        {"TERM", {"-", "", "dumb", "xterm-256color", "xterm-kitty", "bogus", longv}},
        {"COLORTERM", {"-", "", "truecolor", "bogus"}},
        // The locale: one variable of the three at a time.
        {"locale", {"-", "LANG=C.UTF-8", "LC_ALL=C", "LC_CTYPE=ja_JP.SJIS", "LANG=bogus",
                    "LC_ALL=", "LANG=" + longv}},
        {"terminal", {"none", "pty"}},
    };
    std::vector<axis> ax_live = ax;
    if (!x.display.empty()) ax_live[2].values.push_back(x.display);
    std::vector<std::vector<int>> rows = pairwise(ax_live);
    // Combinations that once crashed: a video driver asked for by hand with no display and
    // no terminal, under the default choice and GAINIT=window.
    for (int g : {0, 1})
        for (int v : {2, 3, 4, 5, 6, 7, 8}) rows.push_back({g, v, 0, 0, 0, 0, 0, 0});
    // A window that shows, its key pressed in it or typed on the terminal.
    if (!x.display.empty())
        for (int g : {0, 1, 2})
            for (int term : {0, 1}) rows.push_back({g, 0, int(ax_live[2].values.size()) - 1, 0, 0, 0, 0, term});
    std::map<std::string, int> endings, live_endings;
    int window_keys = 0;   // windows and message boxes of the viewer closed
    int failed = 0;
    for (const std::vector<int>& row : rows) {
        table::spec s;
        s.args = {pic};
        std::string what;
        bool live = false;
        for (std::size_t a = 0; a < ax.size(); ++a) {
            const std::string& v = ax_live[a].values[std::size_t(row[a])];
            live |= a == 2 && v == x.display;
            std::string shown = v;
            if (v.size() > 40) {
                shown.resize(12);
                shown += "... (" + std::to_string(v.size()) + " bytes)";
            }
            if (ax[a].name == "terminal") {
                s.terminal = v == "pty";
                what += " terminal:" + v;
            } else if (ax[a].name == "locale") {
                if (v != "-") s.env.push_back(v);
                what += ' ';
                what += v == "-" ? std::string("no locale") : shown;
            } else if (v != "-") {
                s.env.push_back(ax[a].name + "=" + v);
                what += " " + ax[a].name + "=" + shown;
            }
        }
        s.deadline = 60;
        if (live && !s.terminal) {
            // The key in the window, or the message box of a failed run (titled MOXI) closed,
            // once one of ours is there.
            auto last = std::make_shared<double>(0);
            std::string display = x.display;
            s.during = [last, display, &window_keys](pid_t, double now) {
                if (now - *last < 0.2) return;
                *last = now;
                // The window takes a key; the box is closed as its close button closes it.
                window_keys += 0 == t::sh({"env", "DISPLAY=" + display, "sh", "-c",
                    "xdotool search --onlyvisible --name ' - MOXI$' key --window %1 Return && exit 0; "
                    "w=$(xwininfo -root -tree | awk '$2 == \"\\\"MOXI\\\":\" {print $1; exit}'); "
                    "[ -n \"$w\" ] && \"$0\" \"$w\"",
                    MOXI_XCLOSE}, "/dev/null");
            };
        }
        table::outcome r = table::run(s, dir);
        ++endings[table::ending(r)];
        if (live) ++live_endings[table::ending(r) + (r.err.find("window") != std::string::npos ? " (window named)" : "")];
        std::string v = table::verdict(r);
        if (!v.empty()) ++failed;
        EXPECT_EQ(v, "") << what << ": " << table::first_line(r.err);
        unlink((dir + "/s.png").c_str());
        unlink((dir + "/w.png").c_str());
    }
    std::string summary;
    for (auto& [e, n] : endings) summary += " " + e + ": " + std::to_string(n);
    std::printf("environment table: %zu runs;%s\n", rows.size(), summary.c_str());
    summary.clear();
    for (auto& [e, n] : live_endings) summary += " " + e + ": " + std::to_string(n);
    if (!x.display.empty())
        std::printf("  of them with a display that answers:%s; windows and boxes closed: %d\n",
                    summary.c_str(), window_keys);
    EXPECT_EQ(failed, 0);
}

}  // namespace
